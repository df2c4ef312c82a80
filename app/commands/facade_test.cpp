// The window commands over the real engine facade, the engine on the fakes of its neighbours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/command_error.hpp"
#include "core/json/json.hpp"
#include "core/secrets/secret_store.hpp"
#include "testing/app/harness.hpp"
#include "testing/eventually.hpp"

namespace korvale::app::commands {
namespace {

using testkit::Cell;
using testkit::CommandsHarness;
using testkit::FakeKeyring;
using Lines = std::vector<std::string>;

constexpr std::string_view kProfile =
    R"({"name":"ice","host":"127.0.0.1","port":9,"mount":"/live"})";

std::string save_args(std::string_view profile, std::string_view password_json) {
  return fmt::format(R"({{"profile":{},"password":{}}})", profile, password_json);
}

api::ServerProfile saved_profile(const Answer& answer) {
  EXPECT_TRUE(answer) << answer.error();
  auto profile = json::from_text<api::ServerProfile>(answer.value_or("{}"));
  EXPECT_TRUE(profile);
  return profile.value_or(api::ServerProfile{});
}

class FacadeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.cell = Cell::up;
    ASSERT_EQ(h_.call("set_mode", R"({"mode":"standalone"})"), "null");
  }
  // The credential store's account of the profile's password.
  std::optional<std::string> stored(const std::string& id) const {
    return h_.fakes.keyring->stored(
        fmt::format("{}/{}", secrets::SecretStore::profile_password_key(id),
                    secrets::SecretStore::data_dir_hash(h_.data_dir())));
  }

  // The engine's devices task lists the inputs often, so that a test can wait for its listings.
  static engine::Timing quick_listings() {
    engine::Timing timing;
    timing.devices_period = std::chrono::milliseconds(20);
    timing.devices_rescan = std::chrono::milliseconds(20);
    return timing;
  }

  CommandsHarness h_{{}, std::nullopt, quick_listings()};
};

TEST_F(FacadeCommands, SaveProfileGivesANewIdAndFollowsThePasswordRule) {
  const auto answer = h_.call("save_profile", save_args(kProfile, R"("first pw")"));
  const auto profile = saved_profile(answer);
  EXPECT_EQ(profile.id.size(), 36u) << profile.id;
  EXPECT_EQ(answer.value_or("").find("first pw"), std::string::npos);
  EXPECT_EQ(stored(profile.id), "first pw");
  const std::string again = json::to_text(profile);

  const struct {
    std::string_view password;
    std::optional<std::string> stored;
  } steps[] = {{"null", "first pw"}, {R"("second")", "second"}, {R"("")", std::nullopt}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.password);
    EXPECT_EQ(saved_profile(h_.call("save_profile", save_args(again, s.password))).id, profile.id);
    EXPECT_EQ(stored(profile.id), s.stored);
  }
  EXPECT_EQ(h_.call("list_profiles"), "[" + again + "]");
}

TEST_F(FacadeCommands, APasswordWithALineBreakStoresNothing) {
  const auto sets = h_.fakes.keyring->calls(FakeKeyring::Op::Set);
  h_.clear_lines();
  const api::CoreError refused(api::CoreError::Code::InvalidInput,
                               "the password cannot contain line breaks");
  EXPECT_EQ(h_.call("save_profile", save_args(kProfile, R"("one\ntwo")")),
            std::unexpected(core_error_json(refused)));
  EXPECT_EQ(h_.lines(), Lines{"WARN saving a server profile failed: " + api::to_string(refused)});
  EXPECT_EQ(h_.call("list_profiles"), "[]");
  EXPECT_EQ(h_.fakes.keyring->calls(FakeKeyring::Op::Set), sets);
}

TEST_F(FacadeCommands, DeletingAnUnknownProfileIsRefusedWithoutALine) {
  h_.clear_lines();
  EXPECT_EQ(h_.call("delete_profile", R"({"id":"nobody"})"),
            std::unexpected(R"({"code":"invalid_input","detail":"unknown profile"})"));
  EXPECT_EQ(h_.lines(), Lines{});
}

TEST_F(FacadeCommands, OnlyARefreshEnumeratesTheInputsAnew) {
  api::InputDeviceInfo mic;
  mic.name = "USB Mic";
  // The engine's devices task lists the names alone, on a clock of its own and one listing at a
  // time, and a listing that began before the change writes the old names after it. Once two
  // listings began after the change, the task has written the new names.
  const auto names_only = [&] {
    const auto all = h_.fakes.inputs->calls();
    return all - h_.fakes.inputs->calls_with_formats();
  };
  const auto before = names_only();
  h_.fakes.inputs->set_devices({mic});
  ASSERT_TRUE(testkit::eventually([&] { return names_only() >= before + 2; }));
  const auto listed = h_.call("list_input_devices", R"({"refresh":false})");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_NE(listed->find("USB Mic"), std::string::npos) << *listed;
  // The command lists with the formats; the engine's devices task lists the names alone, on a
  // clock of its own, so its listings are not counted here.
  const auto counted = h_.fakes.inputs->calls_with_formats();
  EXPECT_TRUE(h_.call("list_input_devices", "{}"));
  EXPECT_EQ(h_.fakes.inputs->calls_with_formats(), counted) << "the recent list was answered";
  EXPECT_TRUE(h_.call("list_input_devices", R"({"refresh":true})"));
  EXPECT_EQ(h_.fakes.inputs->calls_with_formats(), counted + 1);
  EXPECT_TRUE(h_.call("list_input_devices", R"({"refresh":true})"));
  EXPECT_EQ(h_.fakes.inputs->calls_with_formats(), counted + 2);
}

TEST_F(FacadeCommands, TheModeStaysWhileOnAir) {
  ASSERT_TRUE(h_.call("save_profile", save_args(kProfile, "null")));
  ASSERT_EQ(h_.call("go_on_air"), "null");
  ASSERT_TRUE(h_.real().busy());
  h_.clear_lines();
  EXPECT_EQ(h_.call("set_mode", R"({"mode":"korvale"})"), std::unexpected(R"({"code":"on_air"})"));
  EXPECT_EQ(h_.lines(), Lines{"INFO mode: Korvale"});
  EXPECT_EQ(h_.real().snapshot().mode, api::Mode::Standalone);

  // Deleting is not refused on air.
  const auto profiles = h_.real().list_profiles();
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(h_.call("delete_profile", fmt::format(R"({{"id":"{}"}})", profiles[0].id)), "null");
  EXPECT_EQ(h_.call("local_stop"), "null");
  EXPECT_EQ(h_.lines(), (Lines{"INFO mode: Korvale", "WARN local stop requested from the window"}));
}

}  // namespace
}  // namespace korvale::app::commands
