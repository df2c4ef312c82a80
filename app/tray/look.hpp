#pragma once
#include <string>

#include "app/shell/labels.hpp"
#include "core/api/snapshot.hpp"

namespace korvale::app::tray {

// What the tray shows for one snapshot. Two equal looks need no call to the platform.
struct Look {
  std::string tooltip;
  std::string toggle_text;
  bool on_air = false;
  bool toggle_enabled = false;

  bool operator==(const Look&) const = default;
};

// The tooltip before the first snapshot, with the labels of the moment.
std::string creation_tooltip(const ShellLabels& labels);

// The look of a snapshot in the labels' language. Pure; any thread.
Look look_of(const api::Snapshot& snapshot, const ShellLabels& labels);

}  // namespace korvale::app::tray
