#pragma once

#include "core/api/stream_info.hpp"
#include "core/backend/stream_wire.hpp"

namespace korvale::backend {

// True when this program can send the service's stream: the service supports it and its format
// is MP3. The engine picks the streams that get senders by this rule.
bool sendable(const StreamWire& stream);

// The stream as the window shows it: the wire record's fields unchanged, "supported" by
// `sendable`. Cannot fail.
api::StreamInfo stream_info_from(const StreamWire& stream);

}  // namespace korvale::backend
