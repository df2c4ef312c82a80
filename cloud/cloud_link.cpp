/*
 * Starts the dashboard link on a one-worker runtime of its own and hands out the handle that talks
 * to it. The public start wraps the engine and goes through start_with, which builds the runner
 * first and then spawns the loop that owns the very runtime it runs on. Handle and loop meet only
 * in channels: requests go in through the queue, a flag carries the stop, and the status comes
 * back through a watch.
 */
#include "cloud/cloud_link.hpp"

#include "core/engine/dudezodazoz.hpp"
#include "core/log/log.hpp"

namespace korvale::cloud {
namespace {

constexpr std::string_view kTarget = "cloud";

// The link's thread: the runtime lives as long as the loop and goes with it.
struct LinkLoop {
  std::optional<runtime::Runtime> runtime;

  static asio::awaitable<void> run(std::shared_ptr<LinkLoop> self, std::shared_ptr<Runner> runner,
                                   RequestReceiver requests, runtime::WatchReceiver<bool> stop) {
    try {
      // An exception ends here as a log line, so the reset below is reached after a failed loop
      // too.
      co_await Runner::run(std::move(runner), self->runtime->handle(), std::move(requests),
                           std::move(stop));
    } catch (const std::exception& e) {
      log::error(kTarget, "cloud link: the loop failed: {}", e.what());
    } catch (...) {
      log::error(kTarget, "cloud link: the loop failed");
    }
    // On its own worker the runtime only stops here; its last worker out clears what is left.
    self->runtime.reset();
  }
};

}  // namespace

std::expected<CloudLink, std::string> CloudLink::start(engine::Dudezodazoz engine,
                                                       const engine::CoreOptions& options) {
  return start_with(std::make_shared<EngineDevice>(std::move(engine)),
                    CloudConfig::from_core_options(options));
}

std::expected<CloudLink, std::string> CloudLink::start_with(std::shared_ptr<Device> device,
                                                            CloudConfig config, LinkDeps deps) {
  auto [sender, receiver] = request_queue();
  auto stop = std::make_shared<runtime::WatchSender<bool>>(false);
  auto runner = Runner::create(std::move(device), std::move(config), std::move(deps.runner));
  if (!runner) return std::unexpected(runner.error());
  // The status receiver is taken now because the runner itself is moved into the loop further
  // down.
  CloudLink link(sender, (*runner)->subscribe(), stop);

  auto rt = deps.make_runtime(runtime::RuntimeOptions{.name = "cloud-link", .workers = 1});
  if (!rt) {
    log::error(kTarget, "cloud link: no runtime: {}", rt.error());
    return link;  // the runner and the queue's receiver go: every request answers `stopped`
  }
  auto loop = std::make_shared<LinkLoop>();
  loop->runtime.emplace(std::move(*rt));
  // Copied out before the spawn: from then on the loop may reset the optional on its own thread.
  const auto handle = loop->runtime->handle();
  if (!handle.spawn(
          LinkLoop::run(loop, std::move(*runner), std::move(receiver), stop->subscribe()))) {
    return std::unexpected(std::string("cloud link thread: the runtime refused the loop"));
  }
  return link;
}

asio::awaitable<MsgAnswer> CloudLink::ask(Msg::Kind kind) const {
  // The send's result is dropped because the reply alone tells the outcome: with the runner gone,
  // the await gives `stopped`.
  auto [msg, reply] = Msg::make(kind);
  (void)requests_->send(std::move(msg));
  co_return co_await Msg::answer(std::move(reply));
}

void CloudLink::shutdown() const { (void)stop_->send(true); }

}  // namespace korvale::cloud
