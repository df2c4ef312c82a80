/*
 * Builds scripted replies by chained calls that each return an altered copy, so one base reply can
 * be shared and varied, and looks up headers of a recorded request.
 */
#include "testing/fake_service/scripted_reply.hpp"

#include <algorithm>
#include <cctype>

namespace korvale::testkit {

ScriptedReply ScriptedReply::header(std::string name, std::string value) const {
  ScriptedReply r = *this;
  r.headers.emplace_back(std::move(name), std::move(value));
  return r;
}

ScriptedReply ScriptedReply::typed(std::string type) const {
  ScriptedReply r = *this;
  r.content_type = std::move(type);
  return r;
}

ScriptedReply ScriptedReply::delayed(std::chrono::milliseconds wait) const {
  ScriptedReply r = *this;
  r.delay = wait;
  return r;
}

ScriptedReply ScriptedReply::cut(std::size_t bytes) const {
  ScriptedReply r = *this;
  r.cut_after = bytes;
  return r;
}

// Lowers only the asked name, so whoever fills `headers` must store lower-case names or the lookup
// misses them.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  std::string key(name);
  std::ranges::transform(key, key.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [n, v] : headers) {
    if (n == key) return v;
  }
  return std::nullopt;
}

}  // namespace korvale::testkit
