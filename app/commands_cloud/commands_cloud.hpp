#pragma once
#include <asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/base/command_error.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/start_core.hpp"
#include "cloud/cloud_error.hpp"
#include "cloud/cloud_link.hpp"
#include "core/engine/dudezodazoz.hpp"
#include "core/util/set_once.hpp"

// The window's side of the dashboard link: the link starter, the "cloud" event and the four
// cloud commands.
namespace korvale::app::commands_cloud {

// The shell's record of the running link: empty until "cloud-start" stores the link, then set
// for good. Readers on any thread take a copy of the handle and never block.
class CloudShell {
 public:
  // False (the link dropped) when a link is stored already.
  bool set(cloud::CloudLink link) { return cell_.set(std::move(link)); }
  // A copy of the link, or the command error "core_unavailable" / "the audio core is still
  // starting" while none is stored.
  std::expected<cloud::CloudLink, CommandError> link() const;

 private:
  util::SetOnce<cloud::CloudLink> cell_;
};

// Starts the link from the running engine and the shell's options; the program's is
// CloudLink::start.
using LinkStarter = std::function<std::expected<cloud::CloudLink, std::string>(
    engine::Dudezodazoz, const engine::CoreOptions&)>;

struct SetupDeps {
  LinkStarter start = cloud::CloudLink::start;
  ThreadLauncher launch = detached_thread_launcher();
  std::chrono::milliseconds poll = std::chrono::milliseconds(200);
};

// Registers the shell's empty CloudShell and starts the thread "cloud-start", which waits for
// the engine, starts the link, stores it and starts the status forwarder. Returns at once.
// Called once, after the engine start thread and before the tray. Main thread.
std::shared_ptr<CloudShell> setup(const std::shared_ptr<Shell>& shell, SetupDeps deps = {});

// The CloudShell registered for this shell, or none. Any thread.
std::shared_ptr<CloudShell> find(const Shell& shell);

// Sends "cloud" with the current status at once and then with the newest after every change,
// until the link's status channel closes. A task on the shell's pool.
void spawn_status_forwarder(const std::shared_ptr<Shell>& shell,
                            runtime::WatchReceiver<cloud::CloudStatus> statuses);

// A link error as a command error: "detail" only for the link codes that carry a text.
CommandError cloud_error(const cloud::CloudError& error);
// Its compact JSON text.
std::string cloud_error_json(const cloud::CloudError& error);

// "cloud_status", "cloud_link_start", "cloud_link_cancel" and "cloud_unlink".
void register_bodies(commands::Dispatcher& dispatcher);

}  // namespace korvale::app::commands_cloud
