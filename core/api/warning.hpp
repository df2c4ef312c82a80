#pragma once
#include <array>
#include <string>
#include <string_view>

#include "core/json/codec.hpp"

namespace korvale::api {

// A standing condition the user should know about although everything still works.
enum class WarningCode {
  SecretsFile,  // secrets are kept in the data directory's file: the credential store failed
};

constexpr std::array<std::string_view, 1> json_names(WarningCode) { return {"secrets_file"}; }

struct Warning {
  WarningCode code = WarningCode::SecretsFile;
  std::string detail;  // a sentence for the user

  bool operator==(const Warning&) const = default;

  static constexpr std::string_view kJsonName = "Warning";
  static auto json_fields() {
    return std::tuple{json::field("code", &Warning::code), json::field("detail", &Warning::detail)};
  }
};

}  // namespace korvale::api
