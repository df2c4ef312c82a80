// Any text as each record we read from the service or the disk: decoding fails cleanly or gives
// a record whose written form is JSON again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/api/snapshot.hpp"
#include "core/backend/desired.hpp"
#include "core/backend/device_config.hpp"
#include "core/backend/error_body.hpp"
#include "core/backend/heartbeat_reply.hpp"
#include "core/backend/login.hpp"
#include "core/json/json.hpp"
#include "core/state/state_file.hpp"

using namespace korvale;

namespace {

template <class T>
void decode(std::string_view text) {
  auto record = json::from_text<T>(text);
  if (!record) return;
  if (!json::parse(json::to_text(*record))) std::abort();
}

template <class T>
void decode_only(std::string_view text) {
  (void)json::from_text<T>(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  decode_only<backend::LoginReply>(text);
  decode<backend::DeviceConfig>(text);
  decode_only<backend::HeartbeatReply>(text);
  decode_only<backend::DesiredReply>(text);
  decode_only<backend::ErrorBody>(text);
  decode<api::Snapshot>(text);
  decode<state::PersistedState>(text);
  return 0;
}
