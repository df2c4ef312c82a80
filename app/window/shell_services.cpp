#include "app/window/shell_services.hpp"

#include "app/autostart/autostart.hpp"
#include "app/release/release_check.hpp"
#include "app/telemetry/telemetry.hpp"
#include "app/tray/tray.hpp"
#include "app/usage/usage.hpp"
#include "core/net/tls_context.hpp"

namespace korvale::app {
namespace {

// The release check's client as the commands pass it back.
class HttpReleaseClient final : public commands::ReleaseClient {
 public:
  explicit HttpReleaseClient(http::Client made) : client(std::move(made)) {}
  http::Client client;
};

}  // namespace

std::expected<bool, std::string> ProgramServices::autostart_enabled() {
  return Autostart::for_user(program_).enabled();
}

std::expected<void, std::string> ProgramServices::set_autostart(bool enabled) {
  return Autostart::for_user(program_).set_enabled(enabled);
}

bool ProgramServices::tray_created() { return shell_->tray_created(); }

bool ProgramServices::telemetry_enabled() { return telemetry::enabled(); }

void ProgramServices::request_quit() { app::request_quit(shell_, quit_ui_); }

void ProgramServices::relabel() { tray::relabel(*shell_); }

std::optional<std::string> ProgramServices::release_source_url() {
  return release_check::source_url();
}

std::expected<std::shared_ptr<commands::ReleaseClient>, std::string>
ProgramServices::release_client() {
  auto made = release_check::client();
  if (!made) return std::unexpected(made.error());
  return std::make_shared<HttpReleaseClient>(std::move(*made));
}

asio::awaitable<std::expected<commands::Result, std::string>> ProgramServices::run_check(
    std::shared_ptr<commands::ReleaseClient> client, std::string url) {
  auto* http_client = dynamic_cast<HttpReleaseClient*>(client.get());
  if (http_client == nullptr) co_return std::unexpected(std::string("no release check client"));
  auto found = co_await release_check::run_check(shell_, http_client->client, std::move(url));
  if (!found) co_return std::unexpected(found.error());
  co_return *found;
}

commands::Result ProgramServices::get_release_notice() {
  return release_check::get_release_notice(*shell_);
}

std::expected<void, CommandError> ProgramServices::open_release_page(std::string url) {
  return release_check::open_release_page(*shell_, url);
}

asio::awaitable<commands::Outcome> ProgramServices::check_update() {
  return updater::Updates::check_update(updates_, shell_);
}

asio::awaitable<commands::Outcome> ProgramServices::install_update() {
  return updater::Updates::install_update(updates_, shell_);
}

commands::Result ProgramServices::usage_stats_status() {
  return usage::usage_stats_status(*shell_);
}

std::expected<void, CommandError> ProgramServices::set_usage_stats(bool consent) {
  return usage::set_usage_stats(*shell_, consent);
}

std::shared_ptr<updater::Updates> program_updates(const Shell& shell,
                                                  std::function<void()> restart) {
  updater::Updates::Deps deps;
  // The trusted roots are read when an update is first looked for, not at every start.
  deps.make_updater =
      [extra_ca = shell.options().extra_ca]() -> std::expected<updater::Updater, std::string> {
    auto tls = net::TlsContext::create(extra_ca);
    if (!tls) return std::unexpected(tls.error());
    return updater::builtin_updater(tls->http_config());
  };
  deps.installer = updater::builtin_installer();
  deps.restart = std::move(restart);
  return std::make_shared<updater::Updates>(std::move(deps));
}

}  // namespace korvale::app
