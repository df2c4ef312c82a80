#include "core/backend/error_body.hpp"

#include "core/backend/wire_record.hpp"
#include "core/json/json.hpp"
#include "core/util/text.hpp"

namespace korvale::backend {

namespace {

constexpr std::size_t kMaxCodeChars = 80;
constexpr std::size_t kMaxDetailChars = 256;

std::optional<std::string> clean(const std::optional<std::string>& text, std::size_t max_chars) {
  if (!text) return std::nullopt;
  return util::sanitize_line(*text, max_chars);
}

}  // namespace

ErrorBody read_error_body(std::string_view body) {
  auto read = json::from_text<ErrorBody>(body, kReplyMaxDepth);
  if (!read) return {};
  return {clean(read->code, kMaxCodeChars), clean(read->detail, kMaxDetailChars)};
}

}  // namespace korvale::backend
