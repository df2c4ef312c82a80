// Any text as a server profile from the window or the state file: decoding fails cleanly or
// gives a profile whose written form reads back the same, and whose derived values (can it be
// sent, its Shoutcast 2 stream id, its listener address) are sane.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/api/server_profile.hpp"
#include "core/json/json.hpp"
#include "core/util/text.hpp"

using namespace korvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto profile = json::from_text<api::ServerProfile>(text);
  if (!profile) return 0;
  (void)api::streamable(*profile);
  if (api::sid(*profile) == 0) std::abort();
  if (const auto url = api::effective_listen_url(*profile)) {
    // Shown as a link and written to the state file: valid text, never empty.
    if (url->empty() || !util::is_valid_utf8(*url)) std::abort();
  }
  auto again = json::from_text<api::ServerProfile>(json::to_text(*profile));
  if (!again || !(*again == *profile)) std::abort();
  return 0;
}
