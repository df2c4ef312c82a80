#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvale::app::telemetry {

// One crash report before it is sent: what happened, where, the frame addresses and the
// process's module list of that moment. Frames are told as module + offset only when the
// envelope is made. Plain data; any thread.
struct Report {
  enum class Kind { signal, panic, uncaught };

  Kind kind = Kind::signal;
  int signal = 0;         // Kind::signal
  std::string type;       // the exception's type (Kind::panic, Kind::uncaught)
  std::string message;    // scrubbed already
  std::string thread;     // the thread or task pool it happened on
  std::int64_t time = 0;  // Unix seconds
  std::string release;
  std::string environment;
  std::vector<std::pair<std::string, std::string>> tags;
  std::vector<std::uint64_t> addresses;  // innermost first
  std::string maps;                      // /proc/self/maps as it was
};

inline constexpr std::string_view kPendingMagic = "korvale crash report 1";
// Longest thread name a report carries, in characters.
inline constexpr std::size_t kMaxThreadChars = 64;

// The meta line of a pending report: {"release":…,"environment":…,"tags":{"os":…}}.
std::string meta_json(const Report& report);

// A report as a pending file holds it: the magic line, then "kind", "meta", "radio", "signal",
// "type", "message", "thread", "time" and "frame" lines (texts as JSON strings, numbers as
// decimal, frames as hex), then "maps" and the module list to the end. Read back, the message is
// scrubbed and the thread name cut again, as a capture of now would have them.
std::string pending_text(const Report& report);
std::optional<Report> parse_pending(std::string_view text);

// The event as the report protocol's JSON; every frame as module + offset ("rel:N" of the
// listed images), unknown frames without an address; no host, user, environment variable,
// argument list, breadcrumb or session.
std::string event_json(const Report& report, std::string_view event_id);

// Envelope header, item header and event, one line each.
std::string envelope(const Report& report, std::string_view event_id, std::string_view sent_at);

// "SIGSEGV" and "Segmentation fault" for the signals caught; "signal N" otherwise.
std::string signal_name(int signal);
std::string signal_text(int signal);

}  // namespace korvale::app::telemetry
