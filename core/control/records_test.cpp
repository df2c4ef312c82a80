/*
 * Checks the JSON and log forms of the control records as plain text, with no files involved.
 * Requests and results are compared byte for byte when written and by value when read back. Two
 * further tables feed the readers unusual text: an empty optional as the wanted value means the
 * text must be refused, while a filled one must match the record exactly. Refusals are not told
 * apart, so the kind of read error is not checked here.
 */
#include "core/control/records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json/json.hpp"

namespace korvale::control {
namespace {

using api::CoreError;
using Code = CoreError::Code;
using Command = ControlCommand;

constexpr const char* kId = "0f8e5c52-7c1b-4d3e-9a57-2b6f1e0c4d11";

// Folds a read error into an empty optional, so one table can hold accepted and refused text side
// by side.
std::optional<ControlRequest> request(std::string_view text) {
  auto read = json::from_text<ControlRequest>(text);
  if (!read) return std::nullopt;
  return *read;
}

TEST(ControlRecords, ExactBytesReadBack) {
  const struct {
    Command command;
    std::string bytes;
  } commands[] = {
      {{Command::GoOnAir{}}, R"({"id":"ID","command":"go_on_air"})"},
      {{Command::LocalStop{}}, R"({"id":"ID","command":"local_stop"})"},
      {{Command::Logout{}}, R"({"id":"ID","command":"logout"})"},
      {{Command::SetChannel{"news"}}, R"({"id":"ID","command":{"set_channel":{"slug":"news"}}})"},
  };
  for (const auto& c : commands) {
    auto bytes = c.bytes;
    // The search is case-sensitive: it passes over the key "id" and finds the two capital letters
    // in its value.
    bytes.replace(bytes.find("ID"), 2, kId);
    const ControlRequest req{kId, c.command};
    EXPECT_EQ(json::to_text(req), bytes);
    EXPECT_EQ(request(bytes), req) << bytes;
  }

  // An absent error is written as null and not left out. In these rows, detail appears for the
  // storage error, which was given one, and not for not_logged_in.
  const struct {
    ControlResult result;
    std::string bytes;
  } results[] = {
      {{true, std::nullopt}, R"({"ok":true,"error":null})"},
      {{false, CoreError(Code::NotLoggedIn)}, R"({"ok":false,"error":{"code":"not_logged_in"}})"},
      {{false, CoreError(Code::Storage, "disk full")},
       R"({"ok":false,"error":{"code":"storage","detail":"disk full"}})"},
  };
  for (const auto& r : results) {
    EXPECT_EQ(json::to_text(r.result), r.bytes);
    EXPECT_EQ(json::from_text<ControlResult>(r.bytes), r.result) << r.bytes;
  }
}

TEST(ControlRecords, RequestReaderIsLenientOnlyWhereItShouldBe) {
  const ControlRequest logout{"1", {Command::Logout{}}};
  const ControlRequest news{"1", {Command::SetChannel{"news"}}};
  // Tolerated are a record as an array in field order, unknown keys, another key order,
  // surrounding blanks, and null for a command without data. Refused are a repeated known key,
  // trailing text, a byte order mark, missing fields and wrong types. An array needs exactly one
  // element per field, so for a request one or three fail where two pass.
  const struct {
    std::string text;
    std::optional<ControlRequest> want;
  } cases[] = {
      {R"({"id":"1","command":{"logout":null}})", logout},
      {R"(["1","logout"])", logout},
      {R"({"id":"1","command":{"set_channel":["news"]}})", news},
      {R"(["1",{"set_channel":{"slug":"news"}}])", news},
      {R"({"x":[{"id":"2"}],"command":"logout","id":"1"})", logout},
      {R"({"id":"1","command":{"set_channel":{"slug":"news","rank":1}}})", news},
      {" \r\n\t{\"id\":\"1\",\"command\":\"logout\"}\n", logout},
      {R"({"id":"","command":"logout"})", ControlRequest{"", {Command::Logout{}}}},
      // Unreadable:
      {"\xEF\xBB\xBF{\"id\":\"1\",\"command\":\"logout\"}", std::nullopt},
      {R"({"id":"1","command":"logout"} {})", std::nullopt},
      {"", std::nullopt},
      {R"({"id":"1","id":"1","command":"logout"})", std::nullopt},
      {R"({"id":"1","command":"logout","command":"logout"})", std::nullopt},
      {R"({"id":"1","command":{"set_channel":{"slug":"a","slug":"a"}}})", std::nullopt},
      {R"({"id":"1","command":"restart"})", std::nullopt},
      {R"({"id":"1","command":{"restart":null}})", std::nullopt},
      {R"({"id":"1","command":"GoOnAir"})", std::nullopt},
      {R"({"id":"1","command":"set_channel"})", std::nullopt},
      {R"({"id":"1","command":{"set_channel":null}})", std::nullopt},
      {R"({"id":"1","command":{"set_channel":{}}})", std::nullopt},
      {R"({"id":"1","command":{"set_channel":{"slug":7}}})", std::nullopt},
      {R"({"id":"1","command":{"logout":{}}})", std::nullopt},
      {R"({"id":"1","command":{"logout":null,"local_stop":null}})", std::nullopt},
      {R"({"id":"1","command":{}})", std::nullopt},
      {R"({"id":"1","command":["logout"]})", std::nullopt},
      {R"({"id":"1","command":null})", std::nullopt},
      {R"({"id":1,"command":"logout"})", std::nullopt},
      {R"({"command":"logout"})", std::nullopt},
      {R"({"id":"1"})", std::nullopt},
      {R"(["1"])", std::nullopt},
      {R"(["1","logout",null])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(request(c.text), c.want) << c.text;
}

TEST(ControlRecords, ResultNeedsOkAndMayLeaveTheErrorOut) {
  // A missing error reads like null, but ok must be there. The reader also takes ok false without
  // an error, though the engine does not write that. on_air reads from its code alone, while
  // storage needs its detail too.
  const struct {
    std::string text;
    std::optional<ControlResult> want;
  } cases[] = {
      {R"({"ok":true})", ControlResult{true, std::nullopt}},
      {"[true,null]", ControlResult{true, std::nullopt}},
      {R"([false,{"code":"on_air"}])", ControlResult{false, CoreError(Code::OnAir)}},
      {R"({"error":null,"ok":false,"note":"x"})", ControlResult{false, std::nullopt}},
      {R"({"error":null})", std::nullopt},
      {R"({"ok":"true"})", std::nullopt},
      {R"({"ok":true,"ok":true})", std::nullopt},
      {R"({"ok":false,"error":{"code":"storage"}})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = json::from_text<ControlResult>(c.text);
    // Turned into an optional so that it compares with want.
    EXPECT_EQ(read ? std::optional(*read) : std::nullopt, c.want) << c.text;
  }
}

TEST(ControlRecords, LogForms) {
  EXPECT_EQ(log_form({Command::GoOnAir{}}), "GoOnAir");
  EXPECT_EQ(log_form({Command::LocalStop{}}), "LocalStop");
  EXPECT_EQ(log_form({Command::Logout{}}), "Logout");
  EXPECT_EQ(log_form({Command::SetChannel{"news"}}), R"(SetChannel { slug: "news" })");
  // The slug holds a quote, a backslash and a real newline; the raw string expects each as two
  // characters, a backslash followed by a quote, a backslash or the letter n.
  EXPECT_EQ(log_form({Command::SetChannel{"a\"b\\c\nd"}}), R"(SetChannel { slug: "a\"b\\c\nd" })");
}

}  // namespace
}  // namespace korvale::control
