#pragma once
#include <string>

namespace korvale::api {

// One channel of the logged-in radio.
struct ChannelRef {
  std::string slug;  // the service's identifier, sent back to change the channel
  std::string name;  // display name; the window shows the slug when it is empty

  bool operator==(const ChannelRef&) const = default;
};

}  // namespace korvale::api
