/*
 * Copies the parts of the engine's sink status and levels that the heartbeat sends, and writes the
 * levels as JSON by hand so that every number goes through the writer's f32.
 */
#include "core/backend/heartbeat_request.hpp"

namespace korvale::backend {

SinkWire SinkWire::from(const api::SinkStatus& status) {
  return {status.stream_id, status.target, status.state, status.error, status.since};
}

LevelsWire LevelsWire::from(const api::Levels& levels) {
  return {levels.rms_db, levels.peak_db, levels.gain_reduction_db};
}

void LevelsWire::json_write(json::Writer& w) const {
  // Writes one key with its two channels as an array, in stored order.
  auto pair = [&](std::string_view key, const std::array<float, 2>& db) {
    w.key(key);
    w.begin_array();
    w.f32(db[0]);
    w.f32(db[1]);
    w.end_array();
  };
  w.begin_object();
  pair("rms_db", rms_db);
  pair("peak_db", peak_db);
  w.key("gain_reduction_db");
  w.f32(gain_reduction_db);
  w.end_object();
}

}  // namespace korvale::backend
