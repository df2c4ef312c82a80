#pragma once
#include <fmt/format.h>

#include <chrono>
#include <concepts>
#include <expected>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace korvale::log {

// The one logging facade: a level, a target (the area of the program), a message and named
// fields. Any thread may log; the real-time audio path never does.
enum class Level { error, warn, info, debug };

struct Field {
  std::string name;
  std::string value;
};

struct Entry {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
};

// Control characters of a value interpolated into a line are escaped (\n, \r, \t, \u{..}),
// so that a text from a server or a file can never forge a second log line.
std::string escape(std::string_view text);

void emit(Level level, std::string_view target, std::string message,
          std::vector<Field> fields = {});

// Receivers beside the default stderr/file logger, e.g. the capture of the tests.
using Receiver = std::function<void(const Entry&)>;
int add_receiver(Receiver receiver);
void remove_receiver(int id);

// Lines below this level are dropped for one target (the shell quiets some areas).
void set_target_level(std::string_view target, Level max_level);

// The program's log: "<dir>/<name>.log" rotated at max_bytes with the `keep` most recent rotated
// files kept, and standard output, both in the bracketed UTC form of format_line. Info and
// above unless a target says otherwise. Replaces the default stderr logger; any thread.
struct FileLogSettings {
  std::string dir;
  std::string name;
  std::size_t max_bytes = 5 * 1024 * 1024;
  std::size_t keep = 10;
};
std::expected<void, std::string> log_to_files(const FileLogSettings& settings);
// "[2025-01-31][09:05:07][WARN][app::shell] message", the time in UTC.
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point at);
// Writes out what the loggers hold, for a process that ends without unwinding.
void flush();

std::string_view level_name(Level level);

namespace detail {
template <class T>
decltype(auto) safe_arg(const T& v) {
  if constexpr (std::convertible_to<const T&, std::string_view>) {
    return escape(std::string_view(v));
  } else {
    return (v);
  }
}

template <class... Args>
std::string format_safe(fmt::format_string<Args...> f, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::string(fmt::string_view(f).data(), fmt::string_view(f).size());
  } else {
    auto converted = std::make_tuple(safe_arg(args)...);
    return std::apply(
        [&](auto&... c) -> std::string {
          return fmt::vformat(fmt::string_view(f), fmt::make_format_args(c...));
        },
        converted);
  }
}
}  // namespace detail

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, const Args&... args) {
  emit(Level::error, target, detail::format_safe(f, args...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, const Args&... args) {
  emit(Level::warn, target, detail::format_safe(f, args...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, const Args&... args) {
  emit(Level::info, target, detail::format_safe(f, args...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, const Args&... args) {
  emit(Level::debug, target, detail::format_safe(f, args...));
}

// A line with named fields: log::with(Level::info, "engine", "core started", {{"mode",
// "Korvale"}}). Field values are escaped like interpolated values.
void with(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields);

}  // namespace korvale::log
