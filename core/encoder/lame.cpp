/*
 * Wraps LAME as a constant-bitrate stereo encoder whose output is cut into whole frames. create()
 * sets all parameters, then lets LAME check the combination, and returns either a ready encoder or
 * an error text. encode() passes each block to LAME and its bytes on to the framer, which keeps an
 * unfinished frame for the next call.
 */
#include "core/encoder/lame.hpp"

#include <lame/lame.h>

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "core/util/text.hpp"

namespace korvale::encoder {

std::expected<Mp3Encoder, std::string> Mp3Encoder::create(std::uint32_t bitrate_kbps,
                                                          std::uint32_t sample_rate) {
  Handle handle(lame_init());
  if (!handle) return std::unexpected(std::string("lame_init failed"));
  lame_t h = handle.get();
  const int rate = static_cast<int>(sample_rate);
  // Every setter runs even after a refusal, so one failure text covers them all.
  bool refused = false;
  refused |= lame_set_in_samplerate(h, rate) != 0;
  // The output rate equals the input rate, so LAME doesn't resample.
  refused |= lame_set_out_samplerate(h, rate) != 0;
  refused |= lame_set_num_channels(h, 2) != 0;
  refused |= lame_set_VBR(h, vbr_off) != 0;
  refused |= lame_set_brate(h, static_cast<int>(bitrate_kbps)) != 0;
  refused |= lame_set_mode(h, JOINT_STEREO) != 0;
  refused |= lame_set_quality(h, 2) != 0;
  // With the tag on, the stream would begin with an information frame that holds no audio.
  refused |= lame_set_bWriteVbrTag(h, 0) != 0;
  // This setter returns nothing, so it can't join the refusal check. ID3 tags would put bytes
  // between the frames that belong to none.
  lame_set_write_id3tag_automatic(h, 0);
  if (refused)
    return std::unexpected(fmt::format("lame parameter rejected for {} kbps", bitrate_kbps));
  // Must follow all setters and precede the first encode call, as LAME derives its internal set-up
  // here.
  if (lame_init_params(h) < 0) {
    return std::unexpected(
        fmt::format("lame_init_params failed for {} kbps @ {} Hz", bitrate_kbps, sample_rate));
  }
  return Mp3Encoder(std::move(handle), bitrate_kbps);
}

void Mp3Encoder::encode(std::span<const float> interleaved, std::vector<Mp3Frame>& frames) {
  const std::size_t n = interleaved.size();
  const std::size_t per_channel = n / 2;
  if (per_channel == 0) return;
  // LAME's documented worst case: 1.25 bytes per sample and channel plus 7200.
  const std::size_t need = n / 2 + n / 8 + 7200;
  // Grows only: 10 ms at 48 kHz is n = 960 and needs 480 + 120 + 7200 = 7800 bytes, and later
  // blocks of that size reuse them.
  if (out_.size() < need) out_.resize(need);
  const int written = lame_encode_buffer_interleaved_ieee_float(
      handle_.get(), interleaved.data(), static_cast<int>(per_channel), out_.data(),
      static_cast<int>(out_.size()));
  // A negative result is an error code, not a length. The block is lost, while the framer keeps
  // the bytes it already had.
  if (written < 0) {
    log::with(log::Level::error, "encoder", "lame encode error",
              {{"bitrate", std::to_string(bitrate_)}, {"code", std::to_string(written)}});
    return;
  }
  framer_.push(std::span<const std::uint8_t>(out_.data(), static_cast<std::size_t>(written)),
               frames);
}

std::string lame_version() {
  const char* text = get_lame_version();
  if (text == nullptr) return "unknown";
  return util::to_valid_utf8(text);
}

}  // namespace korvale::encoder
