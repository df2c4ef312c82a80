/*
 * A keyring in memory that can answer, fail or hang, set separately for each kind of operation.
 * get(), find(), set() and remove() first pass through admit(), which counts the call and holds it
 * while its mode is Hang; put() and stored() go straight to the entries, so a test can prepare and
 * inspect them without being counted or stopped. One mutex guards everything, and a change of mode
 * or of the number of hung calls is announced on changed_.
 */
#include "testing/keyring/fake_keyring.hpp"

#include <numeric>

#include "core/util/lock.hpp"

namespace korvale::testkit {

// Hung calls still use the mutex and the entries, so they are freed and awaited before the members
// go.
FakeKeyring::~FakeKeyring() {
  release();
  auto guard = util::lock(mutex_);
  changed_.wait(guard, [&] { return hanging_ == 0; });
}

// Needs the mutex held through `guard`. Waiting gives the mutex up meanwhile, so callers must look
// at entries_ only after this returns. False means that the call has to fail.
bool FakeKeyring::admit(std::unique_lock<std::mutex>& guard, Op op) {
  ++calls_[static_cast<std::size_t>(op)];
  auto mode = [&] { return modes_[static_cast<std::size_t>(op)]; };
  if (mode() == Mode::Hang) {
    ++hanging_;
    changed_.notify_all();
    // A change for another operation wakes this call too; it checks its own mode and goes back to
    // waiting.
    changed_.wait(guard, [&] { return mode() != Mode::Hang; });
    --hanging_;
    changed_.notify_all();
  }
  return mode() != Mode::Fail;
}

secrets::KrResult FakeKeyring::get(const std::string& account) {
  auto guard = util::lock(mutex_);
  if (!admit(guard, Op::Get)) return secrets::KrFailed{std::string(kFailure)};
  auto it = entries_.find(account);
  // A locked keyring looks here as if the entry were missing; find() tells the two apart.
  if (it == entries_.end() || locked_) return secrets::KrMissing{};
  return secrets::KrFound{it->second};
}

secrets::KrResult FakeKeyring::find(const std::string& account) {
  auto guard = util::lock(mutex_);
  // Counted as Op::Get and governed by its mode, like get().
  if (!admit(guard, Op::Get)) return secrets::KrFailed{std::string(kFailure)};
  auto it = entries_.find(account);
  if (it == entries_.end()) return secrets::KrMissing{};
  // Reported only for an entry that exists; an unknown account is missing even while locked.
  if (locked_) return secrets::KrFailed{std::string(secrets::kLocked)};
  return secrets::KrFound{it->second};
}

void FakeKeyring::set_locked(bool locked) {
  auto guard = util::lock(mutex_);
  locked_ = locked;
}

std::expected<void, std::string> FakeKeyring::set(const std::string& account,
                                                  const std::string& value) {
  auto guard = util::lock(mutex_);
  if (!admit(guard, Op::Set)) return std::unexpected(std::string(kFailure));
  entries_[account] = value;
  return {};
}

std::expected<void, std::string> FakeKeyring::remove(const std::string& account) {
  auto guard = util::lock(mutex_);
  if (!admit(guard, Op::Remove)) return std::unexpected(std::string(kFailure));
  // Removing an unknown account succeeds as well.
  entries_.erase(account);
  return {};
}

void FakeKeyring::set_mode(Mode mode) {
  {
    auto guard = util::lock(mutex_);
    modes_.fill(mode);
  }
  changed_.notify_all();
}

void FakeKeyring::set_mode(Op op, Mode mode) {
  {
    auto guard = util::lock(mutex_);
    modes_[static_cast<std::size_t>(op)] = mode;
  }
  changed_.notify_all();
}

void FakeKeyring::release() {
  {
    auto guard = util::lock(mutex_);
    for (auto& mode : modes_) {
      // Operations set to fail stay so; only the hanging ones begin to answer.
      if (mode == Mode::Hang) mode = Mode::Answer;
    }
  }
  changed_.notify_all();
}

bool FakeKeyring::wait_hanging(std::size_t calls, std::chrono::milliseconds limit) {
  auto guard = util::lock(mutex_);
  // Counts calls hung at the same time, over all operations; false when the limit passes first.
  return changed_.wait_for(guard, limit, [&] { return hanging_ >= calls; });
}

bool FakeKeyring::wait_idle(std::chrono::milliseconds limit) {
  auto guard = util::lock(mutex_);
  return changed_.wait_for(guard, limit, [&] { return hanging_ == 0; });
}

void FakeKeyring::put(const std::string& account, const std::string& value) {
  auto guard = util::lock(mutex_);
  entries_[account] = value;
}

std::optional<std::string> FakeKeyring::stored(const std::string& account) const {
  auto guard = util::lock(mutex_);
  auto it = entries_.find(account);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t FakeKeyring::calls() const {
  auto guard = util::lock(mutex_);
  // The typed zero makes the sum a size_t; a plain 0 would add up in int.
  return std::accumulate(calls_.begin(), calls_.end(), std::size_t{0});
}

std::size_t FakeKeyring::calls(Op op) const {
  auto guard = util::lock(mutex_);
  return calls_[static_cast<std::size_t>(op)];
}

}  // namespace korvale::testkit
