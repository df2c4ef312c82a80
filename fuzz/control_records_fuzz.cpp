// Any text as a control request file, which another process writes into the mailbox: decoding
// fails cleanly, or gives a request that reads back the same from its written form and whose
// log form stays on one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/control/records.hpp"
#include "core/json/json.hpp"

using namespace korvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto request = json::from_text<control::ControlRequest>(text);
  if (!request) return 0;
  const auto again = json::from_text<control::ControlRequest>(json::to_text(*request));
  if (!again || !(*again == *request)) std::abort();
  for (const char c : control::log_form(request->command)) {
    if (static_cast<unsigned char>(c) < 0x20) std::abort();
  }
  return 0;
}
