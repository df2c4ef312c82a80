/*
 * Checks how labels are read from JSON text, through the parser and read_labels together. One
 * table holds accepted objects and arrays with the texts expected in chosen fields; the other
 * holds rejected input with a part of the error message.
 */
#include "app/shell/labels.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvale::app {
namespace {

// A parse error comes back the same way as a read error, so the rejection table need not tell
// which step refused the text.
json::Result<ShellLabels> read_text(const std::string& text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return read_labels(*value);
}

// Each text names its own position, which shows the field it landed in: array_of(2) gives
// ["t0","t1"].
std::string array_of(int n) {
  std::string text = "[";
  for (int i = 0; i < n; ++i) text += fmt::format("{}\"t{}\"", i ? "," : "", i);
  return text + "]";
}

TEST(ShellLabels, ReadsObjectsAndArraysOverTheDefaults) {
  const ShellLabels defaults;
  struct Case {
    std::string json;
    std::string show, go_on_air, all_files;
  };
  // Seventeen elements end exactly at all_files (index 16), so try_again keeps its default; 22
  // fill every field, up to t21.
  const Case cases[] = {
      {R"({"show":"Mostra"})", "Mostra", defaults.go_on_air, defaults.all_files},
      {R"({"show":"Mostra","volume":3,"Show":null})", "Mostra", defaults.go_on_air,
       defaults.all_files},
      {R"({"show":""})", "", defaults.go_on_air, defaults.all_files},
      {R"(["Mostrar","En antena"])", "Mostrar", "En antena", defaults.all_files},
      {array_of(17), "t0", "t1", "t16"},
      {array_of(22), "t0", "t1", "t16"},
      {"[]", defaults.show, defaults.go_on_air, defaults.all_files},
  };
  for (const auto& c : cases) {
    auto labels = read_text(c.json);
    ASSERT_TRUE(labels) << c.json << ": " << labels.error().message;
    EXPECT_EQ(labels->show, c.show) << c.json;
    EXPECT_EQ(labels->go_on_air, c.go_on_air) << c.json;
    EXPECT_EQ(labels->all_files, c.all_files) << c.json;
    // Only the array_of inputs begin with ["t, and both reach index 10, the quit title.
    EXPECT_EQ(labels->quit_confirm_title,
              c.json.starts_with("[\"t") ? "t10" : "Quit while on air?");
    EXPECT_EQ(labels->try_again, c.json == array_of(22) ? "t21" : defaults.try_again) << c.json;
  }
}

TEST(ShellLabels, RejectsTheWholeRecord) {
  struct Case {
    std::string json;
    std::string error_has;
  };
  // A good field before the bad one does not save the record, and 23 is one element more than
  // there are fields.
  const Case cases[] = {
      {R"({"show":null})", "expected a string"},
      {R"({"show":"a","cancel":3})", "expected a string"},
      {R"({"show":"a","show":"b"})", "duplicate field `show`"},
      {array_of(23), "invalid length 23, expected fewer elements in array"},
      {R"(["a",1])", "expected a string"},
      {"null", "expected struct ShellLabels"},
      {R"("Mostra")", "expected struct ShellLabels"},
      {"7", "expected struct ShellLabels"},
  };
  for (const auto& c : cases) {
    auto labels = read_text(c.json);
    ASSERT_FALSE(labels) << c.json;
    EXPECT_NE(labels.error().message.find(c.error_has), std::string::npos)
        << c.json << ": " << labels.error().message;
  }
}

}  // namespace
}  // namespace korvale::app
