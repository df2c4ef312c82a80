/*
 * Checks that two separate implementations give the home page the same Content-Security-Policy.
 * One side calls serve() on the embedded table; the other compiles the page server's TypeScript
 * with tsc, loads the result in node and prints what policyFor returns for the built bundle. Both
 * texts are parsed into sets before they are compared. The steps share one temporary folder, and
 * the compile must come before the import.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "app/assets/serve.hpp"
#include "app/assets/table.hpp"
#include "app/config/config.hpp"
#include "testing/pulse/process.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::app::assets {
namespace {

namespace process = testkit::process;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Directive → its sources: the order of neither matters to a browser.
std::map<std::string, std::set<std::string>> directives(const std::string& policy) {
  std::map<std::string, std::set<std::string>> out;
  std::stringstream all(policy);
  std::string directive;
  while (std::getline(all, directive, ';')) {
    std::stringstream words(directive);
    std::string name, source;
    // A part without a word, such as the blank after a closing ";", is no directive. "img-src
    // 'self' data:" gives the key img-src with two sources.
    if (!(words >> name)) continue;
    auto& sources = out[name];
    while (words >> source) sources.insert(source);
  }
  return out;
}

// Runs the command; its standard output, or none when it failed.
std::optional<std::string> run(std::vector<std::string> argv, const std::filesystem::path& dir) {
  const auto out_path = dir / "out";
  // Both commands of the test write to this same file, so it is truncated: otherwise the end of a
  // longer compiler output could follow node's shorter text.
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  process::Spawn spec;
  spec.argv = std::move(argv);
  spec.out = out;
  spec.err = out;
  auto pid = process::spawn(spec);
  ::close(out);
  if (!pid) return std::nullopt;
  if (process::wait_exit(*pid, 120'000) != 0) {
    // ADD_FAILURE does not leave the function; the empty result makes the caller's ASSERT_TRUE end
    // the test.
    ADD_FAILURE() << read_all(out_path);
    return std::nullopt;
  }
  return read_all(out_path);
}

// The browser tests of the page run under the policy their server sends: it must be the one
// the program sends with the same bundle.
TEST(PolicyMatch, ThePageServerOfTheBrowserTestsSendsTheProgramsPolicy) {
  const std::filesystem::path ui = KORVALE_UI_DIR;
  const AssetSource source(embedded_table());
  auto served = serve(source, "/", kAppConfig.content_policy);
  ASSERT_TRUE(served) << served.error();
  ASSERT_TRUE(served->policy);

  testkit::TempDir dir;
  // Node takes a .js file for an ES module when the nearest package.json says so, and tsc emits
  // es2022 modules here.
  std::ofstream(dir / "package.json") << R"({"type":"module"})";
  ASSERT_TRUE(run({(ui / "node_modules/.bin/tsc").string(), (ui / "e2e/server.ts").string(),
                   "--outDir", dir.path().string(), "--module", "es2022", "--target", "es2022",
                   "--moduleResolution", "bundler", "--skipLibCheck", "--noCheck"},
                  dir.path()));
  const auto node = process::find_program("node");
  ASSERT_TRUE(node);
  // With -e there is no script path in process.argv, so the first extra argument is argv[1], the
  // module's URL, and the dist folder is argv[2].
  auto theirs = run({*node, "-e",
                     "import(process.argv[1]).then((m) => "
                     "process.stdout.write(m.policyFor(process.argv[2])))",
                     "file://" + (dir / "server.js").string(), (ui / "dist").string()},
                    dir.path());
  ASSERT_TRUE(theirs);
  EXPECT_EQ(directives(*theirs), directives(*served->policy))
      << "served: " << *served->policy << "\npage server: " << *theirs;
}

}  // namespace
}  // namespace korvale::app::assets
