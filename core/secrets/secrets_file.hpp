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

// Which file of the data directory holds the secrets and how its problems are told; the
// defaults are the engine's "secrets.json". The texts are format strings with named fields and
// must outlive the file (literals).
struct FileOptions {
  std::string_view name = "secrets.json";
  std::string_view corrupt_name = "secrets.json.corrupt";
  // Earlier broken copies move on to ".1" … ".4". Without, the broken file is renamed onto the
  // one name, and stays where it is when that name cannot be replaced.
  bool keep_copies = true;
  std::string_view log_target = "secrets";
  // {path}: the file, {to}: where it went, {problem}: why it could not be read.
  std::string_view moved_aside = "unreadable secrets file ({problem}) moved aside to {to}";
};

// Reads and writes the secrets file of a data directory. No state of its own; the secret store
// serialises the calls. Any thread.
class SecretsFile {
 public:
  static constexpr std::string_view kFileName = FileOptions{}.name;
  static constexpr std::string_view kCorruptName = FileOptions{}.corrupt_name;
  static constexpr std::size_t kMaxBytes = std::size_t{1} << 20;

  explicit SecretsFile(const std::filesystem::path& data_dir, const FileOptions& options = {});

  const std::filesystem::path& path() const { return path_; }
  const FileOptions& options() const { return options_; }

  // Only a regular file, never through a symlink, at most kMaxBytes. A file that others may
  // read or write is made 0600 first, with a warning.
  SecretsFileRead read() const;

  // Replaces the file (pretty, mode 0600, flushed). `before` is the read the members came from:
  // a broken file is first moved aside to the corrupt name (with a warning; see keep_copies)
  // and is never replaced when that fails. The error is the failure's text.
  std::expected<void, std::string> write(const SecretMap& members,
                                         const SecretsFileRead& before) const;
  // Deletes the file when `before` read it whole; a broken or unread one stays for the user.
  void remove(const SecretsFileRead& before) const;

 private:
  std::expected<void, std::string> move_aside(const std::string& problem) const;

  std::filesystem::path path_;
  FileOptions options_;
};

}  // namespace korvale::secrets
