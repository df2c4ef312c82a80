#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/api/channel_ref.hpp"
#include "core/backend/wire_record.hpp"
#include "core/json/codec.hpp"

namespace korvale::backend {

// The body of POST "channel/": {"channel":"<slug>"}. Written only.
struct ChannelRequest {
  std::string channel;  // the slug, already trimmed and never empty

  static auto json_fields() { return std::tuple{json::field("channel", &ChannelRequest::channel)}; }
};

// The body of a successful reply to POST "channel/": the channel now set. Read only.
struct ChannelReply {
  static constexpr std::string_view kJsonName = "ChannelReply";

  api::ChannelRef channel;
  std::optional<std::string> config_version;  // of the device configuration after the change

  bool operator==(const ChannelReply&) const = default;

  static auto json_fields() {
    return std::tuple{json::field("channel", &ChannelReply::channel, json::Missing::required),
                      json::field("config_version", &ChannelReply::config_version)};
  }
  static json::Status json_read(const json::Value& v, ChannelReply& out) {
    return read_wire_record(v, out);
  }
};

}  // namespace korvale::backend
