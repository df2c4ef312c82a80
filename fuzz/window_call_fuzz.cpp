// Any text as a call the page posts (the envelope, then the arguments by the command's row:
// the named command's, or the row the first byte picks) and as the shell labels record: a call
// is read or refused with a text that never names a planted password and that, but for the
// parts it quotes by design, stays within the length of the program's own wording; labels read
// by the page's rules.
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

// A refusal's own wording: its longest fixed text ("invalid args `profile` for command
// `test_connection`: ...", a reader's reason naming what it expected) with a line and a column.
// No reply caps the parts quoted from the page; only they may be longer.
constexpr std::size_t kMaxWordingBytes = 256;

// An enum value that does not read is named by design ("unknown variant `x`, expected ..."): the
// page put it where a word of the program's vocabulary belongs, never where a password goes. The
// value may hold backquotes itself: it ends where the reader's own words begin, at the last "`,
// expected " (or "`, there are no variants"); a refusal names one value.
std::string without_variant_name(std::string message) {
  constexpr std::string_view kVariant = "unknown variant `";
  const auto at = message.find(kVariant);
  if (at == std::string::npos) return message;
  auto end = message.rfind("`, expected ");
  if (end == std::string::npos) end = message.rfind("`, there are no variants");
  fuzz::require(end != std::string::npos && end >= at + kVariant.size());
  message.erase(at, end + 1 - at);
  return message;
}

// The text with the command name as sent taken out once, where a refusal names it by design.
std::string without_name(std::string message, std::string_view name) {
  if (const auto at = name.empty() ? std::string::npos : message.find(name);
      at != std::string::npos) {
    message.erase(at, name.size());
  }
  return message;
}

void call(std::uint8_t row, std::string_view text) {
  const auto parsed = commands::parse_call(text);
  if (!parsed) {
    // A name that is not a command is named back ("Command {} not found" does the same).
    const auto doc = json::parse(text);
    const auto* name = doc && doc->is_object() ? doc->find("cmd") : nullptr;
    const bool named = name && name->is_string();
    if (!(named && fuzz::holds_any(name->string, {kPassword}))) {
      fuzz::expect_none_of(parsed.error(), {kPassword});
    }
    fuzz::require(without_name(parsed.error(), named ? name->string : "").size() <=
                  kMaxWordingBytes);
    return;
  }
  fuzz::require(parsed->args.is_object());
  const auto table = commands::command_table();
  const commands::CommandSpec* named = commands::find_command(parsed->name);
  for (const auto* command : {named, &table[row % table.size()]}) {
    if (!command) continue;
    const auto args = commands::read_args(*command, parsed->args);
    if (!args) {
      const std::string wording = without_variant_name(args.error());
      fuzz::expect_none_of(wording, {kPassword});
      fuzz::require(args.error().starts_with("invalid args `"));
      fuzz::require(wording.size() <= kMaxWordingBytes);
    }
  }
}

void labels(std::string_view text) {
  const auto doc = json::parse(text);
  if (!doc) return;
  const auto read = read_labels(*doc);
  if (!read) {
    fuzz::expect_none_of(read.error().message, {kPassword});
    fuzz::require(read.error().message.size() <= kMaxWordingBytes);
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
