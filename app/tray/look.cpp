/*
 * Turns a snapshot and the current labels into the tooltip, icon state and toggle entry of the
 * tray. It keeps no state, so equal input gives equal looks.
 */
#include "app/tray/look.hpp"

#include <fmt/format.h>

namespace korvale::app::tray {
namespace {

constexpr std::string_view kProduct = "Korvale Dudezodazoz";

// The order of the tests is the precedence: logged out hides the role, and a blocker hides
// sending. The result refers into labels, which must outlive it.
const std::string& state_label(const api::Snapshot& s, const ShellLabels& labels) {
  const bool standalone = s.mode == api::Mode::Standalone;
  if (!s.logged_in && !standalone) return labels.tooltip_logged_out;
  if (s.role == api::Role::Standby) {
    return s.local_stop ? labels.tooltip_stopped : labels.tooltip_standby;
  }
  if (s.not_sending_reason) return labels.tooltip_blocked;
  return s.sending ? labels.tooltip_on_air : labels.tooltip_connecting;
}

}  // namespace

std::string creation_tooltip(const ShellLabels& labels) {
  return fmt::format("{} \u00b7 {}", kProduct, labels.tooltip_logged_out);
}

Look look_of(const api::Snapshot& s, const ShellLabels& labels) {
  Look look;
  const std::string& label = state_label(s, labels);
  if (s.mode == api::Mode::Standalone || !s.radio) {
    look.tooltip = fmt::format("{} \u00b7 {}", kProduct, label);
  } else {
    look.tooltip = fmt::format("{} \u00b7 {} \u00b7 {}", kProduct, label, s.radio->name);
  }
  look.on_air = s.role == api::Role::OnAir;
  look.toggle_text = look.on_air ? labels.stop : labels.go_on_air;
  // A blocker only bars going on air; stopping stays possible.
  look.toggle_enabled = look.on_air || !s.go_on_air_blocker;
  return look;
}

}  // namespace korvale::app::tray
