// Any text: the reader fails with a placed message or yields a document that writes back to the
// same document, in both layouts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"

using namespace korvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(text);
  if (!value) {
    const auto& message = value.error().message;
    if (message != "recursion limit exceeded" && message.find(" at line ") == message.npos) {
      std::abort();
    }
    return 0;
  }
  for (const auto layout : {json::Layout::compact, json::Layout::pretty}) {
    auto again = json::parse(json::to_text(*value, layout));
    if (!again || !(*again == *value)) std::abort();
  }
  return 0;
}
