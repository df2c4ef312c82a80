/*
 * Feeds a whole MP3 stream to libmpg123 at once and reads it back in blocks of float samples. A
 * decoder that cannot be set up gives an empty result with clean false.
 */
#include "testing/mp3/decode.hpp"

#include <memory>

namespace korvale::testkit {

DecodedMp3 decode_mp3(std::span<const std::uint8_t> mp3) {
  DecodedMp3 d;
  mpg123_init();
  const std::unique_ptr<mpg123_handle, decltype(&mpg123_delete)> handle(
      mpg123_new(nullptr, nullptr), &mpg123_delete);
  mpg123_handle* mh = handle.get();
  if (mh == nullptr) return d;
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // Clears the accepted formats, then admits float alone at the rates the library lists, so a
  // stream comes out at its own rate.
  mpg123_format_none(mh);
  const long* rates = nullptr;
  std::size_t count = 0;
  mpg123_rates(&rates, &count);
  for (std::size_t i = 0; i < count; ++i) {
    mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  }
  if (mpg123_open_feed(mh) != MPG123_OK || mpg123_feed(mh, mp3.data(), mp3.size()) != MPG123_OK) {
    return d;
  }
  std::vector<unsigned char> buf(1 << 16);
  for (;;) {
    std::size_t done = 0;
    const int rc = mpg123_read(mh, buf.data(), buf.size(), &done);
    const auto* f = reinterpret_cast<const float*>(buf.data());
    d.samples.insert(d.samples.end(), f, f + done / sizeof(float));
    // Not an end: it announces rate and channels, and reading goes on.
    if (rc == MPG123_NEW_FORMAT) {
      int encoding = 0;
      mpg123_getformat(mh, &d.rate, &d.channels, &encoding);
      mpg123_info2(mh, &d.info);
    } else if (rc != MPG123_OK) {
      // All input is already fed, so a request for more means it was used up.
      d.clean = rc == MPG123_NEED_MORE;
      return d;
    }
  }
}

DecodedMp3 decode_mp3(std::string_view mp3) {
  return decode_mp3(std::span(reinterpret_cast<const std::uint8_t*>(mp3.data()), mp3.size()));
}

}  // namespace korvale::testkit
