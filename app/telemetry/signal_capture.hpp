#pragma once
#include <array>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::app::telemetry {

inline constexpr std::array kFatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Fatal-signal capture. The handler runs on the thread's alternate stack when it has one and
// only writes, with async-signal-safe calls, a pending report into the folder opened at
// install: the magic, kind and meta lines, the radio, the signal, the time, the thread's name,
// the frame addresses and a copy of /proc/self/maps, through a temporary renamed into place.
// It then restores the default action and raises the signal again. One report per process:
// a second thread that crashes meanwhile waits for the first to finish.

// Main thread, before other threads exist. `meta` is the report's meta line (JSON). Primes
// backtrace() so that the handler never loads the unwinder itself. Keeps dir_fd.
void install_signal_capture(int dir_fd, std::string meta);
// Puts the default actions back. The folder stays open.
void remove_signal_capture();

// The radio the next report names (none: no radio line). Any thread.
void set_capture_radio(const std::optional<std::string>& codename);

// The SIGABRT that follows is the end of a report already taken (an uncaught exception):
// the handler writes nothing more for it. Any thread.
void abort_reported();

// The pending reports' names: "<unix seconds>-<pid>.crash".
inline constexpr std::string_view kPendingSuffix = ".crash";

}  // namespace korvale::app::telemetry
