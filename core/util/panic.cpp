/*
 * Holds the observer in one atomic pointer.
 */
#include "core/util/panic.hpp"

#include <atomic>

namespace korvale::util {
namespace {

std::atomic<PanicObserver> observer{nullptr};

}  // namespace

void set_panic_observer(PanicObserver o) { observer.store(o); }

void report_panic(std::string_view where, std::string_view what) noexcept {
  // Loaded once, so the pointer tested is the one called even if it is replaced meanwhile.
  if (const PanicObserver o = observer.load()) o(where, what);
}

}  // namespace korvale::util
