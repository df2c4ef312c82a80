#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/codec.hpp"

namespace korvale::cloud {

// The link's stored state; "linking" is never stored.
enum class Persisted : std::uint8_t { unlinked, linked, revoked };

constexpr std::array<std::string_view, 3> json_names(Persisted) {
  return {"unlinked", "linked", "revoked"};
}

// The content of "cloud.json": whether the device is linked, to what, since when, and the
// dashboard commands already run. A plain value.
struct LinkFile {
  Persisted state = Persisted::unlinked;
  std::optional<std::string> device_id;
  std::optional<std::string> email;
  std::optional<std::string> linked_at;
  std::vector<std::string> executed;

  bool operator==(const LinkFile&) const = default;

  static auto json_fields() {
    using F = LinkFile;
    return std::tuple{json::field("state", &F::state, json::Missing::keep_default),
                      json::field("device_id", &F::device_id), json::field("email", &F::email),
                      json::field("linked_at", &F::linked_at),
                      json::field("executed", &F::executed, json::Missing::keep_default)};
  }
};

// "cloud.json" in the data directory. Used from the link's thread only.
class StateFile {
 public:
  static constexpr std::string_view kFileName = "cloud.json";

  explicit StateFile(const std::filesystem::path& data_dir) : path_(data_dir / kFileName) {}

  const std::filesystem::path& path() const { return path_; }

  // The stored file; a missing or unreadable one, or one that breaks any rule of its form (a
  // key twice, an unknown state, a wrong type, text after it), reads as the default, silently.
  LinkFile load() const;
  // "writing {path}: {error}"; the previous file stays whole.
  std::expected<void, std::string> save(const LinkFile& file) const;

 private:
  std::filesystem::path path_;
};

}  // namespace korvale::cloud
