/*
 * Turns a stream from the backend into the record shown, marked as supported only if the backend's
 * own flag is set and the format also counts as MP3.
 */
#include "core/api/stream_info.hpp"

#include "core/api/mp3_format.hpp"

namespace korvale::api {

bool sendable(const backend::StreamWire& stream) {
  return stream.supported && is_mp3_format(stream.format);
}

StreamInfo StreamInfo::from(const backend::StreamWire& stream) {
  return StreamInfo{.id = stream.id,
                    .name = stream.name,
                    .mount = stream.mount,
                    .bitrate = stream.bitrate,
                    .format = stream.format,
                    .supported = sendable(stream)};
}

}  // namespace korvale::api
