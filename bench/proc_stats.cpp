/*
 * Reads CPU times, context switches, parent ids and memory sizes from /proc. The counters are
 * running totals, so a caller takes sample_process() at both ends of an interval and lets
 * difference() subtract them. A file that cannot be opened reads as empty text, which the number
 * parsers turn into 0.
 */
#include "bench/proc_stats.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvale::bench {

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// utime + stime of a stat line (or, with `children`, cutime + cstime: its reaped children's), in
// seconds. The command name may hold spaces and brackets, so the fields are counted from its
// closing bracket.
double stat_cpu(const std::string& stat, bool children = false) {
  // The last bracket is the right one, as the name may hold others: in "12 (a) b) S 1" the fields
  // begin at S.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(stat.substr(close + 1));
  std::vector<std::string> f;
  for (std::string w; fields >> w;) f.push_back(w);
  // f[0] is field 3 (state): utime is field 14, stime 15, cutime 16, cstime 17
  const std::size_t first = children ? 13 : 11;
  if (f.size() < first + 2) return 0.0;
  static const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  // The counts are in clock ticks: at 100 per second, 250 and 50 make 3.0 s.
  return static_cast<double>(std::stoull(f[first]) + std::stoull(f[first + 1])) / ticks;
}

std::uint64_t voluntary_switches(const std::string& status) {
  const std::string key = "voluntary_ctxt_switches:";
  // The key is also the tail of "nonvoluntary_ctxt_switches:", so a hit counts only at the start
  // of a line.
  for (std::size_t at = status.find(key); at != std::string::npos; at = status.find(key, at + 1)) {
    if (at == 0 || status[at - 1] == '\n') return std::stoull(status.substr(at + key.size()));
  }
  return 0;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

ProcessSample sample_process(pid_t pid) {
  namespace fs = std::filesystem;
  ProcessSample sample;
  const fs::path dir = fs::path("/proc") / std::to_string(pid);
  const std::string stat = read_file(dir / "stat");
  sample.cpu_s = stat_cpu(stat);
  sample.reaped_children_cpu_s = stat_cpu(stat, true);
  std::error_code ec;
  // With ec, a task directory that cannot be opened gives no threads instead of an exception.
  for (const auto& entry : fs::directory_iterator(dir / "task", ec)) {
    const pid_t tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    ThreadSample t;
    t.name = trimmed(read_file(entry.path() / "comm"));
    t.cpu_s = stat_cpu(read_file(entry.path() / "stat"));
    t.voluntary = voluntary_switches(read_file(entry.path() / "status"));
    sample.threads.emplace(tid, std::move(t));
  }
  return sample;
}

ProcessUse difference(const ProcessSample& before, const ProcessSample& after, double seconds) {
  ProcessUse use{.cpu_s = after.cpu_s - before.cpu_s, .threads = {}};
  // A thread that ended before the second sample gets no entry; its time shows in the process
  // total alone.
  for (const auto& [tid, now] : after.threads) {
    ThreadSample then;
    if (const auto it = before.threads.find(tid); it != before.threads.end()) then = it->second;
    // Voluntary switches stand for wake-ups: 300 more of them in 60 s make 5.0 per second.
    use.threads[tid] =
        ThreadUse{.name = now.name,
                  .cpu_s = now.cpu_s - then.cpu_s,
                  .wakeups_per_s = static_cast<double>(now.voluntary - then.voluntary) / seconds};
  }
  return use;
}

namespace {

// The parent's id of a stat line: field 4, counted from the command name's closing bracket.
pid_t stat_parent(const std::string& stat) {
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

}  // namespace

std::vector<pid_t> process_tree(pid_t root) {
  namespace fs = std::filesystem;
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // /proc also holds names such as "self", on which stol would throw.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    const pid_t parent = stat_parent(read_file(entry.path() / "stat"));
    // Parent 0 is also what stat_parent() gives for a stat file that could not be read, so such a
    // process is left out.
    if (parent > 0) children[parent].push_back(pid);
  }
  std::vector<pid_t> tree{root};
  // The tree grows while it is walked, hence the index, which stays valid when insert reallocates.
  // With 11 and 12 under root 10 and 13 under 11, it becomes 10, 11, 12, 13.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto it = children.find(tree[i]);
    if (it != children.end()) tree.insert(tree.end(), it->second.begin(), it->second.end());
  }
  return tree;
}

std::uint64_t pss_bytes(pid_t pid) {
  const std::string rollup =
      read_file(std::filesystem::path("/proc") / std::to_string(pid) / "smaps_rollup");
  // The newline ties the key to the start of a line, and the colon keeps out longer names such as
  // "Pss_Anon:".
  const std::string key = "\nPss:";
  const auto at = rollup.find(key);
  if (at == std::string::npos) return 0;
  return std::stoull(rollup.substr(at + key.size())) * 1024;  // in kB
}

Memory memory_bytes(pid_t pid) {
  // Both sizes come from one read, so they describe the same moment.
  const std::string rollup =
      read_file(std::filesystem::path("/proc") / std::to_string(pid) / "smaps_rollup");
  const auto field = [&](const std::string& key) -> std::uint64_t {
    const auto at = rollup.find(key);
    if (at == std::string::npos) return 0;
    return std::stoull(rollup.substr(at + key.size())) * 1024;  // in kB
  };
  return {.rss = field("\nRss:"), .pss = field("\nPss:")};
}

std::string process_name(pid_t pid) {
  return trimmed(read_file(std::filesystem::path("/proc") / std::to_string(pid) / "comm"));
}

double seconds_asked(int argc, char** argv, double least) {
  const char* text = argc > 1 ? argv[1] : std::getenv("KORVALE_BENCH_SECONDS");
  if (!text) return 60.0;
  const double s = std::atof(text);
  // atof gives 0 for text that is no number, so with the default least both "abc" and "0.5" yield
  // 60. A bad argument does not fall back to the environment variable.
  return s >= least ? s : 60.0;
}

sigset_t block_stop_signals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // The mask applies to the calling thread and is inherited by threads it starts later, hence the
  // order the header asks for.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return stop;
}

}  // namespace korvale::bench
