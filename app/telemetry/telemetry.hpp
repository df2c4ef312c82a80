#pragma once
#include <optional>
#include <string>
#include <utility>

namespace korvale::app::telemetry {

// Crash reports to the endpoint that KORVALE_BROADCASTER_SENTRY_DSN names; without one nothing
// is installed and nothing is sent.
//
// While active: fatal signals (SEGV, BUS, ILL, FPE, ABRT) leave a pending report in the data
// folder's "crash-reports" that the next start sends; an uncaught exception and every panic
// that a thread's or task's catch-all guard stops are sent at once, the thread waiting at most
// kSendLimit. Reports carry the release, the environment, the tags "os" and "radio", and frames
// as module + offset; never a host name, user, argument, environment variable or log file.

// Keeps the client bound; dropping it takes the handlers out again.
class Guard {
 public:
  Guard(Guard&& other) noexcept : owns_(std::exchange(other.owns_, false)) {}
  Guard& operator=(Guard&&) = delete;
  ~Guard();

 private:
  friend std::optional<Guard> init();
  Guard() : owns_(true) {}
  bool owns_;
};

// Once, on the main thread, before any other thread of the program exists. None when no usable
// endpoint is configured (an unusable one is logged, the endpoint itself never).
std::optional<Guard> init();

// Whether a client is bound and active. Any thread.
bool enabled();

// The process-wide tag "radio": set to the codename, or removed with none. Nothing while
// inactive. Any thread.
void set_radio(const std::optional<std::string>& codename);

}  // namespace korvale::app::telemetry
