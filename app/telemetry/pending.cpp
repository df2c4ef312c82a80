#include "app/telemetry/pending.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "app/telemetry/signal_capture.hpp"
#include "core/persist/atomic_write.hpp"
#include "core/util/read_file.hpp"

namespace korvale::app::telemetry {
namespace {

// Maps and frames of a report are some hundred kilobytes; the handler stops its copy at 4 MiB.
constexpr std::size_t kMaxReportBytes = 5 * 1024 * 1024;

struct Entry {
  std::int64_t time;
  std::filesystem::path path;
};

// The time of "<seconds>-<pid>.crash"; none for any other name.
std::optional<std::int64_t> pending_time(const std::string& name) {
  if (!name.ends_with(kPendingSuffix)) return std::nullopt;
  std::int64_t time = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), time);
  if (ec != std::errc() || end == name.data() || *end != '-') return std::nullopt;
  return time;
}

// A temporary left by a writer that died half-way: its process is gone, or it is older than any
// write lasts. A live writer's (the handler of a thread crashing right now) is left alone.
bool stale_temp(const std::filesystem::directory_entry& item, const std::string& name) {
  if (!name.starts_with('.') || !name.ends_with(".tmp")) return false;
  int pid = 0;
  const char* digits = name.data() + 1;
  const auto [end, ec] = std::from_chars(digits, name.data() + name.size(), pid);
  if (ec == std::errc() && std::string_view(end) == ".tmp" && pid > 0 && ::kill(pid, 0) != 0 &&
      errno == ESRCH) {
    return true;
  }
  std::error_code ec_time;
  const auto written = item.last_write_time(ec_time);
  return !ec_time &&
         std::filesystem::file_time_type::clock::now() - written > persist::kStaleTempAge;
}

std::vector<Entry> list(const std::filesystem::path& dir) {
  std::vector<Entry> out;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = item.path().filename().string();
    if (const auto time = pending_time(name)) {
      out.push_back({*time, item.path()});
    } else if (stale_temp(item, name)) {
      std::error_code ignored;
      std::filesystem::remove(item.path(), ignored);
    }
  }
  std::ranges::sort(out, [](const Entry& a, const Entry& b) {
    return std::tie(a.time, a.path) < std::tie(b.time, b.path);
  });
  return out;
}

}  // namespace

std::size_t send_pending(const std::filesystem::path& dir, const Deliver& deliver,
                         const std::stop_token& stop) {
  std::size_t delivered = 0;
  std::vector<std::filesystem::path> kept;
  for (const Entry& entry : list(dir)) {
    if (stop.stop_requested()) return delivered;
    std::error_code ignored;
    const auto text = util::read_file(entry.path, {.max_bytes = kMaxReportBytes});
    const auto report = text ? parse_pending(*text) : std::nullopt;
    if (!report) {
      std::filesystem::remove(entry.path, ignored);
      continue;
    }
    const auto outcome = deliver(*report);
    if (outcome == Sender::Outcome::no_reply) {
      kept.push_back(entry.path);
      continue;
    }
    if (outcome == Sender::Outcome::delivered) ++delivered;
    std::filesystem::remove(entry.path, ignored);
  }
  // The newest are kept: the oldest of a long loop tell least about the build that runs now.
  while (kept.size() > kMaxPending) {
    std::error_code ignored;
    std::filesystem::remove(kept.front(), ignored);
    kept.erase(kept.begin());
  }
  return delivered;
}

}  // namespace korvale::app::telemetry
