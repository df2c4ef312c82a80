#pragma once
#include <chrono>
#include <functional>

namespace korvale::testkit {

using namespace std::chrono_literals;

// How long a test waits for a condition unless it says otherwise: a fault fails the test instead
// of hanging it, and a loaded machine is far inside it.
inline constexpr std::chrono::milliseconds kWaitLimit = 30s;

// Polls `condition` every `every` until it holds (true) or `limit` has passed (false).
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = kWaitLimit,
                std::chrono::milliseconds every = 2ms);

}  // namespace korvale::testkit
