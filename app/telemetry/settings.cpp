#include "app/telemetry/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/net/url_parts.hpp"
#include "core/util/text.hpp"

namespace korvale::app::telemetry {
namespace {

bool is_token(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](unsigned char c) { return std::isalnum(c) != 0; });
}

bool plain_text(std::string_view s) {
  return std::ranges::none_of(s, [](unsigned char c) {
    return c <= 0x20 || c == 0x7f || c == '?' || c == '#' || c == '\\';
  });
}

}  // namespace

std::optional<Dsn> parse_dsn(std::string_view text) {
  if (!plain_text(text) || !util::is_valid_utf8(text)) return std::nullopt;
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string scheme = util::ascii_lower(text.substr(0, scheme_end));
  std::string_view rest = text.substr(scheme_end + 3);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view authority = rest.substr(0, slash);
  std::string_view path = rest.substr(slash);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view user = authority.substr(0, at);
  const std::string_view host_port = authority.substr(at + 1);
  const std::string_view key = user.substr(0, user.find(':'));
  if (!is_token(key) || host_port.empty()) return std::nullopt;

  while (path.ends_with('/')) path.remove_suffix(1);
  const auto last = path.rfind('/');
  if (last == std::string_view::npos) return std::nullopt;
  const std::string_view project = path.substr(last + 1);
  const std::string_view prefix = path.substr(0, last);
  if (!is_token(project)) return std::nullopt;

  const std::string origin = fmt::format("{}://{}", scheme, host_port);
  const auto parts = net::url_parts(origin + "/");
  if (!parts) return std::nullopt;
  const bool allowed =
      parts->scheme == "https" || (parts->scheme == "http" && net::is_loopback_host(parts->host));
  if (!allowed) return std::nullopt;
  return Dsn{fmt::format("{}{}/api/{}/envelope/?sentry_key={}&sentry_version=7", origin, prefix,
                         project, key)};
}

std::string release_name(std::string_view version) {
  return fmt::format("korvale-broadcaster@{}+unknown", version);
}

std::expected<Settings, Off> settings_from(const char* dsn, const char* environment,
                                           std::string_view version) {
  if (!dsn || !util::is_valid_utf8(dsn)) return std::unexpected(Off::unset);
  const std::string_view endpoint = util::trim(dsn);
  if (endpoint.empty()) return std::unexpected(Off::unset);
  auto parsed = parse_dsn(endpoint);
  if (!parsed) return std::unexpected(Off::unusable);
  std::string env(kDefaultEnvironment);
  if (environment && util::is_valid_utf8(environment)) env = environment;
  return Settings{std::move(*parsed), std::move(env), release_name(version)};
}

}  // namespace korvale::app::telemetry
