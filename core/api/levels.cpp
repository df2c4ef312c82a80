/*
 * Writes one meter frame as a JSON object, with each left and right pair as an array of two
 * numbers.
 */
#include "core/api/levels.hpp"

namespace korvale::api {

namespace {
void write_pair(json::Writer& w, const std::array<float, 2>& pair) {
  w.begin_array();
  w.f32(pair[0]);
  w.f32(pair[1]);
  w.end_array();
}
}  // namespace

void Levels::json_write(json::Writer& w) const {
  w.begin_object();
  w.key("rmsDb");
  write_pair(w, rms_db);
  w.key("peakDb");
  write_pair(w, peak_db);
  w.key("gainReductionDb");
  w.f32(gain_reduction_db);
  w.key("loudnessLufs");
  // The key stays even without a measurement, with null as its value.
  if (loudness_lufs) {
    w.f32(*loudness_lufs);
  } else {
    w.null();
  }
  w.key("agcGainDb");
  w.f32(agc_gain_db);
  w.end_object();
}

}  // namespace korvale::api
