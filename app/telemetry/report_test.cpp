#include "app/telemetry/report.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "app/telemetry/scrub.hpp"
#include "core/json/parse.hpp"

namespace korvale::app::telemetry {
namespace {

Report signal_report() {
  Report r;
  r.kind = Report::Kind::signal;
  r.signal = SIGSEGV;
  r.thread = "audio-processing";
  r.time = 1765000000;
  r.release = "korvale-broadcaster@0.4.0+unknown";
  r.environment = "";
  r.tags = {{"os", "linux"}, {"radio", "test-radio"}};
  // Innermost first: the handler in korvale, then libc, then an unknown frame, then main.
  r.addresses = {0x55d0a0012345, 0x7f1000000010, 0x7f0000000010, 0x55d0a0011000};
  r.maps =
      "55d0a0000000-55d0a0010000 r--p 00000000 08:01 100 /home/alice/bin/korvale\n"
      "55d0a0010000-55d0a0050000 r-xp 00010000 08:01 100 /home/alice/bin/korvale\n"
      "7f1000000000-7f1000020000 r-xp 00000000 08:01 200 /usr/lib/libc.so.6\n";
  return r;
}

const json::Value& at(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  if (!found) throw std::runtime_error("no key " + std::string(key));
  return *found;
}

TEST(CrashReport, PendingFormRoundTrips) {
  Report r = signal_report();
  r.kind = Report::Kind::uncaught;
  r.type = "std::runtime_error";
  r.message = "line one\nline \"two\"";
  const auto back = parse_pending(pending_text(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, r.kind);
  EXPECT_EQ(back->type, r.type);
  EXPECT_EQ(back->message, r.message);
  EXPECT_EQ(back->thread, r.thread);
  EXPECT_EQ(back->time, r.time);
  EXPECT_EQ(back->release, r.release);
  EXPECT_EQ(back->environment, "");
  EXPECT_EQ(back->tags, r.tags);
  EXPECT_EQ(back->addresses, r.addresses);
  EXPECT_EQ(back->maps, r.maps);
}

// The longest message a capture keeps is written escaped, up to six bytes for each of its own.
TEST(CrashReport, PendingFormOfTheLongestMessagesReadsBack) {
  for (const char c : {'\x01', '"', '\n', 'm'}) {
    Report r = signal_report();
    r.kind = Report::Kind::panic;
    r.message = std::string(kMaxMessageBytes, c);
    const auto back = parse_pending(pending_text(r));
    ASSERT_TRUE(back) << static_cast<int>(c);
    EXPECT_EQ(back->message, r.message);
  }
}

TEST(CrashReport, CutOrForeignFilesAreNoReports) {
  const std::string whole = pending_text(signal_report());
  EXPECT_TRUE(parse_pending(whole));
  // A writer killed before the module list: nothing to resolve the frames with.
  EXPECT_FALSE(parse_pending(whole.substr(0, whole.find("maps\n"))));
  EXPECT_FALSE(parse_pending("something else\nmaps\n"));
  EXPECT_FALSE(parse_pending(std::string(kPendingMagic) + "\nframe zz\nmaps\n"));
  EXPECT_FALSE(parse_pending(std::string(kPendingMagic) + "\nkind other\nmaps\n"));
}

// A file that an older build wrote (its scrubbing let more through) or that was changed on disk
// is sent as a capture of now would send it.
TEST(CrashReport, PendingTextsReadBackWithinTheCaptureRules) {
  struct Case {
    std::string line;
    std::string Report::*field;
    std::string read_back;
  };
  const Case cases[] = {
      {R"(message "GET https://dj:S3cr3tPw@api.example/v1?token=t0k failed")", &Report::message,
       "GET https://api.example/v1 failed"},
      {R"(message "push to icecast://source:pa/ss@radio.example:8000/live failed")",
       &Report::message, "push to icecast://radio.example:8000/live failed"},
      {R"(message "refused: Bearer t0k-0123456789")", &Report::message,
       "refused: Bearer [redacted]"},
      {"message \"" + std::string(kMaxMessageBytes + 100, 'm') + "\"", &Report::message,
       std::string(kMaxMessageBytes, 'm')},
      {"thread \"" + std::string(kMaxThreadChars + 1, 't') + "\"", &Report::thread,
       std::string(kMaxThreadChars, 't')},
      {R"(thread "tasks\n\u0007-2")", &Report::thread, "tasks-2"},
  };
  for (const auto& c : cases) {
    const auto r = parse_pending(std::string(kPendingMagic) + "\nkind uncaught\n" + c.line +
                                 "\ntime 12\nmaps\n");
    ASSERT_TRUE(r) << c.line;
    EXPECT_EQ((*r).*c.field, c.read_back) << c.line;
  }
}

TEST(CrashReport, HandlerLinesAddTheRadio) {
  const std::string text = std::string(kPendingMagic) +
                           "\nkind signal\nmeta {\"release\":\"r\",\"environment\":\"e\","
                           "\"tags\":{\"os\":\"linux\"}}\nradio \"codename\"\nsignal 7\n"
                           "time 12\nthread \"x\"\nframe 10\nmaps\n";
  const auto r = parse_pending(text);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->signal, 7);
  EXPECT_EQ(r->tags, (std::vector<std::pair<std::string, std::string>>{{"os", "linux"},
                                                                       {"radio", "codename"}}));
  EXPECT_EQ(r->addresses, std::vector<std::uint64_t>{0x10});
}

TEST(CrashReport, EventNamesFramesByModuleAndOffset) {
  const auto event = json::parse(event_json(signal_report(), "0123456789abcdef0123456789abcdef"));
  ASSERT_TRUE(event);
  EXPECT_EQ(at(*event, "release").string, "korvale-broadcaster@0.4.0+unknown");
  EXPECT_EQ(at(*event, "environment").string, "");
  EXPECT_EQ(at(*event, "level").string, "fatal");
  EXPECT_EQ(at(at(*event, "tags"), "radio").string, "test-radio");
  EXPECT_FALSE(event->find("server_name"));
  EXPECT_FALSE(event->find("user"));
  EXPECT_FALSE(event->find("breadcrumbs"));
  const auto& exception = at(at(*event, "exception"), "values").array.at(0);
  EXPECT_EQ(at(exception, "type").string, "SIGSEGV");
  EXPECT_EQ(at(exception, "value").string, "Segmentation fault");
  const auto& frames = at(at(exception, "stacktrace"), "frames").array;
  ASSERT_EQ(frames.size(), 4u);
  // Outermost first.
  EXPECT_EQ(at(frames[0], "package").string, "korvale");
  EXPECT_EQ(at(frames[0], "instruction_addr").string, "0x11000");
  EXPECT_EQ(at(frames[0], "addr_mode").string, "rel:0");
  EXPECT_EQ(at(frames[1], "package").string, "?");
  EXPECT_FALSE(frames[1].find("instruction_addr"));
  EXPECT_EQ(at(frames[2], "package").string, "libc.so.6");
  EXPECT_EQ(at(frames[2], "instruction_addr").string, "0x10");
  EXPECT_EQ(at(frames[2], "addr_mode").string, "rel:1");
  EXPECT_EQ(at(frames[3], "instruction_addr").string, "0x12345");
  const auto& images = at(at(*event, "debug_meta"), "images").array;
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(at(images[0], "code_file").string, "korvale");  // the folder stays home
  EXPECT_EQ(at(images[1], "code_file").string, "libc.so.6");
}

TEST(CrashReport, EnvelopeLines) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  const std::string env = envelope(signal_report(), id, "2026-01-01T00:00:00Z");
  const auto first = env.find('\n');
  const auto second = env.find('\n', first + 1);
  ASSERT_NE(second, std::string::npos);
  const auto head = json::parse(env.substr(0, first));
  const auto item = json::parse(env.substr(first + 1, second - first - 1));
  ASSERT_TRUE(head && item);
  EXPECT_EQ(at(*head, "event_id").string, id);
  EXPECT_FALSE(head->find("dsn"));
  EXPECT_EQ(at(*item, "type").string, "event");
  const std::string event = env.substr(second + 1, env.size() - second - 2);
  EXPECT_EQ(at(*item, "length").unsigned_integer, event.size());
  EXPECT_EQ(event, event_json(signal_report(), id));
  EXPECT_TRUE(env.ends_with('\n'));
}

}  // namespace
}  // namespace korvale::app::telemetry
