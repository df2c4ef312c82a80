/*
 * Takes the fake credential store through its modes: answering, then failing for reads alone, then
 * hanging until released. The store is shared with a second thread that blocks inside a write, so
 * the order is fixed: wait for the hang, look, release, look again.
 */
#include "testing/keyring/fake_keyring.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace korvale::testkit {
namespace {

using namespace std::chrono_literals;

TEST(FakeKeyring, AnswersFailsOrHangsUntilReleased) {
  auto keyring = std::make_shared<FakeKeyring>();
  EXPECT_TRUE(std::holds_alternative<secrets::KrMissing>(keyring->get("device-token/0a1b2c3d")));
  ASSERT_TRUE(keyring->set("device-token/0a1b2c3d", "t0ken"));
  const auto found = keyring->get("device-token/0a1b2c3d");
  ASSERT_TRUE(std::holds_alternative<secrets::KrFound>(found));
  EXPECT_EQ(std::get<secrets::KrFound>(found).value, "t0ken");

  keyring->set_mode(FakeKeyring::Op::Get, FakeKeyring::Mode::Fail);
  const auto failed = keyring->get("device-token/0a1b2c3d");
  ASSERT_TRUE(std::holds_alternative<secrets::KrFailed>(failed));
  EXPECT_EQ(std::get<secrets::KrFailed>(failed).error, FakeKeyring::kFailure);
  EXPECT_TRUE(keyring->remove("device-token/0a1b2c3d")) << "the other operations still answer";
  // Three gets, one set and one remove so far; the failed get counts too, which makes 3 and 5.
  EXPECT_EQ(keyring->calls(FakeKeyring::Op::Get), 3u);
  EXPECT_EQ(keyring->calls(), 5u);

  keyring->set_mode(FakeKeyring::Mode::Hang);
  auto late =
      std::async(std::launch::async, [keyring] { return keyring->set("probe/0a1b2c3d", "late"); });
  // Without this wait the checks below could run before the write has started and pass without
  // showing a hang.
  ASSERT_TRUE(keyring->wait_hanging(1, 10s));
  EXPECT_EQ(late.wait_for(50ms), std::future_status::timeout);
  EXPECT_FALSE(keyring->stored("probe/0a1b2c3d"));
  keyring->release();
  EXPECT_TRUE(late.get());
  EXPECT_TRUE(keyring->wait_idle(10s));
  EXPECT_EQ(keyring->stored("probe/0a1b2c3d"), "late") << "a released write still lands";
}

}  // namespace
}  // namespace korvale::testkit
