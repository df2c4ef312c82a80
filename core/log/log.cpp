/*
 * Sends each log entry to a spdlog logger and to the registered receivers. All state sits in one
 * registry behind a mutex; emit copies what it needs under that lock and does the slow work after
 * letting go of it. Each receiver has a second lock of its own, which is what lets remove_receiver
 * wait for a running call. Until log_to_files installs the file logger, lines go to standard
 * error.
 */
#include "core/log/log.hpp"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace korvale::log {
namespace {

// A receiver is called under its own lock, so that removing it waits for a call in flight: once
// remove_receiver returns, the receiver (and what it captured) is never called again. Recursive,
// for a receiver that logs or removes itself.
struct Slot {
  explicit Slot(Receiver r) : receiver(std::move(r)) {}
  std::recursive_mutex call;
  Receiver receiver;
  // Needed because emit may still hold a copy of the slot after it has left the registry. Read and
  // written under call.
  bool removed = false;
};

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<int, std::shared_ptr<Slot>>> receivers;
  // The transparent comparison lets emit look up a string_view without building a string.
  std::map<std::string, Level, std::less<>> target_levels;
  // Null until the first entry is logged or log_to_files succeeds.
  std::shared_ptr<spdlog::logger> logger;
  bool bracketed = false;  // the program's own line form (log_to_files)
  int next_id = 1;
};

// Never destroyed: a thread that outlives the program's end (a sender left behind after its
// stop timed out) may still log while static objects are being torn down.
Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::error:
      return spdlog::level::err;
    case Level::warn:
      return spdlog::level::warn;
    case Level::info:
      return spdlog::level::info;
    case Level::debug:
      return spdlog::level::debug;
  }
  return spdlog::level::info;
}

std::shared_ptr<spdlog::logger> default_logger() {
  auto logger = std::make_shared<spdlog::logger>(
      "korvale", std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
  // This level holds for the logger alone: receivers still get debug entries unless the target's
  // own limit stops them.
  logger->set_level(spdlog::level::info);
  return logger;
}

}  // namespace

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that the bytes of multi-byte UTF-8 characters are not taken for control
  // characters and pass unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error:
      return "ERROR";
    case Level::warn:
      return "WARN";
    case Level::info:
      return "INFO";
    case Level::debug:
      return "DEBUG";
  }
  return "INFO";
}

void emit(Level level, std::string_view target, std::string message, std::vector<Field> fields) {
  Registry& r = registry();
  std::vector<std::shared_ptr<Slot>> receivers;
  std::shared_ptr<spdlog::logger> logger;
  bool bracketed = false;
  {
    // The lock ends with this block. A receiver that logs comes back into emit, and would deadlock
    // on this mutex if it were still held.
    std::lock_guard g(r.mutex);
    // The line form and the logger are read under one lock, so a line never gets the form meant
    // for the other logger.
    bracketed = r.bracketed;
    if (auto it = r.target_levels.find(target); it != r.target_levels.end() && level > it->second) {
      return;
    }
    if (!r.logger) r.logger = default_logger();
    logger = r.logger;
    for (auto& [id, slot] : r.receivers) receivers.push_back(slot);
  }
  // The log line has the fields appended as name=value, while receivers get the message and the
  // fields apart.
  std::string line = message;
  for (const auto& f : fields) line += fmt::format(" {}={}", f.name, f.value);
  if (bracketed) {
    // The line is passed as an argument, not as the format, so braces in it are printed as they
    // are.
    logger->log(to_spdlog(level), "{}",
                format_line(level, target, line, std::chrono::system_clock::now()));
  } else {
    logger->log(to_spdlog(level), "{}: {}", target, line);
  }
  if (!receivers.empty()) {
    Entry e{level, std::string(target), std::move(message), std::move(fields)};
    for (auto& slot : receivers) {
      std::lock_guard call(slot->call);
      // A receiver removed after the list was copied is skipped here.
      if (!slot->removed) slot->receiver(e);
    }
  }
}

void with(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  std::vector<Field> escaped;
  escaped.reserve(fields.size());
  // Only the values are escaped, so a line break in one cannot split the log line; the message and
  // the names go through as given.
  for (const auto& f : fields) escaped.push_back({f.name, escape(f.value)});
  emit(level, target, std::string(message), std::move(escaped));
}

int add_receiver(Receiver receiver) {
  Registry& r = registry();
  std::lock_guard g(r.mutex);
  int id = r.next_id++;
  r.receivers.emplace_back(id, std::make_shared<Slot>(std::move(receiver)));
  return id;
}

void remove_receiver(int id) {
  Registry& r = registry();
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard g(r.mutex);
    const auto it =
        std::ranges::find_if(r.receivers, [id](const auto& p) { return p.first == id; });
    if (it == r.receivers.end()) return;
    slot = std::move(it->second);
    // Takes the slot off the list first, so that later entries no longer see it.
    r.receivers.erase(it);
  }
  // Waits for a running call. The registry mutex must be free by now: a receiver that logs needs
  // it to finish, and the two threads would block each other.
  std::lock_guard call(slot->call);
  slot->removed = true;
}

void set_target_level(std::string_view target, Level max_level) {
  Registry& r = registry();
  std::lock_guard g(r.mutex);
  r.target_levels.insert_or_assign(std::string(target), max_level);
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point at) {
  // The clock counts in UTC, so the line shows UTC and not local time. Rounding down keeps the
  // time of day from going negative: 3661.9 seconds after midnight gives 01:01:01.
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(std::chrono::floor<std::chrono::seconds>(at - day));
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", int(date.year()),
                     unsigned(date.month()), unsigned(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), level_name(level), target,
                     message);
}

std::expected<void, std::string> log_to_files(const FileLogSettings& settings) {
  try {
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        settings.dir + "/" + settings.name + ".log", settings.max_bytes, settings.keep);
    auto logger = std::make_shared<spdlog::logger>(
        "korvale",
        spdlog::sinks_init_list{file, std::make_shared<spdlog::sinks::stdout_sink_mt>()});
    // format_line has already written time, level and target, so spdlog adds no prefix.
    logger->set_pattern("%v");
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    Registry& r = registry();
    std::lock_guard g(r.mutex);
    // Reached only when the file and the logger are set up. An exception before this point leaves
    // the earlier logger in use and comes back as the error text.
    r.logger = std::move(logger);
    r.bracketed = true;
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

void flush() {
  std::shared_ptr<spdlog::logger> logger;
  {
    Registry& r = registry();
    std::lock_guard g(r.mutex);
    logger = r.logger;
  }
  // Flushes outside the lock, so that slow output does not hold up other threads that log.
  if (logger) logger->flush();
}

}  // namespace korvale::log
