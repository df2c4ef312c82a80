#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace korvale::cloud {

// The members of "cloud-secrets.json": key → text.
using TokenMap = std::map<std::string, std::string>;

// What a read of the file found. A broken file (there, but not a readable JSON object of texts)
// reads as empty and is moved aside before anything replaces or removes it.
struct TokenFileRead {
  bool broken = false;
  TokenMap members;
};

// "cloud-secrets.json" in the data directory, the link token's file. No state of its own; the
// token store serialises the calls from the link's thread.
class TokenFile {
 public:
  static constexpr std::string_view kFileName = "cloud-secrets.json";
  static constexpr std::string_view kCorruptName = "cloud-secrets.json.corrupt";

  explicit TokenFile(const std::filesystem::path& data_dir) : path_(data_dir / kFileName) {}

  const std::filesystem::path& path() const { return path_; }

  TokenFileRead read() const;
  // Replaces the file (pretty, 0600, flushed), moving a broken one aside first; a broken file
  // that cannot be moved is never replaced. The error is the failure's text.
  std::expected<void, std::string> write(const TokenMap& members,
                                         const TokenFileRead& before) const;
  // Removes the file unless it was broken (that one stays for the user to look at).
  void remove(const TokenFileRead& before) const;

 private:
  std::expected<void, std::string> move_aside() const;

  std::filesystem::path path_;
};

}  // namespace korvale::cloud
