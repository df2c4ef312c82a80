// Writes the window commands and the JSON keys of the records the page reads, as the program
// itself has them:
//   korvale_protocol_dump OUTPUT.json
// {"commands": [{"name", "runs", "args": [{"key", "kind"}]}], "records": {"Name": [keys]}}.
// A record's keys are those its own JSON writer gives a sample value (the union over several
// samples where keys depend on the value), so they cannot drift from the writer.
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "app/base/command_error.hpp"
#include "app/commands/app_info.hpp"
#include "app/commands/table.hpp"
#include "app/release/notice.hpp"
#include "app/shell/labels.hpp"
#include "app/updater/update_info.hpp"
#include "app/usage/usage.hpp"
#include "cloud/cloud_status.hpp"
#include "core/api/backend_status.hpp"
#include "core/api/channel_ref.hpp"
#include "core/api/connection_check.hpp"
#include "core/api/core_error.hpp"
#include "core/api/input_device.hpp"
#include "core/api/input_status.hpp"
#include "core/api/levels.hpp"
#include "core/api/login_outcome.hpp"
#include "core/api/loudness.hpp"
#include "core/api/radio_ref.hpp"
#include "core/api/server_profile.hpp"
#include "core/api/sink_status.hpp"
#include "core/api/snapshot.hpp"
#include "core/api/stream_info.hpp"
#include "core/api/target_info.hpp"
#include "core/api/title_status.hpp"
#include "core/api/transition.hpp"
#include "core/api/warning.hpp"
#include "core/json/json.hpp"

namespace korvale {
namespace {

using app::commands::ArgKind;
using app::commands::Runs;

// The switch has no default case, so a compiler with switch warnings on can point out an
// enumerator that was added to ArgKind but not here. Each name goes into the JSON as an argument's
// "kind", so changing a string changes the output format.
std::string_view kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::text:
      return "text";
    case ArgKind::optional_text:
      return "optional_text";
    case ArgKind::boolean:
      return "boolean";
    case ArgKind::optional_boolean:
      return "optional_boolean";
    case ArgKind::number:
      return "number";
    case ArgKind::mode:
      return "mode";
    case ArgKind::profile:
      return "profile";
    case ArgKind::labels:
      return "labels";
  }
  // Reached only by a value outside the cases above. The dump still succeeds then and carries "?"
  // as the name.
  return "?";
}

std::string_view runs_name(Runs runs) {
  switch (runs) {
    case Runs::inline_body:
      return "inline_body";
    case Runs::task:
      return "task";
    case Runs::task_with_blocking_part:
      return "task_with_blocking_part";
  }
  return "?";
}

// Writes a key and its value, so the caller must already have an object open on the writer.
// Commands and arguments keep the order of the table, and a command without arguments still gets
// an empty "args" array.
void write_commands(json::Writer& w) {
  w.key("commands");
  w.begin_array();
  for (const auto& command : app::commands::command_table()) {
    w.begin_object();
    w.key("name");
    w.string(command.name);
    w.key("runs");
    w.string(runs_name(command.runs));
    w.key("args");
    w.begin_array();
    for (const auto& arg : command.args) {
      w.begin_object();
      w.key("key");
      w.string(arg.key);
      w.key("kind");
      w.string(kind_name(arg.kind));
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
}

// The keys the record's writer gives the samples, in byte order.
template <class... T>
void write_record(json::Writer& w, std::string_view name, const T&... samples) {
  // The set merges the samples' keys, so a key that two samples share appears once, and the order
  // does not depend on the writer's own or on the order of the samples.
  std::set<std::string> keys;
  const auto add = [&](const auto& sample) {
    // Only the top level of the sample is walked: a nested object contributes its own key here,
    // not the keys inside it.
    for (const auto& [key, value] : json::to_value(sample).object) keys.insert(key);
  };
  (add(samples), ...);
  w.key(name);
  w.begin_array();
  for (const auto& key : keys) w.string(key);
  w.end_array();
}

// The record names are plain strings, not derived from the types, so renaming a type leaves the
// output as it was. Most samples are value-initialised, which is enough where the writer gives the
// same keys for every value; a record whose keys vary needs a sample for each variant.
void write_records(json::Writer& w) {
  using api::CoreError;
  using api::LoginOutcome;
  using cloud::CloudError;
  w.key("records");
  w.begin_object();
  write_record(w, "Snapshot", api::Snapshot{});
  write_record(w, "RadioRef", api::RadioRef{});
  write_record(w, "ChannelRef", api::ChannelRef{});
  write_record(w, "BackendStatus", api::BackendStatus{});
  write_record(w, "TransitionStatus", api::TransitionStatus{});
  write_record(w, "InputStatus", api::InputStatus{});
  write_record(w, "SinkStatus", api::SinkStatus{});
  write_record(w, "StreamInfo", api::StreamInfo{});
  write_record(w, "TargetInfo", api::TargetInfo{});
  write_record(w, "TitleStatus", api::TitleStatus{});
  write_record(w, "Warning", api::Warning{});
  write_record(w, "LoudnessStatus", api::LoudnessStatus{});
  write_record(w, "ServerProfile", api::ServerProfile{});
  // A plain code has no detail; a text-carrying one has.
  write_record(w, "CoreError", CoreError(CoreError::Code::NotLoggedIn),
               CoreError(CoreError::Code::Other, "detail"));
  write_record(w, "Levels", api::Levels{});
  write_record(w, "InputDeviceInfo", api::InputDeviceInfo{});
  // The two outcomes are written as separate records, not as two samples of one, so the keys of
  // each alternative stay apart instead of being merged.
  write_record(w, "LoginOutcome.loggedIn", LoginOutcome{LoginOutcome::LoggedIn{}});
  write_record(w, "LoginOutcome.chooseRadio", LoginOutcome{LoginOutcome::ChooseRadio{}});
  write_record(w, "ConnectionTest", api::ConnectionTest{});
  write_record(w, "CloudError", CloudError(CloudError::Code::LinkDenied),
               CloudError(CloudError::Code::Storage, "detail"));
  write_record(w, "CloudStatus", cloud::CloudStatus{});
  // Every failed command's answer; a detail only where the error has one.
  write_record(w, "CommandError", app::CommandError("other", std::nullopt),
               app::shell_error("storage", "detail"));
  write_record(w, "AppInfo", app::commands::AppInfo{});
  write_record(w, "ShellLabels", app::ShellLabels{});
  write_record(w, "ReleaseNotice", app::release_check::ReleaseNotice{});
  write_record(w, "UpdateInfo", app::updater::UpdateInfo{});
  write_record(w, "UsageStatus", app::usage::UsageStatus{});
  w.end_object();
}

}  // namespace
}  // namespace korvale

// Exits with 0 when the file is written, 1 when it cannot be written and 2 on wrong usage.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
    return 2;
  }
  // The root object has to be open before the two calls below, since each adds one key to it:
  // "commands" first, then "records".
  korvale::json::TextWriter w(korvale::json::Layout::pretty);
  w.begin_object();
  korvale::write_commands(w);
  korvale::write_records(w);
  w.end_object();
  // The file is opened, and an old one emptied, only after the whole document has been built in
  // memory. Binary mode keeps line ends the same on every platform.
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << w.take() << '\n';
  // Closing flushes the buffered text, so a write that fails only at that point still shows in the
  // check below. A failed open ends up there too, because output to a failed stream does nothing
  // and leaves the error set.
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
