#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/codec.hpp"

namespace korvale::api {

// Where the title in force comes from, in order of precedence.
enum class TitleSource { Manual, NowPlayingFile, Programme, None };

constexpr auto json_names(TitleSource) {
  return std::array<std::string_view, 4>{"manual", "now_playing_file", "programme", "none"};
}
// The name in log lines ("NowPlayingFile").
std::string_view log_name(TitleSource source);

// The snapshot's title block: the title in force, its source and the three candidates.
struct TitleStatus {
  std::optional<std::string> current{};  // absent exactly when `source` is none
  TitleSource source = TitleSource::None;
  std::optional<std::string> manual{};
  std::optional<std::string> nowplaying_file{};
  std::optional<std::string> programme{};

  bool operator==(const TitleStatus&) const = default;

  static constexpr std::string_view kJsonName = "TitleStatus";
  static auto json_fields() {
    return std::tuple{json::field("current", &TitleStatus::current),
                      json::field("source", &TitleStatus::source, json::Missing::keep_default),
                      json::field("manual", &TitleStatus::manual),
                      json::field("nowplayingFile", &TitleStatus::nowplaying_file),
                      json::field("programme", &TitleStatus::programme)};
  }
};

}  // namespace korvale::api
