/*
 * Holds the constant table that says, for each command, where its body runs, whether engine access
 * is applied before it and which arguments it takes, and looks commands up by name. The rows refer
 * to the argument lists by span, so the lists are defined first. A lookup turns away names of
 * impossible length and then scans the rows, giving a pointer into the constant array or null.
 * Nothing here changes at run time, so any thread may keep such a pointer.
 */
#include "app/commands/table.hpp"

#include <algorithm>
#include <array>

namespace korvale::app::commands {
namespace {

using enum ArgKind;
using enum Runs;
using enum Access;

// These arrays live as long as the program, which keeps the spans in kCommands valid. Their order
// is the reading order, and the keys must match the JSON keys letter for letter.
constexpr ArgSpec kLogin[] = {{"username", text}, {"password", text}, {"radio", optional_text}};
constexpr ArgSpec kGain[] = {{"gainDb", number}};
constexpr ArgSpec kLoudness[] = {{"enabled", boolean}, {"targetLufs", number}};
constexpr ArgSpec kDevice[] = {{"device", optional_text}};
constexpr ArgSpec kSlug[] = {{"slug", text}};
constexpr ArgSpec kRefresh[] = {{"refresh", optional_boolean}};
constexpr ArgSpec kTitle[] = {{"title", optional_text}};
constexpr ArgSpec kPath[] = {{"path", optional_text}};
constexpr ArgSpec kEnabled[] = {{"enabled", boolean}};
constexpr ArgSpec kLabels[] = {{"labels", labels}};
constexpr ArgSpec kUrl[] = {{"url", text}};
constexpr ArgSpec kConsent[] = {{"consent", boolean}};
constexpr ArgSpec kUiLog[] = {{"level", text}, {"message", text}};
constexpr ArgSpec kMode[] = {{"mode", mode}};
constexpr ArgSpec kProfile[] = {{"profile", profile}, {"password", optional_text}};
constexpr ArgSpec kId[] = {{"id", text}};

// The count is written out. A row too many does not compile, but a row too few does: it leaves an
// empty last entry, which command_table would still hand out.
constexpr std::array<CommandSpec, 35> kCommands{{
    {"get_snapshot", inline_body, engine, {}},
    {"login", task, engine, kLogin},
    {"logout", task, engine, {}},
    {"go_on_air", task, engine, {}},
    {"local_stop", inline_body, engine, {}},
    {"set_gain_db", task, engine, kGain},
    {"set_loudness", inline_body, engine, kLoudness},
    {"set_input_device", task, engine, kDevice},
    {"set_channel", task, engine, kSlug},
    {"list_input_devices", task_with_blocking_part, engine, kRefresh},
    {"set_manual_title", inline_body, engine, kTitle},
    // Logs its request before engine access.
    {"set_nowplaying_file", inline_body, body, kPath},
    {"pick_nowplaying_file", task_with_blocking_part, none, {}},
    {"get_autostart", inline_body, none, {}},
    {"set_autostart", inline_body, none, kEnabled},
    {"get_app_info", inline_body, none, {}},
    {"set_shell_labels", task, none, kLabels},
    {"quit_app", inline_body, none, {}},
    {"check_update", task, none, {}},
    // Its checks of the engine's state come after engine access, in its body.
    {"install_update", task, engine, {}},
    {"get_release_notice", inline_body, none, {}},
    {"check_release", task, none, {}},
    {"open_release_page", inline_body, none, kUrl},
    {"usage_stats_status", inline_body, none, {}},
    {"set_usage_stats", inline_body, none, kConsent},
    {"ui_log", inline_body, none, kUiLog},
    // The link commands answer by the link's own rule (its cell), not the engine's.
    {"cloud_status", inline_body, none, {}},
    {"cloud_link_start", task, none, {}},
    {"cloud_link_cancel", task, none, {}},
    {"cloud_unlink", task, none, {}},
    {"set_mode", inline_body, engine, kMode},
    {"list_profiles", inline_body, engine, {}},
    {"save_profile", task_with_blocking_part, engine, kProfile},
    {"delete_profile", task_with_blocking_part, engine, kId},
    {"test_connection", task, engine, kProfile},
}};

// The lengths of the shortest and longest names in the table, "login" with 5 letters and
// "pick_nowplaying_file" with 20. A new name outside this range must widen it, or find_command
// returns null for a command that is in the table.
constexpr std::size_t kShortest = 5;
constexpr std::size_t kLongest = 20;

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
  if (name.size() < kShortest || name.size() > kLongest) return nullptr;
  // The first row with the name wins, so a second row of the same name would never be reached.
  const auto it = std::ranges::find(kCommands, name, &CommandSpec::name);
  return it == kCommands.end() ? nullptr : &*it;
}

}  // namespace korvale::app::commands
