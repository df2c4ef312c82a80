/*
 * Checks serving from request path to result: the entry chosen, its decompressed bytes, its
 * content type and, for pages, the policy. The tables are the fixture's, the program's own, and
 * small ones assembled by MadeTable for damaged streams, a missing index page and nonces. For the
 * first two, expected bytes and hashes come from the files on disk, so a table is not compared
 * with itself. A MadeTable has to outlive the Table and AssetSource built over it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <regex>
#include <set>

#include "app/assets/asset_source.hpp"
#include "app/assets/content_type.hpp"
#include "app/assets/embed/embed.hpp"
#include "app/assets/policy.hpp"
#include "app/assets/serve.hpp"
#include "testing/files.hpp"
#include "testing/log_capture.hpp"

namespace korvale::app::assets {

// Declared outside the unnamed namespace, which would give it internal linkage, so that its
// definition can come from another translation unit.
const Table& fixture_table();

namespace {

constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; font-src 'self' data:; connect-src 'self'";

// The leading "/" is cut off because joining a path with an absolute one drops the left side:
// "/index.html" would be read from the root of the file system.
std::string fixture_file(std::string_view key) {
  return testkit::read_file(std::filesystem::path(KORVALE_FIXTURE_DIR) / key.substr(1));
}

// A table made at run time, for the cases a correct build never produces.
class MadeTable {
 public:
  void add(std::string key, std::string_view plain) {
    auto packed = embed::compress(plain);
    EXPECT_TRUE(packed);
    add_raw(std::move(key), std::move(*packed), plain.size());
  }
  // Takes data and plain_size as given, so a test can store a stream that is cut short or a size
  // that disagrees with it.
  void add_raw(std::string key, std::string data, std::size_t plain_size) {
    const auto& k = texts_.emplace_back(std::move(key));
    const auto& d = texts_.emplace_back(std::move(data));
    entries_.push_back({k, d, plain_size});
    // AssetSource searches by bisection, so the order is restored after each insertion, whatever
    // order the test adds keys in.
    std::ranges::sort(entries_, {}, &Entry::key);
  }
  // The result views entries_ and the caller's arrays. A later add may reallocate or reorder the
  // entries, so call this after the last one.
  Table table(std::span<const std::string_view> scripts = {},
              std::span<const PageHashes> pages = {}) const {
    return {entries_, scripts, pages};
  }

 private:
  // Entries hold views into these strings. A deque leaves existing elements in place when it grows
  // at the end; a vector would move them, and views of short strings stored inside the object
  // would dangle.
  std::deque<std::string> texts_;
  std::vector<Entry> entries_;
};

TEST(Serve, FindsEachPathOfTheFixture) {
  const AssetSource source(fixture_table());
  struct Case {
    std::string_view path;
    std::string_view key;
    std::string_view type;
  };
  // Paths that match no file, such as "/settings" or the folder "/assets", end at the index page.
  // A trailing slash and the escape %2D still lead to the exact file.
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},
      {"/assets", "/index.html", "text/html"},
      {"/assets/index-fixture.css", "/assets/index-fixture.css", "text/css"},
      {"/assets/index-fixture.css/", "/assets/index-fixture.css", "text/css"},
      {"/assets/index%2Dfixture.css", "/assets/index-fixture.css", "text/css"},
      {"/assets/index-fixture.js", "/assets/index-fixture.js", "text/javascript"},
      {"/assets/font-fixture.woff2", "/assets/font-fixture.woff2", "application/font-woff"},
      {"/licenses.txt", "/licenses.txt", "text/plain"},
  };
  for (const auto& c : cases) {
    auto r = serve(source, c.path, kPolicy);
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    EXPECT_EQ(r->key, c.key) << c.path;
    EXPECT_EQ(r->content_type, c.type) << c.path;
    EXPECT_EQ(r->body, fixture_file(c.key)) << c.path;
    // Only the HTML results carry a policy; scripts, styles, fonts and text leave it unset.
    EXPECT_EQ(r->policy.has_value(), c.key.ends_with(".html")) << c.path;
  }
}

TEST(Serve, LogsEachMissWithTheNextCandidate) {
  const AssetSource source(fixture_table());
  testkit::LogCapture log;
  ASSERT_TRUE(serve(source, "/settings", kPolicy));
  EXPECT_TRUE(log.contains(log::Level::debug, "asset settings not found, trying /settings.html"));
  EXPECT_TRUE(log.contains("asset settings not found, trying /settings/index.html"));
  EXPECT_TRUE(log.contains("asset settings not found, trying /index.html"));
  // Four candidates are tried: settings, /settings.html, /settings/index.html and /index.html. The
  // first three miss and log one line each; the last is found and logs nothing.
  EXPECT_EQ(log.entries().size(), 3u);
}

TEST(Serve, PagePolicyCarriesTheScriptHashes) {
  const AssetSource source(fixture_table());
  auto r = serve(source, "/", kPolicy);
  ASSERT_TRUE(r) << r.error();
  // The hash is computed from the file on disk. It is the only addition to the policy: 'self' is
  // already in script-src, and style-src gets neither nonce nor hash, so it stays as configured.
  const std::string hash = embed::sha256_source(fixture_file("/assets/index-fixture.js"));
  EXPECT_EQ(*r->policy, "default-src 'self'; script-src 'self' " + hash +
                            "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src "
                            "'self' data:; connect-src 'self'");
}

TEST(Serve, FailsWithoutIndexPageOrWithADamagedStream) {
  MadeTable made;
  made.add("/a.js", "let a = 1;");
  made.add("/b.css", std::string(4000, 'b'));
  // Unpacks to 4004 bytes: 4000 times "c" and the four of "tail".
  auto packed = embed::compress(std::string(4000, 'c') + "tail");
  ASSERT_TRUE(packed);
  // The recorded size is right here, but half of the stream is gone, so the decoder runs out of
  // input.
  made.add_raw("/cut.css", packed->substr(0, packed->size() / 2), 4004);
  made.add_raw("/short.css", *packed, 4000);  // the table's size disagrees with the stream
  const Table table = made.table();
  const AssetSource source(table);

  // With no /index.html in the table, the last fallback misses too, so both the root and an
  // unknown path fail.
  EXPECT_FALSE(serve(source, "/", kPolicy));
  EXPECT_FALSE(serve(source, "/nothing", kPolicy));
  EXPECT_FALSE(serve(source, "/cut.css", kPolicy));
  EXPECT_FALSE(serve(source, "/short.css", kPolicy));
  // Damaged neighbours do not affect a good entry of the same table.
  auto ok = serve(source, "/b.css", kPolicy);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->body, std::string(4000, 'b'));
}

TEST(Serve, PageNoncesAreFreshNumbersNamedInThePolicy) {
  // Two script placeholders and then one for a style, so nonces[0] and nonces[1] belong to
  // script-src and nonces[2] to style-src.
  const std::string page = std::string("<script nonce=\"") + std::string(kScriptNoncePlaceholder) +
                           "\" src=/a.js></script><script nonce=\"" +
                           std::string(kScriptNoncePlaceholder) +
                           "\" src=/b.js></script><link nonce=\"" +
                           std::string(kStyleNoncePlaceholder) + "\" rel=stylesheet href=/c.css>";
  MadeTable made;
  made.add("/index.html", page);
  const std::string_view scripts[] = {"'sha256-A'"};
  const std::string_view page_scripts[] = {"'sha256-P'"};
  const std::string_view page_styles[] = {"'sha256-S'"};
  const PageHashes pages[] = {{"/index.html", page_scripts, page_styles}};
  const Table table = made.table(scripts, pages);
  const AssetSource source(table);

  auto r = serve(source, "/", "script-src 'none'; style-src 'unsafe-inline'");
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> nonces;
  // Matches digits only: a placeholder left in the page would not count, and the expected three
  // matches would fall short.
  const std::regex number("nonce=\"([0-9]+)\"");
  for (std::sregex_iterator it(r->body.begin(), r->body.end(), number), end; it != end; ++it) {
    nonces.push_back((*it)[1]);
  }
  ASSERT_EQ(nonces.size(), 3u) << r->body;
  // Two occurrences of the same placeholder get separate random numbers; equal 64-bit values by
  // chance are negligible.
  EXPECT_NE(nonces[0], nonces[1]);
  // The added order is 'self', the nonces in page order, the table's hash, then the page's hash.
  // The table's script hash does not reach style-src.
  EXPECT_EQ(*r->policy, "script-src 'none' 'self' 'nonce-" + nonces[0] + "' 'nonce-" + nonces[1] +
                            "' 'sha256-A' 'sha256-P'; style-src 'unsafe-inline' 'self' 'nonce-" +
                            nonces[2] + "' 'sha256-S'");
}

TEST(PagePolicy, LeavesDirectivesWithoutNonceOrHashAsConfigured) {
  struct Case {
    std::string_view configured;
    std::vector<std::string_view> scripts;
    std::string expected;
  };
  // The first case drops the extra blanks and the empty part after the last ";". The second adds
  // script-src at the end, after the configured directives. The third keeps the existing hash in
  // front and does not repeat 'self'.
  const Case cases[] = {
      {"default-src 'self';  img-src data: ;", {}, "default-src 'self'; img-src data:"},
      {"default-src 'self'", {"'sha256-A'"}, "default-src 'self'; script-src 'self' 'sha256-A'"},
      {"script-src 'self' 'sha256-A'", {"'sha256-B'"}, "script-src 'self' 'sha256-A' 'sha256-B'"},
  };
  for (const auto& c : cases) {
    std::string page = "<p>";
    auto policy = page_policy(c.configured, page, {c.scripts, {}});
    ASSERT_TRUE(policy);
    EXPECT_EQ(*policy, c.expected) << c.configured;
  }
}

TEST(ContentType, FontsBySignatureTheRestByExtension) {
  struct Case {
    std::string_view key;
    std::string_view bytes;
    std::string_view type;
  };
  // The signature wins over the extension, as /f.bin shows, except for .svg. A .woff2 file without
  // the signature gets the page type, because font extensions are not in the extension list.
  const Case cases[] = {
      {"/f.woff", "wOFF\x00\x01", "application/font-woff"},
      {"/f.woff2", "wOF2\x00\x01", "application/font-woff"},
      {"/f.bin", "wOF2", "application/font-woff"},
      {"/f.svg", "wOFF", "image/svg+xml"},
      {"/f.woff2", "not a font", "text/html"},
      {"/a.js", "let a;", "text/javascript"},
      {"/a.mjs", "", "text/javascript"},
      {"/a.css", "p{}", "text/css"},
      {"/a.html", "<p>", "text/html"},
      {"/a.png", "\x89PNG", "image/png"},
      {"/a.json", "{}", "application/json"},
      {"/licenses.txt", "Files: <x>", "text/plain"},
      {"/LICENSE", "text", "text/html"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type(c.key, c.bytes), c.type) << c.key;
}

// Hex digits work in either case. The lone byte ff is not valid UTF-8 and becomes U+FFFD, which is
// ef bf bd in UTF-8. Incomplete or non-hex escapes stay as written.
TEST(PercentDecode, DecodesEscapesAndReplacesInvalidText) {
  EXPECT_EQ(percent_decode("a%2Db%2fc"), "a-b/c");
  EXPECT_EQ(percent_decode("%e2%82%ac"), "\xe2\x82\xac");
  EXPECT_EQ(percent_decode("%ff"), "\xef\xbf\xbd");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%2"), "%2");
  EXPECT_EQ(percent_decode("%zz%"), "%zz%");
}

// The program's table (ui/dist once built, else the fixture) holds its folder exactly.
TEST(EmbeddedTable, HoldsEveryFileOfItsFolderWithItsHashes) {
  auto files = embed::read_folder(KORVALE_EMBEDDED_DIR);
  ASSERT_TRUE(files) << files.error();
  const Table& table = embedded_table();
  const AssetSource source(table);
  // Keys are unique within a folder, so equal counts together with a successful lookup of each
  // file below leave no room for extra entries.
  ASSERT_EQ(table.entries.size(), files->size());
  std::vector<std::string> hashes;
  std::set<std::string_view> pages;
  for (const auto& f : *files) {
    auto bytes = source.get(f.key);
    ASSERT_TRUE(bytes) << bytes.error();
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole files.
    EXPECT_TRUE(*bytes == f.bytes) << f.key;
    if (f.key.ends_with(".js") || f.key.ends_with(".mjs")) {
      // Collected in the key order that read_folder returns, which is also the order table_source
      // writes the hashes in; the comparison below depends on that order.
      hashes.push_back(embed::sha256_source(f.bytes));
    }
    if (f.key.ends_with(".html")) pages.insert(f.key);
  }
  EXPECT_EQ(std::vector<std::string>(table.script_hashes.begin(), table.script_hashes.end()),
            hashes);
  ASSERT_EQ(table.pages.size(), pages.size());
  for (const auto& p : table.pages) {
    EXPECT_TRUE(pages.contains(p.key)) << p.key;
    // The generator refuses pages with inline code and writes both lists empty for the others.
    EXPECT_TRUE(p.scripts.empty() && p.styles.empty()) << p.key;
  }
  EXPECT_TRUE(source.contains("/index.html"));
  // The notices of the works the page carries go wherever the program goes.
  EXPECT_TRUE(source.contains("/licenses.txt"));
}

}  // namespace
}  // namespace korvale::app::assets
