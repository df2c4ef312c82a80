#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace korvale::secrets {

// The members of the fallback file: key → secret, kept in byte order of the keys.
using SecretMap = std::map<std::string, std::string>;

// What a read of the file found. A broken file (there, but not a readable JSON object of texts)
// reads as empty and is moved aside before anything replaces it; a file that could not be
// opened for want of resources reads as empty and is not replaced at all.
struct SecretsFileRead {
  enum class Status { missing, ok, broken, unavailable };
  Status status = Status::missing;
  SecretMap members;
  std::string problem;  // why it is broken or unavailable; never any of its content
};

// Reads and writes "secrets.json" in a data directory. No state of its own; the secret store
// serialises the calls. Any thread.
class SecretsFile {
 public:
  static constexpr std::string_view kFileName = "secrets.json";
  static constexpr std::string_view kCorruptName = "secrets.json.corrupt";
  static constexpr std::size_t kMaxBytes = std::size_t{1} << 20;

  explicit SecretsFile(const std::filesystem::path& data_dir);

  const std::filesystem::path& path() const { return path_; }

  // Only a regular file, never through a symlink, at most kMaxBytes. A file that others may
  // read or write is made 0600 first, with a warning.
  SecretsFileRead read() const;

  // Replaces the file (pretty, mode 0600, flushed). `before` is the read the members came from:
  // a broken file is first moved aside to "secrets.json.corrupt" (with a warning; earlier copies
  // move on to ".1" … ".4") and is never replaced when that fails. The error is the failure's
  // text.
  std::expected<void, std::string> write(const SecretMap& members,
                                         const SecretsFileRead& before) const;

 private:
  std::expected<void, std::string> move_aside(const std::string& problem) const;

  std::filesystem::path path_;
};

}  // namespace korvale::secrets
