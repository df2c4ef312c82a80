/*
 * Keeps the last notice behind one mutex; readers get a copy that a later replace cannot change.
 */
#include "app/release/release_state.hpp"

namespace korvale::app::release_check {

std::optional<ReleaseNotice> ReleaseState::notice() const {
  util::LockGuard lock(mutex_);
  return notice_;
}

bool ReleaseState::holds(const ReleaseNotice& notice) const {
  util::LockGuard lock(mutex_);
  // An empty record equals no notice, so the first one found counts as new.
  return notice_ == notice;
}

void ReleaseState::replace(ReleaseNotice notice) {
  util::LockGuard lock(mutex_);
  notice_ = std::move(notice);
}

}  // namespace korvale::app::release_check
