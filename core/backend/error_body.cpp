/*
 * Parses a failure reply's body within a depth limit, then cleans the detail.
 */
#include "core/backend/error_body.hpp"

#include <utility>

#include "core/backend/wire_record.hpp"
#include "core/json/json.hpp"
#include "core/util/text.hpp"

namespace korvale::backend {

namespace {

constexpr std::size_t kMaxDetailChars = 256;

}  // namespace

ErrorBody read_error_body(std::string_view body) {
  auto read = json::from_text<ErrorBody>(body, kReplyMaxDepth);
  // One bad member drops the whole record, the readable one included.
  if (!read) return {};
  if (read->detail) read->detail = util::sanitize_line(*read->detail, kMaxDetailChars);
  return std::move(*read);
}

}  // namespace korvale::backend
