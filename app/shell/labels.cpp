/*
 * Turns the page's parsed JSON into labels, checking an array's length before the record reader
 * fills in the fields.
 */
#include "app/shell/labels.hpp"

#include <fmt/format.h>

namespace korvale::app {

json::Result<ShellLabels> read_labels(const json::Value& value) {
  constexpr std::size_t kCount = std::tuple_size_v<decltype(ShellLabels::json_fields())>;
  // The page's readers expect this wording for an over-long array.
  if (value.is_array() && value.array.size() > kCount) {
    return json::fail(json::at_position(
        value,
        fmt::format("invalid length {}, expected fewer elements in array", value.array.size())));
  }
  // Starts from the English defaults, so absent keys and missing trailing array elements keep
  // them.
  ShellLabels labels;
  if (auto status = json::read_record(value, labels); !status) {
    return std::unexpected(status.error());
  }
  return labels;
}

}  // namespace korvale::app
