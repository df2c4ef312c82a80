/*
 * Decides whether a device may take the air at once, checking the on-air name first and then any
 * open hand-over.
 */
#include "core/backend/go_on_air.hpp"

namespace korvale::backend {

bool Ownership::grants(std::string_view device_id) const {
  if (device_id.empty() || on_air_device != device_id) return false;
  if (!transition || !api::is_under_way(transition->state)) return true;
  // An open hand-over between other devices, such as C to B, does not hold back A.
  return transition->from_device != device_id && transition->to_device != device_id;
}

}  // namespace korvale::backend
