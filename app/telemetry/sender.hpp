#pragma once
#include <expected>
#include <memory>
#include <string>

#include "app/telemetry/settings.hpp"

namespace korvale::net {
class HttpTransport;
}

namespace korvale::app::telemetry {

// Posts envelopes to the endpoint through the program's HTTP client: built-in and system roots,
// the whole exchange within kSendLimit, no redirect followed, a small reply. Never logs the
// endpoint. Blocking; any thread, any number at once.
class Sender {
 public:
  enum class Outcome { delivered, refused, no_reply };

  static std::expected<std::shared_ptr<const Sender>, std::string> create(Dsn dsn);

  // delivered: a 2xx reply; refused: any other reply (sending again would not help);
  // no_reply: the endpoint could not be reached in time.
  Outcome send(const std::string& envelope) const;

 private:
  Sender(Dsn dsn, std::shared_ptr<const net::HttpTransport> http)
      : dsn_(std::move(dsn)), http_(std::move(http)) {}

  Dsn dsn_;
  std::shared_ptr<const net::HttpTransport> http_;
};

}  // namespace korvale::app::telemetry
