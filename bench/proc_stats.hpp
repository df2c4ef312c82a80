#pragma once
#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korvale::bench {

// CPU time (user + system) and voluntary context switches of one thread, from /proc.
struct ThreadSample {
  std::string name;
  double cpu_s = 0.0;
  std::uint64_t voluntary = 0;
};

// A process's CPU time (its exited threads included), that of its children it has reaped, and
// each of its live threads.
struct ProcessSample {
  double cpu_s = 0.0;
  double reaped_children_cpu_s = 0.0;
  std::map<pid_t, ThreadSample> threads;
};

// Reads /proc/<pid>; a process that is gone reads as zero.
ProcessSample sample_process(pid_t pid);

// What a thread did between two samples; a thread born in between counts from zero.
struct ThreadUse {
  std::string name;
  double cpu_s = 0.0;
  double wakeups_per_s = 0.0;
};
struct ProcessUse {
  double cpu_s = 0.0;
  std::map<pid_t, ThreadUse> threads;
};
ProcessUse difference(const ProcessSample& before, const ProcessSample& after, double seconds);

// The process and all its live descendants, root first, from the parents named in /proc.
std::vector<pid_t> process_tree(pid_t root);

// The proportional set size of a process in bytes (0 when it is gone), from smaps_rollup.
std::uint64_t pss_bytes(pid_t pid);

// Resident and proportional set sizes of a process in bytes (0 when it is gone).
struct Memory {
  std::uint64_t rss = 0;
  std::uint64_t pss = 0;
};
Memory memory_bytes(pid_t pid);

// The process's name as the kernel keeps it (at most 15 characters); "" when it is gone.
std::string process_name(pid_t pid);

// The seconds a benchmark measures: its first argument, else KORVALE_BENCH_SECONDS, else 60; a
// value below `least` counts as none.
double seconds_asked(int argc, char** argv, double least = 1.0);

// For a child that runs until it is told to stop: blocks SIGTERM and SIGINT (call it before any
// thread starts, so that only sigwait takes them), ignores SIGPIPE, and returns the set to wait on.
sigset_t block_stop_signals();

}  // namespace korvale::bench
