/*
 * Writes a login outcome as one flat JSON object: the "kind" tag goes first, then the fields of
 * whichever variant is held, in that same object.
 */
#include "core/api/login_outcome.hpp"

#include <type_traits>

namespace korvale::api {

void LoginOutcome::json_write(json::Writer& w) const {
  w.begin_object();
  w.key("kind");
  std::visit(
      [&](const auto& variant) {
        using Variant = std::decay_t<decltype(variant)>;
        w.string(std::is_same_v<Variant, LoggedIn> ? "loggedIn" : "chooseRadio");
        json::write_record_fields(w, variant);
      },
      outcome);
  w.end_object();
}

}  // namespace korvale::api
