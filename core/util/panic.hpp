#pragma once
#include <string_view>

namespace korvale::util {

// Told of every panic that a catch-all guard of a thread or task body stops: `where` names the
// thread or the task pool, `what` is the exception's text. Called on the panicking thread, from
// inside the guard (the exception may still be the one being handled), and may take a while.
using PanicObserver = void (*)(std::string_view where, std::string_view what) noexcept;

// One observer per process (none: panics are only logged). Any thread.
void set_panic_observer(PanicObserver observer);

// What every catch-all guard calls; does nothing without an observer. Never throws.
void report_panic(std::string_view where, std::string_view what) noexcept;

}  // namespace korvale::util
