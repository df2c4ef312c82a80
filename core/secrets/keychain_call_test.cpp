/*
 * Drives with_timeout() and lookup_within() against a fake keyring that can answer, fail, hang or
 * be locked. The tests check that a call runs on its own named thread, that a throwing call ends
 * the wait early, that a call outliving its caller keeps what it needs, and that a lookup tells a
 * missing entry from no answer. Tests that make a call hang release it afterwards, so its detached
 * thread can end.
 */
#include "core/secrets/keychain_call.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "testing/eventually.hpp"
#include "testing/keyring/fake_keyring.hpp"

namespace korvale::secrets {
namespace {

using namespace std::chrono_literals;
using testkit::FakeKeyring;

std::string current_thread_name() {
  // Linux limits a thread name to 15 characters and the terminating null.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(KeychainCall, RunsOnAKeychainThreadAndGivesItsOutcome) {
  auto keyring = std::make_shared<FakeKeyring>();
  keyring->put("a/0a1b2c3d", "v");
  std::string thread;
  const auto outcome = with_timeout<KrResult>(
      keyring,
      [&thread](Keyring& k) {
        thread = current_thread_name();
        return k.get("a/0a1b2c3d");
      },
      10s);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(std::holds_alternative<KrFound>(*outcome));
  EXPECT_EQ(std::get<KrFound>(*outcome).value, "v");
  // The keychain thread writes this name before it stores the outcome under the slot's mutex, so
  // having an outcome means the write is complete.
  EXPECT_EQ(thread, "keychain");
}

TEST(KeychainCall, ACallThatThrowsIsNoAnswerWithoutWaitingForTheLimit) {
  auto keyring = std::make_shared<FakeKeyring>();
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = with_timeout<KrResult>(
      keyring, [](Keyring&) -> KrResult { throw std::runtime_error("boom"); }, 120s);
  EXPECT_FALSE(outcome.has_value());
  // Half of the 120 s limit: a wait that ran to the limit fails here, while a slow machine still
  // has a wide margin.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

// The caller is long gone when the hung call ends: what the call touches is its own.
TEST(KeychainCall, ALateOutcomeIsDroppedAndTheCallStillEndsSafely) {
  auto keyring = std::make_shared<FakeKeyring>();
  keyring->set_mode(FakeKeyring::Mode::Hang);
  // Shared with the call, which sets the flag after the block below has been left.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  {
    const auto outcome = with_timeout<std::expected<void, std::string>>(
        keyring,
        [finished, value = std::string("late-value")](Keyring& k) {
          auto r = k.set("a/0a1b2c3d", value);
          finished->store(true);
          return r;
        },
        50ms);
    EXPECT_FALSE(outcome.has_value());
  }
  // The 50 ms may pass before the thread even reaches the keyring, so the test makes sure that one
  // call hangs before it releases it.
  ASSERT_TRUE(keyring->wait_hanging(1, 10s));
  std::weak_ptr<FakeKeyring> watch = keyring;
  keyring->release();
  // With the test's own reference gone, the weak pointer expires only once the thread has dropped
  // its copy.
  keyring.reset();
  testkit::eventually([&] { return finished->load() && watch.expired(); }, 10s);
  EXPECT_TRUE(finished->load());
  EXPECT_TRUE(watch.expired()) << "the thread let go of the keyring when it ended";
}

// Only an entry the store reports as absent is missing; a locked, failing or silent store is no
// answer, so a caller never acts on an empty store that is not empty.
TEST(KeychainCall, LookupTellsMissingFromNoAnswer) {
  using Kind = Lookup::Kind;
  using Mode = FakeKeyring::Mode;
  struct Case {
    const char* name;
    bool stored;
    bool locked;
    Mode mode;
    Lookup expected;
  };
  // The two locked rows differ in whether an entry exists: the lock is reported only for a
  // matching entry, so a locked store without one still gives missing.
  const Case cases[] = {
      {"found", true, false, Mode::Answer, {Kind::found, "v"}},
      {"no entry", false, false, Mode::Answer, {Kind::missing, ""}},
      {"locked, with an entry", true, true, Mode::Answer, {Kind::no_answer, ""}},
      {"locked, no entry", false, true, Mode::Answer, {Kind::missing, ""}},
      {"failing", true, false, Mode::Fail, {Kind::no_answer, ""}},
      {"silent", true, false, Mode::Hang, {Kind::no_answer, ""}},
  };
  for (const auto& c : cases) {
    auto keyring = std::make_shared<FakeKeyring>();
    if (c.stored) keyring->put("a/0a1b2c3d", "v");
    keyring->set_locked(c.locked);
    keyring->set_mode(c.mode);
    // The silent row is the one that uses up the 200 ms. with_timeout() then gives none, which
    // becomes no_answer, the same kind that a KrFailed answer gives.
    EXPECT_EQ(lookup_within(keyring, "a/0a1b2c3d", 200ms), c.expected) << c.name;
    keyring->release();
  }
}

}  // namespace
}  // namespace korvale::secrets
