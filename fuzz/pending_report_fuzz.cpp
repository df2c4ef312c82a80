// Any bytes as a crash report left pending by an earlier run and read back at start: it is sent
// or dropped, never left behind; what is sent is the protocol's JSON, its message scrubbed of
// planted credentials and every text within the cap it had when it was captured.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/telemetry/pending.hpp"
#include "app/telemetry/report.hpp"
#include "app/telemetry/scrub.hpp"
#include "core/json/parse.hpp"
#include "core/util/text.hpp"
#include "fuzz/scratch_dir.hpp"
#include "fuzz/text_checks.hpp"

using namespace korvale;
using namespace korvale::app::telemetry;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxFrames = 128;

// What scrubbing takes out of a message, whichever build wrote the file: all after "Bearer " and
// the user info of every address, which runs to its last "@" (the seeds plant both).
void expect_scrubbed(std::string_view message) {
  const std::string lower = util::ascii_lower(message);
  if (const auto at = lower.find("bearer "); at != std::string::npos) {
    // The cut to the longest message may take part of the mark too.
    fuzz::require(std::string_view("[redacted]").starts_with(message.substr(at + 7)));
  }
  for (auto sep = message.find("://"); sep != std::string_view::npos;
       sep = message.find("://", sep + 3)) {
    const auto rest = message.substr(sep + 3);
    fuzz::require(rest.substr(0, rest.find_first_of("\"'<>` \t\n\v\f\r")).find('@') ==
                  std::string_view::npos);
  }
}

// The report as the protocol's event: three lines of JSON, the message as the report has it.
void expect_sendable(const Report& report) {
  const std::string sent =
      envelope(report, "00112233445566778899aabbccddeeff", "2026-01-01T00:00:00Z");
  std::string_view rest = sent;
  std::optional<json::Value> event;
  for (int line = 0; line < 3; ++line) {
    const auto nl = rest.find('\n');
    fuzz::require(nl != std::string_view::npos);
    auto doc = json::parse(rest.substr(0, nl));
    fuzz::require(doc.has_value());
    event = std::move(*doc);
    rest.remove_prefix(nl + 1);
  }
  fuzz::require(rest.empty());
  const auto* exception = event->find("exception");
  const auto* values = exception ? exception->find("values") : nullptr;
  fuzz::require(values && values->array.size() == 1);
  const auto* value = values->array.front().find("value");
  fuzz::require(value && value->is_string());
  if (report.kind != Report::Kind::signal) fuzz::require(value->string == report.message);
}

void expect_reads_back(const Report& report) {
  const auto again = parse_pending(pending_text(report));
  fuzz::require(again.has_value());
  // The signal number is kept for a signal's report alone.
  fuzz::require(again->kind == report.kind &&
                (report.kind != Report::Kind::signal || again->signal == report.signal) &&
                again->type == report.type && again->message == report.message &&
                again->thread == report.thread && again->time == report.time &&
                again->addresses == report.addresses && again->maps == report.maps &&
                again->release == report.release && again->environment == report.environment &&
                again->tags == report.tags);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = fuzz::scratch_dir("pending-fuzz");
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  std::ofstream(dir / "1767225600-4242.crash", std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  std::size_t seen = 0;
  const auto deliver = [&seen](const Report& report) {
    ++seen;
    fuzz::require(report.addresses.size() <= kMaxFrames);
    fuzz::require(report.message.size() <= kMaxMessageBytes);
    fuzz::expect_line(report.thread, kMaxThreadChars);
    expect_scrubbed(report.message);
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
