/*
 * Words the error for a string that matches no enum name, shaping the expected part by how many
 * names exist; read_enum calls it when the enum has no fallback.
 */
#include "core/json/codec.hpp"

namespace korvale::json {

std::string unknown_variant(std::string_view got, const std::string_view* names, std::size_t n) {
  std::string expected;
  if (n == 0) {
    expected = "there are no variants";
  } else if (n == 1) {
    expected = fmt::format("expected `{}`", names[0]);
  } else if (n == 2) {
    expected = fmt::format("expected `{}` or `{}`", names[0], names[1]);
  } else {
    expected = "expected one of ";
    for (std::size_t i = 0; i < n; ++i) {
      if (i) expected += ", ";
      expected += fmt::format("`{}`", names[i]);
    }
  }
  return fmt::format("unknown variant `{}`, {}", got, expected);
}

}  // namespace korvale::json
