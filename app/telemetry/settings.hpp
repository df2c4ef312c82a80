#pragma once
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::app::telemetry {

inline constexpr std::string_view kDsnVariable = "KORVALE_BROADCASTER_SENTRY_DSN";
inline constexpr std::string_view kEnvironmentVariable = "KORVALE_BROADCASTER_ENV";
inline constexpr std::string_view kDefaultEnvironment = "production";
// A report's whole exchange, and the longest a panicking thread waits for it.
inline constexpr std::chrono::milliseconds kSendLimit{2000};

// Where the envelopes of one endpoint go: "<scheme>://<host>[:<port>][/<path>]/api/<project>/
// envelope/" with the public key in the query, as the protocol's browser clients authenticate.
struct Dsn {
  std::string envelope_url;
  bool operator==(const Dsn&) const = default;
};

// What the crash reports are made with.
struct Settings {
  Dsn dsn;
  std::string environment;
  std::string release;
};

// "<scheme>://<key>[:<secret>]@<host>[:<port>][/<path>]/<project>": https, or http to a
// loopback host; key and project of letters and digits; no query, fragment, space or control
// character. Pure; any thread.
std::optional<Dsn> parse_dsn(std::string_view text);

// "korvale-broadcaster@<version>+unknown": no source revision is recorded at build time.
std::string release_name(std::string_view version);

// Why reporting stays off: no endpoint, or one that parse_dsn refuses.
enum class Off { unset, unusable };

// From the two variables as the environment holds them (null: unset). The endpoint is trimmed
// and counts as unset when empty or not valid UTF-8; the environment is taken as it is (empty
// stays empty), "production" when unset or not valid UTF-8.
std::expected<Settings, Off> settings_from(const char* dsn, const char* environment,
                                           std::string_view version);

}  // namespace korvale::app::telemetry
