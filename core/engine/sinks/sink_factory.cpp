/*
 * Wraps stream sender handles as sinks, so that the engine can hold them behind an interface, and
 * ends them in bulk. A sink owns its handle from the spawn on; stopping is a signal followed by a
 * bounded wait.
 */
#include "core/engine/sinks/sink_factory.hpp"

#include <utility>

#include "core/log/log.hpp"

namespace korvale::engine {
namespace {

class SenderSink final : public Sink {
 public:
  explicit SenderSink(icecast::SinkHandle handle) : handle_(std::move(handle)) {}

  const icecast::SinkSpec& spec() const override { return handle_.spec(); }
  encoder::SinkFeed feed() const override { return handle_.feed(); }
  api::SinkStatus status(bool live) const override { return handle_.status(live); }
  bool is_connected() const override { return handle_.is_connected(); }
  std::optional<std::string> connected_since() const override { return handle_.connected_since(); }
  void signal_stop() override { handle_.signal_stop(); }
  bool join_for(std::chrono::milliseconds limit) override { return handle_.join_for(limit); }

 private:
  icecast::SinkHandle handle_;
};

}  // namespace

// A failed spawn passes the handle's error on, and no sink is made.
std::expected<SinkPtr, api::CoreError> SenderFactory::spawn(icecast::SinkSpec spec,
                                                            std::shared_ptr<api::Signals> signals) {
  auto handle =
      icecast::SinkHandle::spawn(std::move(spec), transport_, std::move(signals), timings_, clock_);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return std::make_unique<SenderSink>(std::move(*handle));
}

void stop_all(std::vector<SinkPtr> sinks, std::chrono::milliseconds per_sender) {
  // All are signalled before the first wait, so they wind down side by side. The limit applies to
  // each sender, not to the whole: four stuck senders at 2 s each hold the caller for up to 8 s.
  for (auto& sink : sinks) sink->signal_stop();
  for (auto& sink : sinks) {
    if (sink->join_for(per_sender)) continue;
    log::with(log::Level::warn, "sink",
              "sink thread did not exit in time (stopped, holds no mount)",
              {{"target", sink->spec().target}, {"mount", sink->spec().request.mount}});
  }
}

}  // namespace korvale::engine
