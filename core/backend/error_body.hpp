#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/backend/wire_record.hpp"
#include "core/json/codec.hpp"

namespace korvale::backend {

// The service's error record in the body of a failure reply. Read only; a plain value.
struct ErrorBody {
  static constexpr std::string_view kJsonName = "ErrorBody";
  static constexpr bool kOptionalsHaveNoDefault = true;

  std::optional<std::string> code;    // machine-readable reason, snake case
  std::optional<std::string> detail;  // human-readable explanation

  bool operator==(const ErrorBody&) const = default;

  static auto json_fields() {
    return std::tuple{json::field("code", &ErrorBody::code),
                      json::field("detail", &ErrorBody::detail)};
  }
  static json::Status json_read(const json::Value& v, ErrorBody& out) {
    return read_wire_record(v, out);
  }
};

// The error record of a failure reply's body. A body that does not read as one (not JSON, a
// value of the wrong type) gives both fields absent; that is never an error of its own. The
// code comes out exactly as sent, since it is matched against the known codes (" x" is not
// "x"); it is cleaned where it is shown. The detail, which is only ever shown, comes out as a
// single clean line (control characters removed, trimmed, capped).
ErrorBody read_error_body(std::string_view body);

}  // namespace korvale::backend
