/*
 * Checks the JSON file helpers by writing values and comparing the exact bytes, and by reading
 * back good, malformed and unreachable files. Result stands for a typical record, with a required
 * string, a flag and an optional text. The failure tests use read_json_file where the kind of
 * failure matters and read_json where an empty result is enough.
 */
#include "core/persist/json_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::persist {
namespace {

using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

// The size limit passed to the reads; the oversized case below is built from it, so the two move
// together.
constexpr std::size_t kMax = 64 * 1024;

struct Result {
  std::string id;
  bool ok = false;
  std::optional<std::string> error;
  bool operator==(const Result&) const = default;
  // The compact text expected below has the fields in this order.
  static auto json_fields() {
    return std::tuple{json::field("id", &Result::id), json::field("ok", &Result::ok),
                      json::field("error", &Result::error)};
  }
};

TEST(JsonFile, WritesBothLayoutsAndReadsBack) {
  TempDir tmp;
  const Result rec{"r-1", true, std::nullopt};
  ASSERT_TRUE(write_json(tmp / "control" / "r-1.json", rec, json::Layout::compact).has_value());
  // An empty optional is written as null, not left out. The write also had to create the "control"
  // directory.
  EXPECT_EQ(read_file(tmp / "control" / "r-1.json"), R"({"id":"r-1","ok":true,"error":null})");
  EXPECT_EQ(read_json<Result>(tmp / "control" / "r-1.json", kMax), rec);

  const std::map<std::string, std::string> secrets = {{"device-token", "t0k"}};
  ASSERT_TRUE(write_json(tmp / "secrets.json", secrets, json::Layout::pretty).has_value());
  EXPECT_EQ(read_file(tmp / "secrets.json"), "{\n  \"device-token\": \"t0k\"\n}");
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((read_json<std::map<std::string, std::string>>(tmp / "secrets.json", kMax)), secrets);

  ASSERT_TRUE(
      write_json(tmp / "empty.json", std::map<std::string, std::string>{}, json::Layout::pretty)
          .has_value());
  EXPECT_EQ(read_file(tmp / "empty.json"), "{}");
}

TEST(JsonFile, ReadToleratesOnlyWhiteSpaceAroundTheValue) {
  TempDir tmp;
  struct Case {
    const char* content;
    bool readable;
  };
  // The rejected rows cover an empty file, trailing text, a second value, valid JSON of the wrong
  // shape, and a number where the id must be a string.
  const Case cases[] = {
      {" \r\n\t{\"id\":\"a\",\"ok\":false,\"error\":\"e\"}\n \r\n", true},
      {"", false},
      {"{\"id\":\"a\",\"ok\":false,\"error\":null} x", false},
      {"{\"id\":\"a\",\"ok\":false,\"error\":null}{}", false},
      {"\"just text\"", false},
      {"{\"id\":7,\"ok\":false,\"error\":null}", false},
  };
  for (const auto& c : cases) {
    write_file(tmp / "r.json", c.content);
    EXPECT_EQ(read_json<Result>(tmp / "r.json", kMax).has_value(), c.readable) << c.content;
  }
}

TEST(JsonFile, CheckedReadTellsFailuresApart) {
  TempDir tmp;
  EXPECT_EQ(read_json_file<Result>(tmp / "absent.json", kMax).error().kind, ReadFailure::missing);
  EXPECT_FALSE(read_json<Result>(tmp / "absent.json", kMax).has_value());

  // A directory exists, so it must count as unreadable; reporting it as missing would tell an
  // owner that the file may be created.
  std::filesystem::create_directory(tmp / "dir.json");
  EXPECT_EQ(read_json_file<Result>(tmp / "dir.json", kMax).error().kind, ReadFailure::unreadable);
  EXPECT_FALSE(read_json<Result>(tmp / "dir.json", kMax).has_value());

  // Cut off after the colon, as a half-written file might be.
  write_file(tmp / "broken.json", "{\"id\":");
  const auto broken = read_json_file<Result>(tmp / "broken.json", kMax);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, ReadFailure::unparsable);
  EXPECT_FALSE(broken.error().detail.empty());

  // Nothing opens the pipe for writing, so an ordinary blocking open for reading would wait for
  // ever.
  ASSERT_EQ(::mkfifo((tmp / "fifo.json").c_str(), 0600), 0);
  EXPECT_FALSE(read_json<Result>(tmp / "fifo.json", kMax).has_value());  // returns, does not hang

  // The id alone fills the limit and the JSON around it adds 32 bytes: 65568 against 65536.
  write_file(tmp / "big.json",
             "{\"id\":\"" + std::string(kMax, 'x') + "\",\"ok\":true,\"error\":null}");
  const auto big = read_json_file<Result>(tmp / "big.json", kMax);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().kind, ReadFailure::too_large);
  EXPECT_EQ(big.error().detail, "file larger than 64 KiB");
  // The same file fits once the limit is 65636, so size was the only obstacle.
  EXPECT_TRUE(read_json<Result>(tmp / "big.json", kMax + 100).has_value());

  // Our own files are never read through a link, wherever it points.
  write_file(tmp / "real.json", R"({"id":"a","ok":false,"error":null})");
  // The link's target is valid and readable, so the failure can only come from the link.
  std::filesystem::create_symlink(tmp / "real.json", tmp / "link.json");
  EXPECT_EQ(read_json_file<Result>(tmp / "link.json", kMax).error().kind, ReadFailure::unreadable);

  // Root can normally open a file whatever its mode, so the check would not hold there.
  if (::geteuid() != 0) {
    write_file(tmp / "locked.json", "{}");
    ::chmod((tmp / "locked.json").c_str(), 0);
    EXPECT_EQ(read_json_file<Result>(tmp / "locked.json", kMax).error().kind,
              ReadFailure::unreadable);
  }
}

}  // namespace
}  // namespace korvale::persist
