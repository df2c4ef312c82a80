/*
 * Builds the link's error and writes it as display text and as JSON, both using the code's name
 * from one table.
 */
#include "cloud/cloud_error.hpp"

#include <fmt/format.h>

#include <utility>

namespace korvale::cloud {
namespace {

std::string_view code_name(CloudError::Code code) {
  // The table follows the enum's order, so LinkDenied, value 3, finds "link_denied".
  return json_names(code)[static_cast<std::size_t>(code)];
}

}  // namespace

CloudError::CloudError(Code code, std::string detail) : code_(code) {
  // Makes detail_ present exactly for text-carrying codes, which display() and json_write() rely
  // on.
  if (carries_detail(code)) detail_ = std::move(detail);
}

std::string CloudError::display() const {
  if (detail_) return fmt::format("{}: {}", code_name(code_), *detail_);
  return std::string(code_name(code_));
}

void CloudError::json_write(json::Writer& w) const {
  w.begin_object();
  w.key("code");
  w.string(code_name(code_));
  if (detail_) {
    w.key("detail");
    w.string(*detail_);
  }
  w.end_object();
}

}  // namespace korvale::cloud
