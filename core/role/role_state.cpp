/*
 * Copies the loose members, repeats included, into one object for the generic record reader, and
 * lets the matching record writer emit the fields.
 */
#include "core/role/role_state.hpp"

namespace korvale::role {

json::Status read_flat(const std::vector<const json::Value::Member*>& members, RoleState& out) {
  json::Value object = json::Value::empty_object();
  object.object.reserve(members.size());
  for (const auto* m : members) object.object.push_back(*m);
  return json::read_record(object, out);
}

void write_flat(json::Writer& w, const RoleState& state) { json::write_record_fields(w, state); }

}  // namespace korvale::role
