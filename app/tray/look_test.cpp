/*
 * Checks the mapping from snapshots to looks, first as a table of states and then with translated
 * labels. A row names only the fields that differ from a logged-in standby, and the whole look is
 * compared.
 */
#include "app/tray/look.hpp"

#include <gtest/gtest.h>

namespace korvale::app::tray {
namespace {

using api::Mode;
using api::Role;

// The last three flags stand for optional snapshot fields, which snapshot_of fills only when they
// are set.
struct State {
  bool logged_in = true;
  std::optional<Mode> mode = Mode::Korvale;
  Role role = Role::Standby;
  bool local_stop = false;
  bool sending = false;
  bool not_sending = false;
  bool blocked = false;
  bool radio = false;
};

api::Snapshot snapshot_of(const State& s) {
  api::Snapshot snap;
  snap.logged_in = s.logged_in;
  snap.mode = s.mode;
  snap.role = s.role;
  snap.local_stop = s.local_stop;
  snap.sending = s.sending;
  // Which blocker is used makes no difference to the look, as look_of only asks whether one is
  // present.
  if (s.not_sending) snap.not_sending_reason = api::Blocker::NoStreams;
  if (s.blocked) snap.go_on_air_blocker = api::Blocker::NoConfig;
  if (s.radio) snap.radio = api::RadioRef{"radio-7", "Ràdio Set"};
  return snap;
}

TEST(TrayLook, Table) {
  struct Case {
    std::string_view name;
    State state;
    Look look;
  };
  const std::string p = "Korvale Dudezodazoz \u00b7 ";
  // Each look lists the tooltip, the toggle text, on_air and toggle_enabled. Where a row is on
  // air, sending and blocked at once, the blocker decides the tooltip, but the role keeps the
  // toggle enabled.
  const Case cases[] = {
      {"cloud, logged out, radio known",
       {.logged_in = false, .radio = true},
       {p + "Not logged in \u00b7 Ràdio Set", "Go on air", false, true}},
      {"no mode yet, logged out, no radio",
       {.logged_in = false, .mode = std::nullopt},
       {p + "Not logged in", "Go on air", false, true}},
      {"standalone logged out: the state rows, never the radio",
       {.logged_in = false, .mode = Mode::Standalone, .radio = true},
       {p + "Standby", "Go on air", false, true}},
      {"standalone on air sending",
       {.logged_in = false,
        .mode = Mode::Standalone,
        .role = Role::OnAir,
        .sending = true,
        .radio = true},
       {p + "On air", "Stop", true, true}},
      {"stopped locally",
       {.local_stop = true, .radio = true},
       {p + "Stopped locally \u00b7 Ràdio Set", "Go on air", false, true}},
      {"standby with a blocker: toggle off",
       {.blocked = true},
       {p + "Standby", "Go on air", false, false}},
      {"on air, blocked while sending",
       {.role = Role::OnAir, .sending = true, .not_sending = true, .blocked = true},
       {p + "On air, can't broadcast", "Stop", true, true}},
      {"on air sending",
       {.role = Role::OnAir, .sending = true, .radio = true},
       {p + "On air \u00b7 Ràdio Set", "Stop", true, true}},
      {"on air connecting", {.role = Role::OnAir}, {p + "On air, connecting", "Stop", true, true}},
      {"logged out wins over on air",
       {.logged_in = false, .role = Role::OnAir},
       {p + "Not logged in", "Stop", true, true}},
  };
  for (const auto& c : cases) {
    // The row's name is printed on a mismatch, and the remaining rows still run.
    EXPECT_EQ(look_of(snapshot_of(c.state), ShellLabels{}), c.look) << c.name;
  }
}

TEST(TrayLook, SpeaksTheLabelsLanguage) {
  ShellLabels catalan;
  catalan.tooltip_standby = "En espera";
  catalan.go_on_air = "Emet";
  catalan.tooltip_logged_out = "Sense sessió";
  // An empty State is a logged-in standby without a radio, so the look takes just the translated
  // standby and go-on-air labels. The logged-out label shows up only in the creation tooltip.
  const Look look = look_of(snapshot_of({}), catalan);
  EXPECT_EQ(look.tooltip, "Korvale Dudezodazoz \u00b7 En espera");
  EXPECT_EQ(look.toggle_text, "Emet");
  EXPECT_EQ(creation_tooltip(catalan), "Korvale Dudezodazoz \u00b7 Sense sessió");
}

}  // namespace
}  // namespace korvale::app::tray
