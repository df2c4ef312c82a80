/*
 * Ties the application host interface to PulseAudio: one optional server name is kept and passed
 * to both the session listing and the recorders, so both ask the same server.
 */
#include <memory>
#include <utility>

#include "core/audio/pulse/app_recorder.hpp"
#include "core/audio/pulse/host.hpp"
#include "core/audio/pulse/sessions.hpp"

namespace korvale::audio::pulse {

namespace {

class PulseApps final : public AppHost {
 public:
  explicit PulseApps(std::optional<std::string> server) : server_(std::move(server)) {}

  std::expected<std::vector<std::uint32_t>, Error> session_pids() const override {
    return pulse::session_pids(server_);
  }
  // Constructing the recorder does not connect yet; its start() does that.
  std::unique_ptr<AppRecording> record(AppSink& sink) const override {
    return std::make_unique<AppRecorder>(server_, sink);
  }

 private:
  std::optional<std::string> server_;
};

}  // namespace

AppHostPtr make_app_host(std::optional<std::string> server) {
  return std::make_shared<PulseApps>(std::move(server));
}

}  // namespace korvale::audio::pulse
