/*
 * Tests the build-side helpers on literal input and a temporary folder: hash sources, the inline
 * code scanner, the refusals of table_source and the keys of read_folder. The scanner's wording
 * matters as well as its verdict, since table_source puts it into the build error.
 */
#include "app/assets/embed/embed.hpp"

#include <gtest/gtest.h>

#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::app::assets::embed {
namespace {

TEST(Sha256Source, KnownDigestsInPolicyForm) {
  // Digests of fixed inputs pin the quotes, the standard base64 alphabet and the "=" padding. An
  // empty script still has a hash.
  EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(InlineCode, FindsWhatThePolicyWouldBlock) {
  struct Case {
    std::string_view html;
    std::optional<std::string> found;
  };
  // Commented-out tags, a quoted ">" and a "<" before a blank are no findings. A script with src
  // may hold only blanks; one without src counts as inline even when empty. Names are lower-cased,
  // so ONERROR is reported as onerror.
  const Case cases[] = {
      {R"(<script type="module" crossorigin src="/assets/a.js"></script>)", std::nullopt},
      {"<SCRIPT SRC=/a.js>\n  </SCRIPT><link rel=stylesheet href=/a.css>", std::nullopt},
      {"<!-- <script>alert(1)</script> --><p title='a > b'>text < more</p>", std::nullopt},
      {"<!doctype html><div id=\"root\"></div><br/>", std::nullopt},
      {"<script>alert(1)</script>", "an inline script"},
      {"<script type=module></script>", "an inline script"},
      {"<script src=/a.js>alert(1)</script>", "an inline script"},
      {"<style>p{color:red}</style>", "a style element"},
      {"<p style=\"color:red\">x</p>", "a style attribute"},
      {"<body onload=\"go()\">", "an inline event handler `onload`"},
      {"<img src=x ONERROR=go()>", "an inline event handler `onerror`"},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_code(c.html), c.found) << c.html;
}

TEST(TableSource, RefusesAPageWithInlineCodeAndAnEmptyFolder) {
  const SourceFile files[] = {{"/index.html", "<script>go()</script>"}};
  auto refused = table_source(files, "t");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "/index.html holds an inline script: the page may only load its own files (move it "
            "into a file)");
  EXPECT_FALSE(table_source({}, "t"));
}

TEST(ReadFolder, KeysEveryFileByItsPathSorted) {
  testkit::TempDir dir;
  std::filesystem::create_directories(dir / "assets" / "deep");
  testkit::write_file(dir / "index.html", "<p>");
  testkit::write_file(dir / "assets" / "deep" / "b.js", "b");
  // The explicit length keeps the zero byte and the "z" after it, which shows that files are read
  // whole and not as C strings.
  testkit::write_file(dir / "assets" / "a.css", std::string("a\0z", 3));
  auto files = read_folder(dir.path());
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 3u);
  // Keys sort as plain strings across folder levels: "/assets/a.css", then "/assets/deep/b.js",
  // then "/index.html".
  EXPECT_EQ((*files)[0].key, "/assets/a.css");
  EXPECT_EQ((*files)[0].bytes, std::string("a\0z", 3));
  EXPECT_EQ((*files)[1].key, "/assets/deep/b.js");
  EXPECT_EQ((*files)[2].key, "/index.html");
  EXPECT_FALSE(read_folder(dir / "missing"));
}

}  // namespace
}  // namespace korvale::app::assets::embed
