/*
 * Turns a stream's wire record into the window's StreamInfo, where supported also takes in the
 * format: an "aac" stream flagged true by the service comes out as false.
 */
#include "core/backend/stream_info.hpp"

#include "core/api/mp3_format.hpp"

namespace korvale::backend {

bool sendable(const StreamWire& stream) {
  return stream.supported && api::is_mp3_format(stream.format);
}

api::StreamInfo stream_info_from(const StreamWire& stream) {
  return api::StreamInfo{.id = stream.id,
                         .name = stream.name,
                         .mount = stream.mount,
                         .bitrate = stream.bitrate,
                         .format = stream.format,
                         .supported = sendable(stream)};
}

}  // namespace korvale::backend
