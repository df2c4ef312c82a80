#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/secrets/keyring.hpp"

namespace korvale::testkit {

// A credential store in memory whose calls can be made to fail or to hang until the test
// releases them, as a locked keyring or a missing Secret Service does. Any thread; hung calls
// are released when it is destroyed.
class FakeKeyring final : public secrets::Keyring {
 public:
  enum class Op { Get, Set, Remove };
  enum class Mode {
    Answer,  // found or missing by the entries held; writes land
    Fail,    // the store's error
    Hang,    // blocks until release()
  };
  static constexpr std::string_view kFailure = "the keyring is broken";

  ~FakeKeyring() override;

  secrets::KrResult get(const std::string& account) override;
  // Counted as a Get.
  secrets::KrResult find(const std::string& account) override;
  std::expected<void, std::string> set(const std::string& account,
                                       const std::string& value) override;
  std::expected<void, std::string> remove(const std::string& account) override;

  void set_mode(Mode mode);  // for every operation
  void set_mode(Op op, Mode mode);
  // Lets the hung calls go on as answered calls, and every later call answer.
  void release();
  // Blocks until `calls` calls hang at once, at most `limit`; false when they did not.
  bool wait_hanging(std::size_t calls, std::chrono::milliseconds limit);
  // Blocks until no call hangs, at most `limit`; false when some still does.
  bool wait_idle(std::chrono::milliseconds limit);

  // A locked store, as libsecret reads one: get() finds no entry, find() reports the lock of
  // an entry that is there.
  void set_locked(bool locked);

  void put(const std::string& account, const std::string& value);
  std::optional<std::string> stored(const std::string& account) const;
  std::size_t calls() const;
  std::size_t calls(Op op) const;

 private:
  // Applies the mode of `op`, hanging while it is Hang; false when the call is to fail.
  bool admit(std::unique_lock<std::mutex>& guard, Op op);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::array<Mode, 3> modes_{Mode::Answer, Mode::Answer, Mode::Answer};
  std::array<std::size_t, 3> calls_{};
  std::map<std::string, std::string> entries_;
  std::size_t hanging_ = 0;
  bool locked_ = false;
};

}  // namespace korvale::testkit
