#pragma once
#include <string>
#include <string_view>

namespace korvale::runtime {

// Why a task gave no answer of its own; `reason` is the runtime's description of the failure.
struct TaskFailure {
  std::string reason;

  // "core task failed: {reason}", the text callers report.
  std::string message() const;
  bool operator==(const TaskFailure&) const = default;
};

inline constexpr std::string_view kTaskStopped = "task cancelled: the runtime stopped";
inline constexpr std::string_view kTaskDropped = "task dropped unfinished";
inline constexpr std::string_view kAnswerTaken = "the answer was taken already";
// A thrown exception gives "task panicked: " and its text.
std::string panicked(std::string_view what);

}  // namespace korvale::runtime
