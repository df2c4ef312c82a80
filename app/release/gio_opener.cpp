#include "app/release/gio_opener.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "core/log/log.hpp"
#include "core/util/handle.hpp"

namespace korvale::app::release_check {
namespace {

constexpr std::string_view kTarget = "app::release";

std::expected<void, std::string> launch(const std::string& uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return {};
  const util::Handle<GError, g_error_free> error(raw);
  return std::unexpected(std::string(error ? error->message : "no handler for the address"));
}

gboolean launch_on_main(gpointer data) {
  const std::unique_ptr<std::string> uri(static_cast<std::string*>(data));
  if (auto opened = launch(*uri); !opened) {
    log::warn(kTarget, "could not open a release page: {}", opened.error());
  }
  return G_SOURCE_REMOVE;
}

class GioUriOpener final : public UriOpener {
 public:
  std::expected<void, std::string> open(const std::string& uri) override {
    if (g_main_context_is_owner(g_main_context_default())) return launch(uri);
    g_main_context_invoke(nullptr, launch_on_main, new std::string(uri));
    return {};
  }
};

}  // namespace

std::shared_ptr<UriOpener> gio_uri_opener() { return std::make_shared<GioUriOpener>(); }

}  // namespace korvale::app::release_check
