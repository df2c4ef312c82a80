// Any bytes as a crash report left pending by an earlier run and read back at start: it is sent
// or dropped, never left behind; what is sent is the protocol's JSON, carries no planted
// credential in its message and keeps every text within the cap it had when it was captured.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/telemetry/pending.hpp"
#include "app/telemetry/report.hpp"
#include "app/telemetry/scrub.hpp"
#include "core/json/parse.hpp"
#include "fuzz/text_checks.hpp"

using namespace korvale;
using namespace korvale::app::telemetry;
namespace fs = std::filesystem;

namespace {

// The seeds' messages carry these where the scrubbing takes them out.
constexpr std::string_view kToken = "tok-0123456789abcdef";
constexpr std::string_view kPassword = "S3cr3tPw";
constexpr std::size_t kMaxThread = 64;
constexpr std::size_t kMaxFrames = 128;

// A directory of the run's own, removed when the run ends.
struct Scratch {
  Scratch() {
    std::string name = (fs::temp_directory_path() / "pending-fuzz-XXXXXX").string();
    if (!::mkdtemp(name.data())) std::abort();
    path = name;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

const fs::path& scratch() {
  static const Scratch dir;
  return dir.path;
}

// The report as the protocol's event: valid JSON lines, the message as the report has it.
void expect_sendable(const Report& report) {
  const std::string sent =
      envelope(report, "00112233445566778899aabbccddeeff", "2026-01-01T00:00:00Z");
  std::string_view rest = sent;
  const json::Value* value = nullptr;
  json::Result<json::Value> event = json::fail("no event");
  for (int line = 0; line < 3; ++line) {
    const auto nl = rest.find('\n');
    fuzz::require(nl != std::string_view::npos);
    auto doc = json::parse(rest.substr(0, nl));
    fuzz::require(doc.has_value());
    if (line == 2) event = std::move(doc);
    rest.remove_prefix(nl + 1);
  }
  fuzz::require(rest.empty());
  const auto* exception = event->find("exception");
  if (exception && (value = exception->find("values")) && !value->array.empty()) {
    if (const auto* text = value->array.front().find("value")) {
      fuzz::expect_none_of(text->string, {kToken, kPassword});
    }
  }
}

void expect_reads_back(const Report& report) {
  const auto again = parse_pending(pending_text(report));
  fuzz::require(again.has_value());
  fuzz::require(again->kind == report.kind && again->signal == report.signal &&
                again->type == report.type && again->message == report.message &&
                again->thread == report.thread && again->time == report.time &&
                again->addresses == report.addresses && again->maps == report.maps &&
                again->release == report.release && again->environment == report.environment &&
                again->tags == report.tags);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = scratch();
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  std::ofstream(dir / "1767225600-4242.crash", std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  std::size_t seen = 0;
  const auto deliver = [&seen](const Report& report) {
    ++seen;
    fuzz::require(report.addresses.size() <= kMaxFrames);
    fuzz::require(report.message.size() <= kMaxMessageBytes);
    fuzz::expect_line(report.thread, kMaxThread);
    expect_sendable(report);
    expect_reads_back(report);
    return Sender::Outcome::delivered;
  };
  const std::size_t delivered = send_pending(dir, deliver, std::stop_token{});
  fuzz::require(delivered == seen && seen <= 1);
  // Sent or unreadable: either way the file is gone.
  fuzz::require(fs::is_empty(dir));
  return 0;
}
