#pragma once
#include <memory>

#include "app/release/release_state.hpp"

namespace korvale::app::release_check {

// GIO's default handler for the address's scheme, launched on the main thread with the address
// as its one argument. On the main thread the launch's failure is the answer; from another thread
// the launch is handed to the main loop and a failure is logged.
std::shared_ptr<UriOpener> gio_uri_opener();

}  // namespace korvale::app::release_check
