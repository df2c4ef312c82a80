#include "app/telemetry/pending.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "testing/temp_dir.hpp"

namespace korvale::app::telemetry {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string report_named(const std::string& thread) {
  Report r;
  r.thread = thread;
  r.signal = 11;
  return pending_text(r);
}

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(CrashPending, OutcomesDecideWhatStays) {
  testkit::TempDir dir;
  put(dir / "100-1.crash", report_named("delivered"));
  put(dir / "200-2.crash", report_named("refused"));
  put(dir / "300-3.crash", report_named("no-reply"));
  put(dir / "400-4.crash", "not a report");
  put(dir / ".999999999.tmp", "half-written by a process that is gone");
  const std::string live_temp = "." + std::to_string(::getpid()) + ".tmp";
  put(dir / live_temp, "being written right now");
  put(dir / "notes.txt", "left alone");
  const std::map<std::string, Sender::Outcome> outcome{{"delivered", Sender::Outcome::delivered},
                                                       {"refused", Sender::Outcome::refused},
                                                       {"no-reply", Sender::Outcome::no_reply}};
  std::vector<std::string> order;
  const auto sent = send_pending(dir.path(),
                                 [&](const Report& r) {
                                   order.push_back(r.thread);
                                   return outcome.at(r.thread);
                                 },
                                 {});
  EXPECT_EQ(sent, 1u);
  EXPECT_EQ(order, (std::vector<std::string>{"delivered", "refused", "no-reply"}));
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"300-3.crash", "notes.txt", live_temp}));
}

TEST(CrashPending, OnlyTheNewestUnsentStay) {
  testkit::TempDir dir;
  // Times of different lengths: ordered as numbers, not as text.
  for (int i = 0; i < 15; ++i)
    put(dir / (std::to_string(5 + i * 10) + "-1.crash"), report_named("x"));
  send_pending(dir.path(), [](const Report&) { return Sender::Outcome::no_reply; }, {});
  std::set<std::string> want;
  for (int i = 5; i < 15; ++i) want.insert(std::to_string(5 + i * 10) + "-1.crash");
  EXPECT_EQ(names(dir.path()), want);
}

TEST(CrashPending, StopsBetweenReports) {
  testkit::TempDir dir;
  put(dir / "1-1.crash", report_named("a"));
  put(dir / "2-1.crash", report_named("b"));
  std::stop_source stop;
  int calls = 0;
  send_pending(
      dir.path(),
      [&](const Report&) {
        ++calls;
        stop.request_stop();
        return Sender::Outcome::delivered;
      },
      stop.get_token());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"2-1.crash"}));
}

}  // namespace
}  // namespace korvale::app::telemetry
