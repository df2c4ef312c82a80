#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/codec.hpp"

namespace korvale::api {

// One stream server of the radio, as the service's configuration lists it; a plain value.
struct TargetInfo {
  std::string name{};
  std::string host{};
  std::uint16_t port = 0;
  bool tls = false;

  bool operator==(const TargetInfo&) const = default;

  static constexpr std::string_view kJsonName = "TargetInfo";
  static auto json_fields() {
    return std::tuple{json::field("name", &TargetInfo::name, json::Missing::keep_default),
                      json::field("host", &TargetInfo::host, json::Missing::keep_default),
                      json::field("port", &TargetInfo::port, json::Missing::keep_default),
                      json::field("tls", &TargetInfo::tls, json::Missing::keep_default)};
  }
};

}  // namespace korvale::api
