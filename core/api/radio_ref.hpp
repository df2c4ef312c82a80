#pragma once
#include <string>

namespace korvale::api {

// One radio of the broadcasting service.
struct RadioRef {
  std::string codename;  // the service's identifier
  std::string name;      // display name

  bool operator==(const RadioRef&) const = default;
};

}  // namespace korvale::api
