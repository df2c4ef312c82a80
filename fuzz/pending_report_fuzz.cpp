// Any bytes as a crash report left pending by an earlier run and read back at start: it is sent
// or dropped, never left behind; what is sent is the protocol's JSON, its message scrubbed of
// planted credentials (and unchanged when read back and scrubbed again) and every text within
// the cap it had when it was captured.

#include <algorithm>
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

constexpr std::string_view kRedacted = "[redacted]";

bool ends_url(char c) {
  return std::string_view("\"'<>` \t\n\v\f\r").find(c) != std::string_view::npos;
}
bool ends_value(char c) { return c == '&' || c == '#' || ends_url(c); }
bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// "[redacted]" where a secret was, or the part of it that the cut to the longest message left.
void expect_redacted(std::string_view rest, bool whole_value) {
  if (rest.size() < kRedacted.size()) {
    fuzz::require(kRedacted.starts_with(rest));
    return;
  }
  fuzz::require(rest.starts_with(kRedacted));
  if (whole_value) {
    fuzz::require(rest.size() == kRedacted.size() || ends_value(rest[kRedacted.size()]));
  }
}

// A key of the secret kind in its plainest spellings: it ends in one of the words, or its last
// word after "_", "-" or "." is "pass".
bool names_secret(std::string_view key) {
  const std::string lower = util::ascii_lower(key);
  for (const std::string_view word : {"password", "passwd", "secret", "token"}) {
    if (lower.ends_with(word)) return true;
  }
  return lower == "pass" || lower.ends_with("_pass") || lower.ends_with("-pass") ||
         lower.ends_with(".pass");
}

// A host and a port of digits, or no colon at all: an authority that holds no user info.
bool is_host_and_port(std::string_view authority) {
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return true;
  if (authority.starts_with('[') && authority.ends_with(']')) return true;
  const auto host = authority.substr(0, colon);
  if (host.find(':') != std::string_view::npos && !(host.starts_with('[') && host.ends_with(']'))) {
    return false;
  }
  const auto port = authority.substr(colon + 1);
  return !port.empty() && port.size() <= 5 &&
         port.find_first_not_of("0123456789") == std::string_view::npos;
}

// What scrubbing takes out of a message, whichever build wrote the file: all after "Bearer " and
// "Basic ", the value of every parameter whose key names a secret, and the user info of every
// address: an "@" is left only in the path of an address whose authority is a host and port.
void expect_scrubbed(std::string_view message) {
  const std::string lower = util::ascii_lower(message);
  for (const std::string_view scheme : {"bearer ", "basic "}) {
    // The cut to the longest message may take part of the mark too.
    if (const auto at = lower.find(scheme); at != std::string::npos) {
      expect_redacted(message.substr(at + scheme.size()), false);
      fuzz::require(message.size() <= at + scheme.size() + kRedacted.size());
    }
  }
  for (auto eq = message.find('='); eq != std::string_view::npos; eq = message.find('=', eq + 1)) {
    std::size_t key = eq;
    while (key > 0 && is_key_char(message[key - 1])) --key;
    if (names_secret(message.substr(key, eq - key))) expect_redacted(message.substr(eq + 1), true);
  }
  for (auto sep = message.find("://"); sep != std::string_view::npos;
       sep = message.find("://", sep + 3)) {
    auto url = message.substr(sep + 3);
    url = url.substr(0, std::ranges::find_if(url, ends_url) - url.begin());
    const auto authority = url.substr(0, url.find_first_of("/?#"));
    fuzz::require(authority.find('@') == std::string_view::npos);
    if (!is_host_and_port(authority)) fuzz::require(url.find('@') == std::string_view::npos);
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
