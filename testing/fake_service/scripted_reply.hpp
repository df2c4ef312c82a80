#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvale::testkit {

// One request as the fake service received it.
struct ReceivedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;                                          // the exact bytes
  int remote_port = 0;  // the client's end: equal for requests on one connection

  // The first value of a header (name in any case), or none.
  std::optional<std::string> header(std::string_view name) const;
};

// What the fake answers on one path: ScriptedReply(409, R"({"code":"x"})").header("A", "b").
struct ScriptedReply {
  int status;
  std::string body;
  std::string content_type = "application/json";  // empty: no content type
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};    // waited before the reply head is sent
  std::optional<std::size_t> cut_after;  // announce the whole body, send so many bytes, hang up

  explicit ScriptedReply(int code = 200, std::string content = {})
      : status(code), body(std::move(content)) {}
  ScriptedReply header(std::string name, std::string value) const;
  ScriptedReply typed(std::string type) const;
  ScriptedReply delayed(std::chrono::milliseconds wait) const;
  ScriptedReply cut(std::size_t bytes) const;
};

}  // namespace korvale::testkit
