/*
 * Turns a request path into the asset that answers it, with a policy for HTML pages. serve()
 * decodes the path, tries four keys in order and loads the first that exists; HTML then passes
 * through UTF-8 repair and page_policy, while other files go out byte for byte. A failed load or a
 * failed policy ends the request with its error text.
 */
#include "app/assets/serve.hpp"

#include <array>

#include "app/assets/content_type.hpp"
#include "app/assets/policy.hpp"
#include "core/log/log.hpp"
#include "core/util/text.hpp"

namespace korvale::app::assets {
namespace {

constexpr std::string_view kLog = "assets";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two more characters must follow, so "%4" at the end stays as it is. Decoded bytes are not
    // looked at again: "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return util::to_valid_utf8(out);
}

std::expected<Response, std::string> serve(const AssetSource& source, std::string_view path,
                                           std::string_view configured_policy) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string name = percent_decode(path);
  if (name.empty()) {
    name = "index.html";
  } else if (name.starts_with('/')) {
    name.erase(0, 1);
  }
  // One leading slash is gone by now: "/docs/" has become "docs" and gives /docs, /docs.html,
  // /docs/index.html and /index.html.
  const std::array<std::string, 4> candidates{"/" + name, "/" + name + ".html",
                                              "/" + name + "/index.html", "/index.html"};
  const std::string* found = nullptr;
  for (std::size_t i = 0; i < candidates.size() && !found; ++i) {
    if (source.contains(candidates[i])) {
      found = &candidates[i];
    } else if (i + 1 < candidates.size()) {
      log::debug(kLog, "asset {} not found, trying {}", name, candidates[i + 1]);
    }
  }
  if (!found) return std::unexpected(fmt::format("no asset for {} (not even /index.html)", name));
  auto bytes = source.get(*found);
  if (!bytes) return std::unexpected(bytes.error());
  // The content type is worked out from the bytes, so this has to come before they are moved into
  // the body.
  Response response{*found, std::string(content_type(*found, *bytes)), {}, std::nullopt};
  if (found->ends_with(".html")) {
    // The policy is computed from the repaired text, and that same text is the body; the raw bytes
    // could differ from the page that is sent.
    std::string page = util::to_valid_utf8(*bytes);
    auto policy = page_policy(configured_policy, page, source.policy_hashes(*found));
    if (!policy) return std::unexpected(policy.error());
    response.policy = std::move(*policy);
    response.body = std::move(page);
  } else {
    response.body = std::move(*bytes);
  }
  return response;
}

}  // namespace korvale::app::assets
