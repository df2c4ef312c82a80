#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/release/notice.hpp"
#include "core/util/mutex.hpp"

namespace korvale::app::release_check {

// Opens a web address with the system's handler, without waiting for the browser. The
// program's runs GIO on the main thread; the tests record.
class UriOpener {
 public:
  virtual ~UriOpener() = default;
  // Nothing, or the opener's error text.
  virtual std::expected<void, std::string> open(const std::string& uri) = 0;
};

// The shell's record of the release notice: the last notice found (never emptied) and the
// opener of its pages. Any thread; the lock is held only to compare, copy or replace.
class ReleaseState {
 public:
  explicit ReleaseState(std::shared_ptr<UriOpener> opener) : opener_(std::move(opener)) {}

  std::optional<ReleaseNotice> notice() const;
  bool holds(const ReleaseNotice& notice) const;
  void replace(ReleaseNotice notice);

  UriOpener& opener() const { return *opener_; }

 private:
  const std::shared_ptr<UriOpener> opener_;
  mutable util::Mutex mutex_;
  std::optional<ReleaseNotice> notice_ GUARDED_BY(mutex_);
};

}  // namespace korvale::app::release_check
