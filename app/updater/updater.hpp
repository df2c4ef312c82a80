#pragma once
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/http/client.hpp"
#include "app/updater/fetch.hpp"
#include "app/updater/minisign.hpp"
#include "app/updater/semver.hpp"
#include "core/net/tls_context.hpp"

namespace korvale::app::updater {

// How long the update requests may take and how much they may bring.
struct UpdateLimits {
  http::Limits manifest{.connect = std::chrono::seconds(10),
                        .timeout = std::chrono::seconds(30),
                        .max_body = 1024 * 1024,
                        .low_speed = std::nullopt};
  FetchLimits package{.connect = std::chrono::seconds(10),
                      .stall_bytes_per_second = 1024,
                      .stall_time = std::chrono::seconds(60),
                      .max_body = std::size_t{512} * 1024 * 1024};
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // tried in order
  std::string pubkey;                  // base64 of a minisign public-key file
  std::string current_version;
  std::string target;       // "linux"
  std::string arch;         // "x86_64"
  std::string bundle_type;  // "deb", or "unknown" when the build does not say
  std::string user_agent;
  std::shared_ptr<const net::TlsConfig> tls;
  UpdateLimits limits{};
  bool allow_loopback_http = false;  // the tests' fake host only
};

// A newer release found by a check: what the install needs.
struct UpdateRecord {
  SemVer version;
  SemVer current;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // display form
  std::string url;
  std::string signature;
};

// The self-update component: checks the endpoints for a newer signed release and downloads it,
// verified. Immutable; blocking calls, any thread.
class Updater {
 public:
  // Fails when the key or the running version does not read, or when there is no TLS setup.
  static std::expected<Updater, std::string> create(UpdaterConfig config);

  // None when no newer release is published.
  std::expected<std::optional<UpdateRecord>, std::string> check() const;
  // The whole package, verified against the record's signature and version.
  std::expected<std::string, std::string> download(const UpdateRecord& record) const;

  // The platform keys tried in order: target-arch-kind (when the kind is known), target-arch.
  std::vector<std::string> platform_keys() const;
  // The endpoint with its placeholders filled in.
  std::string endpoint_url(std::string_view endpoint) const;

 private:
  Updater(UpdaterConfig config, PublicKey key, SemVer current, http::Client client)
      : config_(std::move(config)),
        key_(key),
        current_(std::move(current)),
        client_(std::move(client)) {}

  UpdaterConfig config_;
  PublicKey key_;
  SemVer current_;
  http::Client client_;  // the manifest requests
};

// The trusted comment's "version:" part must name the announced version.
std::expected<void, std::string> check_signed_version(std::string_view trusted_comment,
                                                      const SemVer& announced);

}  // namespace korvale::app::updater
