#pragma once
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/api/radio_ref.hpp"
#include "core/json/codec.hpp"

namespace korvale::api {

// The successful result of a cloud-mode login: logged in to a radio, or radios to choose
// from before logging in again. The reply of the window's login command.
struct LoginOutcome {
  struct LoggedIn {
    RadioRef radio;
    std::string device_id;

    bool operator==(const LoggedIn&) const = default;
    static auto json_fields() {
      return std::tuple{json::field("radio", &LoggedIn::radio),
                        json::field("deviceId", &LoggedIn::device_id)};
    }
  };
  struct ChooseRadio {
    std::vector<RadioRef> radios;  // in the service's order; may be empty

    bool operator==(const ChooseRadio&) const = default;
    static auto json_fields() { return std::tuple{json::field("radios", &ChooseRadio::radios)}; }
  };

  std::variant<LoggedIn, ChooseRadio> outcome;

  bool operator==(const LoginOutcome&) const = default;

  // {"kind":"loggedIn",…} or {"kind":"chooseRadio",…}: "kind" first, then the variant's keys.
  void json_write(json::Writer& w) const;
};

}  // namespace korvale::api
