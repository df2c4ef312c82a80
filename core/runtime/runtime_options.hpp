#pragma once
#include <chrono>
#include <cstddef>
#include <string>

namespace korvale::runtime {

struct RuntimeOptions {
  // Thread name of the workers and of the blocking threads (the OS keeps its first 15 bytes).
  std::string name = "runtime";
  std::size_t workers = 2;
  std::size_t max_blocking_threads = 64;
  // An idle blocking thread ends after this long.
  std::chrono::nanoseconds blocking_keep_alive = std::chrono::seconds(10);
};

}  // namespace korvale::runtime
