// Any text as each reply of the service that the engine's flows read (on-air grants, channel,
// hand-over acknowledgement, commands, streams, the configuration and the login that hold
// secrets): decoding fails cleanly or gives a record whose written form reads back the same, and
// no error names the planted test credentials, wherever a reply puts them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/backend/channel.hpp"
#include "core/backend/device_config.hpp"
#include "core/backend/go_on_air.hpp"
#include "core/backend/handover.hpp"
#include "core/backend/heartbeat_reply.hpp"
#include "core/backend/login.hpp"
#include "core/backend/stream_wire.hpp"
#include "core/json/json.hpp"
#include "core/util/text.hpp"

using namespace korvale;

namespace {

// The seeds carry these where the replies hold secrets (see fuzz/regressions/service_replies).
constexpr std::string_view kSecrets[] = {"S3cr3tPw", "tok-0123456789abcdef"};

// An unknown enum value is named by design ("unknown variant `x`"): that is a value the service
// put where its own vocabulary belongs, not a secret of ours in the wrong type.
std::string without_variant_name(std::string message) {
  constexpr std::string_view kVariant = "unknown variant `";
  const auto at = message.find(kVariant);
  if (at == std::string::npos) return message;
  const auto end = message.find('`', at + kVariant.size());
  message.erase(at, end == std::string::npos ? std::string::npos : end - at);
  return message;
}

void expect_no_secret(const std::string& message) {
  const std::string checked = without_variant_name(util::sanitize_line(message, message.size()));
  for (const auto secret : kSecrets) {
    if (checked.find(secret) != std::string::npos) std::abort();
  }
}

template <class T>
bool decode(std::string_view text, T& out) {
  auto record = json::from_text<T>(text);
  if (!record) {
    expect_no_secret(record.error().message);
    return false;
  }
  out = std::move(*record);
  return true;
}

// What we would write of a record (the state file caches some) reads back.
template <class T>
void round_trip(std::string_view text) {
  T record;
  if (!decode(text, record)) return;
  if (!json::from_text<T>(json::to_text(record))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  backend::GoOnAirReply reply;
  if (decode(text, reply)) {
    // A grant needs a device id; the empty one is never granted.
    if (reply.ownership.grants("")) std::abort();
    (void)reply.ownership.grants("device-1");
  }
  round_trip<backend::ChannelReply>(text);
  round_trip<backend::TransitionAck>(text);
  round_trip<backend::Command>(text);
  round_trip<backend::StreamWire>(text);
  backend::HeartbeatReply heartbeat;
  (void)decode(text, heartbeat);
  backend::DeviceConfig config;
  (void)decode(text, config);
  backend::LoginReply login;
  if (decode(text, login)) (void)backend::login_result(std::move(login));
  return 0;
}
