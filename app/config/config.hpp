#pragma once
#include <span>
#include <string_view>

#include "app/config/build_config.hpp"

namespace korvale::app {

// The program's built-in configuration: fixed at build time, never read from a file, the same
// for every thread.
struct WindowConfig {
  std::string_view label;
  std::string_view title;
  std::string_view url;
  int width, height;          // logical pixels
  int min_width, min_height;  // geometry hints
};

struct AppConfig {
  std::string_view product_name;
  std::string_view identifier;  // the unique id on the session bus and the per-user folders
  std::string_view version;
  std::string_view default_backend_url;
  WindowConfig window;
  // The page's content policy. Connections only to the page's own origin: the page talks to
  // the program through WebKit's message handler, which needs no address.
  std::string_view content_policy;
  // The development server's page, only in builds that ask for it.
  std::string_view dev_page_url;
};

inline constexpr AppConfig kAppConfig{
    .product_name = "Korvale Dudezodazoz",
    .identifier = "com.korvale.broadcaster",
    .version = KORVALE_APP_VERSION,
    .default_backend_url = KORVALE_DEFAULT_BACKEND_URL,
    .window = {.label = "main",
               .title = "Korvale Dudezodazoz",
               .url = "app://localhost/index.html",
               .width = 480,
               .height = 720,
               .min_width = 400,
               .min_height = 520},
    .content_policy =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data:; font-src 'self' data:; connect-src 'self'",
    .dev_page_url = KORVALE_DEV_PAGE ? "http://localhost:1420/" : "",
};

// The window icons, PNG files embedded at build time, smallest first, and their file names.
std::span<const std::span<const unsigned char>> window_icons();
std::span<const std::string_view> window_icon_names();

}  // namespace korvale::app
