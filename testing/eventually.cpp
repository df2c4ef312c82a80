/*
 * Tests the condition before looking at the deadline, so even a zero limit gives it one try; the
 * steady clock ignores wall-clock changes.
 */
#include "testing/eventually.hpp"

#include <thread>

namespace korvale::testkit {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds every) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace korvale::testkit
