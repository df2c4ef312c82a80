/*
 * Lays the environment over the shell's options and judges backend addresses. Resolving only trims
 * an address: a plain http URL of a remote host comes through resolve_options and is refused by
 * check_backend_url alone, so a caller needs both.
 */
#include "core/engine/core_options.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "core/net/url_parts.hpp"
#include "core/util/text.hpp"

namespace korvale::engine {
namespace {

// The trimmed value of a variable that is set, valid UTF-8 and not blank.
std::optional<std::string> env_value(std::string_view name) {
  const char* raw = std::getenv(std::string(name).c_str());
  if (!raw) return std::nullopt;
  const std::string_view value(raw);
  if (!util::is_valid_utf8(value)) return std::nullopt;
  const auto trimmed = util::trim(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

CoreOptions resolve_options(CoreOptions options) {
  if (auto url = env_value(kBackendUrlEnv)) options.backend_url = std::move(*url);
  if (auto dev = env_value(kDevInputsEnv);
      dev && (util::ascii_lower(*dev) == "true" || *dev == "1")) {
    options.dev_inputs = true;
  }
  if (auto ca = env_value(kExtraCaEnv)) options.extra_ca = std::filesystem::path(*ca);
  // Outside the branch above, so the shell's own address is trimmed even when the variable is
  // unset.
  options.backend_url = trim_backend_url(options.backend_url);
  return options;
}

std::string trim_backend_url(std::string_view url) {
  // White space goes first, since it could hide a trailing slash. It is not trimmed again: " / / "
  // becomes "/ /", then "/ " with its space kept.
  url = util::trim(url);
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

std::expected<void, api::CoreError> check_backend_url(std::string_view url) {
  const auto parts = net::url_parts(url);
  if (parts && (parts->scheme == "https" ||
                (parts->scheme == "http" && net::is_loopback_host(parts->host)))) {
    return {};
  }
  return std::unexpected(api::CoreError(
      api::CoreError::Code::Other,
      fmt::format("backend URL must be https (plain http only for a loopback host): {}", url)));
}

}  // namespace korvale::engine
