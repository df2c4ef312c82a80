#pragma once
#include <string>
#include <variant>
#include <vector>

#include "core/api/radio_ref.hpp"

namespace korvale::api {

// The successful result of a cloud-mode login: logged in to a radio, or radios to choose
// from before logging in again. Written once as the login command's reply; never read.
struct LoginOutcome {
  struct LoggedIn {
    RadioRef radio;
    std::string device_id;
    bool operator==(const LoggedIn&) const = default;
  };
  struct ChooseRadio {
    std::vector<RadioRef> radios;  // in the service's order; may be empty
    bool operator==(const ChooseRadio&) const = default;
  };

  std::variant<LoggedIn, ChooseRadio> outcome;

  bool operator==(const LoginOutcome&) const = default;
};

}  // namespace korvale::api
