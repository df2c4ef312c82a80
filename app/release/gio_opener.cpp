#include "app/release/gio_opener.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "app/base/glib.hpp"
#include "app/base/main_loop.hpp"
#include "core/log/log.hpp"

namespace korvale::app::release_check {
namespace {

constexpr std::string_view kTarget = "app::release";

std::expected<void, std::string> launch(const std::string& uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return {};
  const GErrorHandle error(raw);
  return std::unexpected(std::string(error ? error->message : "no handler for the address"));
}

class GioUriOpener final : public UriOpener {
 public:
  // On the main thread the caller hears GIO's answer; from any other the launch runs on the main
  // loop and logs its failure.
  std::expected<void, std::string> open(const std::string& uri) override {
    if (on_main_thread()) return launch(uri);
    post_to_main([uri] {
      if (auto opened = launch(uri); !opened) {
        log::warn(kTarget, "could not open a release page: {}", opened.error());
      }
    });
    return {};
  }
};

}  // namespace

std::shared_ptr<UriOpener> gio_uri_opener() { return std::make_shared<GioUriOpener>(); }

}  // namespace korvale::app::release_check
