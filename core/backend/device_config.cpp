/*
 * Writes the source login by hand, so the password stays out.
 */
#include "core/backend/device_config.hpp"

namespace korvale::backend {

void SourceCreds::json_write(json::Writer& w) const {
  w.begin_object();
  w.key("username");
  w.string(username);
  w.end_object();
}

}  // namespace korvale::backend
