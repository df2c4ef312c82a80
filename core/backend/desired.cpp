#include "core/backend/desired.hpp"

#include <algorithm>

namespace korvale::backend {

json::Status Desired::json_read(const json::Value& v, Desired& out) {
  if (auto s = read_wire_record(v, out); !s) return s;
  // Any JSON number reads, 1e39 included; an out-of-range gain is kept inside the range the
  // device applies, so that it can never reach the state file as a number it cannot hold.
  out.gain_db = std::clamp(out.gain_db, kMinGainDb, kMaxGainDb);
  return {};
}

std::string desired_request_body(std::optional<float> gain_db,
                                 const std::optional<InputChange>& input_device) {
  json::TextWriter w(json::Layout::compact);
  w.begin_object();
  if (gain_db) {
    w.key("gain_db");
    w.f64(static_cast<double>(*gain_db));
  }
  if (input_device) {
    w.key("input_device");
    json::write_value(w, *input_device);
  }
  w.end_object();
  return w.take();
}

}  // namespace korvale::backend
