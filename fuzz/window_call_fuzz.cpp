// Any text as a call the page posts (the envelope, then the arguments by the command's row:
// the named command's, or the row the first byte picks) and as the shell labels record: a call
// is read or refused with a text that never names a planted password, and labels read by the
// page's rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/commands/args.hpp"
#include "app/commands/table.hpp"
#include "app/shell/labels.hpp"
#include "core/json/json.hpp"
#include "fuzz/text_checks.hpp"

using namespace korvale;
using namespace korvale::app;

namespace {

// The seeds send this as the password of "login" and "save_profile".
constexpr std::string_view kPassword = "S3cr3tPw";

// An enum value that does not read is named by design ("unknown variant `x`"): the page put it
// where a word of the program's vocabulary belongs, never where a password goes.
std::string without_variant_names(std::string message) {
  constexpr std::string_view kVariant = "unknown variant `";
  for (auto at = message.find(kVariant); at != std::string::npos; at = message.find(kVariant)) {
    const auto end = message.find('`', at + kVariant.size());
    message.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  }
  return message;
}

void call(std::uint8_t row, std::string_view text) {
  const auto parsed = commands::parse_call(text);
  if (!parsed) {
    // A name that is not a command is named back ("Command {} not found" does the same).
    const auto doc = json::parse(text);
    const auto* name = doc && doc->is_object() ? doc->find("cmd") : nullptr;
    if (!(name && name->is_string() && fuzz::holds_any(name->string, {kPassword}))) {
      fuzz::expect_none_of(parsed.error(), {kPassword});
    }
    return;
  }
  fuzz::require(parsed->args.is_object());
  const auto table = commands::command_table();
  const commands::CommandSpec* named = commands::find_command(parsed->name);
  for (const auto* command : {named, &table[row % table.size()]}) {
    if (!command) continue;
    const auto args = commands::read_args(*command, parsed->args);
    if (!args) {
      fuzz::expect_none_of(without_variant_names(args.error()), {kPassword});
      fuzz::require(args.error().starts_with("invalid args `"));
    }
  }
}

void labels(std::string_view text) {
  const auto doc = json::parse(text);
  if (!doc) return;
  const auto read = read_labels(*doc);
  if (!read) {
    fuzz::expect_none_of(read.error().message, {kPassword});
    return;
  }
  fuzz::require(doc->is_object() || doc->is_array());
  if (!doc->is_array()) return;
  // The texts in field order; the ones the array leaves out keep their English default.
  const ShellLabels defaults;
  const std::string ShellLabels::*fields[] = {&ShellLabels::show,
                                              &ShellLabels::go_on_air,
                                              &ShellLabels::stop,
                                              &ShellLabels::quit,
                                              &ShellLabels::tooltip_on_air,
                                              &ShellLabels::tooltip_standby,
                                              &ShellLabels::tooltip_stopped,
                                              &ShellLabels::tooltip_logged_out,
                                              &ShellLabels::tooltip_connecting,
                                              &ShellLabels::tooltip_blocked,
                                              &ShellLabels::quit_confirm_title,
                                              &ShellLabels::quit_confirm_body,
                                              &ShellLabels::quit_confirm_ok,
                                              &ShellLabels::cancel,
                                              &ShellLabels::pick_file_title,
                                              &ShellLabels::text_files,
                                              &ShellLabels::all_files,
                                              &ShellLabels::page_stopped_title,
                                              &ShellLabels::page_crashed,
                                              &ShellLabels::page_out_of_memory,
                                              &ShellLabels::page_ended,
                                              &ShellLabels::try_again};
  fuzz::require(doc->array.size() <= std::size(fields));
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    const auto& expected = i < doc->array.size() ? doc->array[i].string : defaults.*fields[i];
    fuzz::require(*read.*fields[i] == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] == 0xff) {
    labels(text);
  } else {
    call(data[0], text);
  }
  return 0;
}
