#pragma once
#include <string>
#include <string_view>

#include "core/json/codec.hpp"

namespace korvale::api {

// One radio of the broadcasting service.
struct RadioRef {
  std::string codename;  // the service's identifier
  std::string name;      // display name

  bool operator==(const RadioRef&) const = default;

  static constexpr std::string_view kJsonName = "RadioRef";
  static auto json_fields() {
    return std::tuple{json::field("codename", &RadioRef::codename),
                      json::field("name", &RadioRef::name, json::Missing::keep_default)};
  }
};

}  // namespace korvale::api
