/*
 * Holds the data of an available update and the table that maps its members to JSON keys.
 */
#pragma once
#include <optional>
#include <string>
#include <tuple>

#include "core/json/codec.hpp"

namespace korvale::app::updater {

// The answer of "check_update" when a newer release exists.
struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;

  static constexpr std::string_view kJsonName = "UpdateInfo";
  static auto json_fields() {
    // The key "currentVersion" differs from its member's name, so renaming a member leaves the
    // JSON alone, while editing a string changes it for its readers.
    return std::tuple{json::field("version", &UpdateInfo::version),
                      json::field("currentVersion", &UpdateInfo::current_version),
                      json::field("notes", &UpdateInfo::notes),
                      json::field("date", &UpdateInfo::date)};
  }
  bool operator==(const UpdateInfo&) const = default;
};

}  // namespace korvale::app::updater
