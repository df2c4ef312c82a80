#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/assets/asset_source.hpp"

namespace korvale::app::assets {

// One answer of the window's scheme.
struct Response {
  std::string key;  // the table entry served
  std::string content_type;
  std::string body;
  std::optional<std::string> policy;  // the Content-Security-Policy header of a page
};

// Answers a request for `path` (the URI's path, without query): one trailing "/" dropped,
// percent-decoded, then the first key of path, path + ".html", path + "/index.html" and
// "/index.html" that the table holds (each miss a debug line). Fails when none is there or the
// file does not decompress. Any thread.
std::expected<Response, std::string> serve(const AssetSource& source, std::string_view path,
                                           std::string_view configured_policy);

// Percent-decoding of a URI path, invalid UTF-8 replaced; a "%" without two hex digits stays.
std::string percent_decode(std::string_view text);

}  // namespace korvale::app::assets
