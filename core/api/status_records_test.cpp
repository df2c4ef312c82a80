/*
 * Checks the JSON reading and writing of the small records that the larger state is built from.
 * Most tests are tables: each text goes through one helper that reads it and writes it back, so a
 * row shows both whether the text is accepted and how it is normalised. The login outcome is only
 * written here, and its exact text is compared.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/api/backend_status.hpp"
#include "core/api/channel_ref.hpp"
#include "core/api/login_outcome.hpp"
#include "core/api/radio_ref.hpp"
#include "core/api/transition.hpp"
#include "core/api/warning.hpp"
#include "core/json/json.hpp"

namespace korvale::api {
namespace {

// Reads `text` as a T and writes it back compact: the written text, or "fails".
template <class T>
std::string read_and_write(const std::string& text) {
  // "fails" can't be mistaken for a result, since these records are written as objects that begin
  // with a brace.
  const auto read = json::from_text<T>(text);
  return read ? json::to_text(*read) : "fails";
}

TEST(RecordJsonTest, RadioAndChannel) {
  struct Case {
    std::string text;
    std::string radio, channel;
  };
  // Each text is read as both types, which differ in the name of their required key. An object
  // therefore suits one of them at most, while an array such as ["x"] carries no keys and suits
  // both. The name may be missing and is then written as empty.
  const std::vector<Case> cases = {
      {R"({"codename":"x"})", R"({"codename":"x","name":""})", "fails"},
      {R"(["x"])", R"({"codename":"x","name":""})", R"({"slug":"x","name":""})"},
      {R"(["x","X"])", R"({"codename":"x","name":"X"})", R"({"slug":"x","name":"X"})"},
      {R"({"slug":"s","name":"Main"})", "fails", R"({"slug":"s","name":"Main"})"},
      {R"({"name":"x"})", "fails", "fails"},
      {"[]", "fails", "fails"},
      {R"(["a","b","c"])", "fails", "fails"},
      {R"({"codename":null})", "fails", "fails"},
      {R"({"slug":"a","slug":"a"})", "fails", "fails"},
      {R"({"x":{"y":[1,{"z":[]}]},"codename":"c","name":"N"})", R"({"codename":"c","name":"N"})",
       "fails"},
      {R"("x")", "fails", "fails"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_and_write<RadioRef>(c.text), c.radio) << c.text;
    EXPECT_EQ(read_and_write<ChannelRef>(c.text), c.channel) << c.text;
  }
}

TEST(RecordJsonTest, BackendStatus) {
  // What the record writes when nothing was given; "{}", "[]" and an explicit null for an optional
  // field all lead to it.
  const std::string defaults =
      R"({"url":"","reachable":false,"lastOk":null,"unreachableSince":null,)"
      R"("lastError":null,"revoked":false})";
  struct Case {
    std::string text;
    std::string written;
  };
  // Rows may stop early or give keys in another order; the written text is always complete and in
  // declaration order, for the nested error too. The last row has seven values for six fields and
  // fails.
  const std::vector<Case> cases = {
      {"{}", defaults},
      {"[]", defaults},
      {R"({"lastOk":null})", defaults},
      {R"(["https://a",true,"2024-05-01T10:00:00Z"])",
       R"({"url":"https://a","reachable":true,"lastOk":"2024-05-01T10:00:00Z",)"
       R"("unreachableSince":null,"lastError":null,"revoked":false})"},
      {R"({"revoked":true,"lastError":{"detail":"refused","code":"backend_unreachable"}})",
       R"({"url":"","reachable":false,"lastOk":null,"unreachableSince":null,)"
       R"("lastError":{"code":"backend_unreachable","detail":"refused"},"revoked":true})"},
      // A bad error inside fails the whole record.
      {R"({"lastError":{"code":"storage"}})", "fails"},
      {R"({"reachable":null})", "fails"},
      {R"({"url":null})", "fails"},
      {R"({"revoked":false,"revoked":false})", "fails"},
      {R"(["",false,null,null,null,false,1])", "fails"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_and_write<BackendStatus>(c.text), c.written) << c.text;
  }
}

TEST(RecordJsonTest, TransitionStatus) {
  struct Case {
    std::string text;
    std::string written;
  };
  // An unfamiliar word is tolerated: "Requested" with a capital becomes "unknown" and "Take"
  // becomes "other", so a new word doesn't fail the record. A wrong type, a null state or a fourth
  // array value still does.
  const std::vector<Case> cases = {
      {"{}", R"({"id":"","state":"unknown","yourPart":null})"},
      {R"(["t1","released"])", R"({"id":"t1","state":"released","yourPart":null})"},
      {R"({"yourPart":"Take","state":"Requested","id":"t2","extra":[{}]})",
       R"({"id":"t2","state":"unknown","yourPart":"other"})"},
      {R"({"id":"t3","state":"requested","yourPart":"take"})",
       R"({"id":"t3","state":"requested","yourPart":"take"})"},
      {R"(["t1","released","take","x"])", "fails"},
      {R"({"state":"failed","state":"failed"})", "fails"},
      {R"({"id":5})", "fails"},
      {R"({"state":null})", "fails"},
      {R"({"yourPart":2})", "fails"},
      {"null", "fails"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_and_write<TransitionStatus>(c.text), c.written) << c.text;
  }
  // The column is 34, the closing quote of the second "failed" in a text of 35 characters, so the
  // position reported lies after the repeated value and not at its key.
  EXPECT_EQ(
      json::from_text<TransitionStatus>(R"({"state":"failed","state":"failed"})").error().message,
      "duplicate field `state` at line 1 column 34");
}

TEST(RecordJsonTest, Warning) {
  struct Case {
    std::string text;
    std::string written;
  };
  // Both fields are required and have no default, so one alone fails in either form, and so does
  // null.
  const std::vector<Case> cases = {
      {R"({"detail":"in a file","code":"secrets_file"})",
       R"({"code":"secrets_file","detail":"in a file"})"},
      {R"(["secrets_file","in a file"])", R"({"code":"secrets_file","detail":"in a file"})"},
      {R"(["secrets_file"])", "fails"},
      {R"(["secrets_file","a","b"])", "fails"},
      {R"({"code":"secrets_file"})", "fails"},
      {R"({"detail":"x"})", "fails"},
      {R"({"code":"secrets_file","detail":null})", "fails"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_and_write<Warning>(c.text), c.written) << c.text;
  // With both keys missing, the first declared one is named; column 2 is the closing brace.
  EXPECT_EQ(json::from_text<Warning>("{}").error().message,
            "missing field `code` at line 1 column 2");
}

TEST(LoginOutcomeTest, GoldenTexts) {
  // The kind comes first, followed by the fields of that outcome. Accented letters are written as
  // they are, while quotes, the tab and the backslash are escaped: dev\42 becomes dev\\42.
  const LoginOutcome logged_in{
      LoginOutcome::LoggedIn{RadioRef{"ràdio-1", "Ràdio \"Una\"\t"}, "dev\\42"}};
  EXPECT_EQ(json::to_text(logged_in),
            R"({"kind":"loggedIn","radio":{"codename":"ràdio-1","name":"Ràdio \"Una\"\t"},)"
            R"("deviceId":"dev\\42"})");

  // An empty choice still writes its list as [], so the key is present either way.
  EXPECT_EQ(json::to_text(LoginOutcome{LoginOutcome::ChooseRadio{}}),
            R"({"kind":"chooseRadio","radios":[]})");
  // The radios keep the order given, b before a, and an empty name is written out.
  const LoginOutcome choose{LoginOutcome::ChooseRadio{{RadioRef{"b", "B"}, RadioRef{"a", ""}}}};
  EXPECT_EQ(json::to_text(choose), R"({"kind":"chooseRadio","radios":[{"codename":"b","name":"B"},)"
                                   R"({"codename":"a","name":""}]})");
}

}  // namespace
}  // namespace korvale::api
