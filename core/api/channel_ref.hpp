#pragma once
#include <string>
#include <string_view>

#include "core/json/codec.hpp"

namespace korvale::api {

// One channel of the logged-in radio.
struct ChannelRef {
  std::string slug;  // the service's identifier, sent back to change the channel
  std::string name;  // display name; the window shows the slug when it is empty

  bool operator==(const ChannelRef&) const = default;

  static constexpr std::string_view kJsonName = "ChannelRef";
  static auto json_fields() {
    return std::tuple{json::field("slug", &ChannelRef::slug),
                      json::field("name", &ChannelRef::name, json::Missing::keep_default)};
  }
};

}  // namespace korvale::api
