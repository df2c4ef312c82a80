#pragma once
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/json.hpp"

namespace korvale::app {

// The texts that the system draws for the shell (tray, quit dialog, file picker, the window's
// message in place of its page), in the page's language. A plain value: copied out of the Shell
// under its lock, replaced only as a whole.
struct ShellLabels {
  std::string show = "Show";
  std::string go_on_air = "Go on air";
  std::string stop = "Stop";
  std::string quit = "Quit";
  std::string tooltip_on_air = "On air";
  std::string tooltip_standby = "Standby";
  std::string tooltip_stopped = "Stopped locally";
  std::string tooltip_logged_out = "Not logged in";
  std::string tooltip_connecting = "On air, connecting";
  std::string tooltip_blocked = "On air, can't broadcast";
  std::string quit_confirm_title = "Quit while on air?";
  std::string quit_confirm_body =
      "This computer is on air. Quitting stops the broadcast from this computer until the app "
      "starts again.";
  std::string quit_confirm_ok = "Quit and stop broadcasting";
  std::string cancel = "Cancel";
  std::string pick_file_title = "Choose the now-playing file";
  std::string text_files = "Text files";
  std::string all_files = "All files";
  // The window's own message when its page keeps ending.
  std::string page_stopped_title = "The window stopped working";
  std::string page_crashed =
      "Its page crashed several times in a row. The broadcast is not affected.";
  std::string page_out_of_memory =
      "Its page ran out of memory several times in a row. The broadcast is not affected.";
  std::string page_ended =
      "Its page was closed several times in a row. The broadcast is not affected.";
  std::string try_again = "Try again";

  bool operator==(const ShellLabels&) const = default;

  static constexpr std::string_view kJsonName = "ShellLabels";
  static auto json_fields();
};

// From the page's argument: an object (absent keys take the English default, other keys are
// ignored) or an array of at most 22 texts in field order. Any error rejects the whole record.
json::Result<ShellLabels> read_labels(const json::Value& value);

inline auto ShellLabels::json_fields() {
  using L = ShellLabels;
  constexpr auto keep = json::Missing::keep_default;
  return std::tuple{json::field("show", &L::show, keep),
                    json::field("goOnAir", &L::go_on_air, keep),
                    json::field("stop", &L::stop, keep),
                    json::field("quit", &L::quit, keep),
                    json::field("tooltipOnAir", &L::tooltip_on_air, keep),
                    json::field("tooltipStandby", &L::tooltip_standby, keep),
                    json::field("tooltipStopped", &L::tooltip_stopped, keep),
                    json::field("tooltipLoggedOut", &L::tooltip_logged_out, keep),
                    json::field("tooltipConnecting", &L::tooltip_connecting, keep),
                    json::field("tooltipBlocked", &L::tooltip_blocked, keep),
                    json::field("quitConfirmTitle", &L::quit_confirm_title, keep),
                    json::field("quitConfirmBody", &L::quit_confirm_body, keep),
                    json::field("quitConfirmOk", &L::quit_confirm_ok, keep),
                    json::field("cancel", &L::cancel, keep),
                    json::field("pickFileTitle", &L::pick_file_title, keep),
                    json::field("textFiles", &L::text_files, keep),
                    json::field("allFiles", &L::all_files, keep),
                    json::field("pageStoppedTitle", &L::page_stopped_title, keep),
                    json::field("pageCrashed", &L::page_crashed, keep),
                    json::field("pageOutOfMemory", &L::page_out_of_memory, keep),
                    json::field("pageEnded", &L::page_ended, keep),
                    json::field("tryAgain", &L::try_again, keep)};
}

}  // namespace korvale::app
