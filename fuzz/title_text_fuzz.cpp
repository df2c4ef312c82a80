// Any bytes as a now-playing file: the text is valid UTF-8 and its title one clean line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/title/clean_title.hpp"
#include "core/title/decode_text.hpp"
#include "core/title/resolve.hpp"
#include "core/util/text.hpp"

using namespace korvale;

namespace {

bool is_clean_line(const std::string& title) {
  // Validity is tested before the loop, which steps by decoded length and so relies on whole
  // sequences. A title that trimming would still change, such as " a", fails too.
  if (title.empty() || !util::is_valid_utf8(title) || util::trim(title) != title) return false;
  std::size_t chars = 0;
  // Counts code points, not bytes, against the cap: "é" takes two bytes but adds one.
  for (std::size_t at = 0; at < title.size(); ++chars) {
    const auto d = util::decode_utf8_at(title, at);
    if (util::is_control(d.code_point)) return false;
    at += d.length;
  }
  return chars <= title::kMaxTitleChars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Every input runs with both values of the flag, so one corpus entry exercises both.
  for (const bool cut : {false, true}) {
    const std::string text = title::decode_text(bytes, cut);
    if (!util::is_valid_utf8(text)) std::abort();
    const auto title = title::clean_title(text);
    // No title at all is an accepted outcome; an empty one is not.
    if (title && !is_clean_line(*title)) std::abort();
    const auto resolved = title::resolve(std::nullopt, title, std::string(bytes), cut);
    if (resolved.title && !util::is_valid_utf8(*resolved.title)) std::abort();
  }
  return 0;
}
