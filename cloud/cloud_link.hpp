#pragma once
#include <asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "cloud/cloud_status.hpp"
#include "cloud/config.hpp"
#include "cloud/device.hpp"
#include "cloud/msg.hpp"
#include "cloud/request_queue.hpp"
#include "cloud/runner.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/watch.hpp"

namespace korvale::engine {
class Dudezodazoz;
struct CoreOptions;
}  // namespace korvale::engine

namespace korvale::cloud {

// Makes the link's one-worker runtime ("cloud-link"); tests make it fail.
using RuntimeFactory =
    std::function<std::expected<runtime::Runtime, std::string>(runtime::RuntimeOptions)>;

// What start_with builds on besides the device and the settings.
struct LinkDeps {
  RunnerDeps runner{};
  RuntimeFactory make_runtime = runtime::Runtime::create;
};

// The handle of the running dashboard link: the request queue's sender, a receiver of the
// status, the stop. Cheap to copy; every copy talks to the same runner. Any thread.
class CloudLink {
 public:
  // Wraps the engine as the Device and starts the link with the settings of `options`.
  static std::expected<CloudLink, std::string> start(engine::Dudezodazoz engine,
                                                     const engine::CoreOptions& options);
  // Builds the runner here (it reads "cloud.json" and the token store) and starts its thread
  // "cloud-link". A runtime that cannot be made is logged and leaves a link that answers every
  // request `stopped`.
  static std::expected<CloudLink, std::string> start_with(std::shared_ptr<Device> device,
                                                          CloudConfig config, LinkDeps deps = {});

  // The latest published status; never waits, also after the runner ended.
  CloudStatus status() const { return *status_.borrow(); }
  // A receiver of every later status (it has seen the current one).
  runtime::WatchReceiver<CloudStatus> statuses() const { return status_; }

  // The runner's answer; `stopped` when the runner has ended or ends before answering.
  asio::awaitable<MsgAnswer> link_start() const { return ask(Msg::Kind::LinkStart); }
  asio::awaitable<MsgAnswer> ask(Msg::Kind kind) const;

  // Asks the runner to stop; the result of the send is ignored.
  void shutdown() const;

 private:
  CloudLink(std::shared_ptr<RequestSender> requests, runtime::WatchReceiver<CloudStatus> status,
            std::shared_ptr<runtime::WatchSender<bool>> stop)
      : requests_(std::move(requests)), status_(std::move(status)), stop_(std::move(stop)) {}

  std::shared_ptr<RequestSender> requests_;
  runtime::WatchReceiver<CloudStatus> status_;
  std::shared_ptr<runtime::WatchSender<bool>> stop_;
};

}  // namespace korvale::cloud
