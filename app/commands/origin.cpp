/*
 * Matches by prefix; each constant's closing slash ends the host or port.
 */
#include "app/commands/origin.hpp"

namespace korvale::app::commands {

bool call_allowed(std::string_view uri, bool dev_page) {
  return uri.starts_with(kPageOrigin) || (dev_page && uri.starts_with(kDevPageAddress));
}

}  // namespace korvale::app::commands
