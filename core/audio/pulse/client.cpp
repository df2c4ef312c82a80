#include "core/audio/pulse/client.hpp"

#include <algorithm>

#include "core/audio/pulse/query.hpp"

namespace korvale::audio::pulse {

namespace {

// A stop request is noticed within this much.
constexpr std::chrono::milliseconds kPass{100};

}  // namespace

void Client::ContextDeleter::operator()(pa_context* c) const {
  pa_context_disconnect(c);
  pa_context_unref(c);
}

std::expected<Client, DeviceError> Client::connect(const std::optional<std::string>& server,
                                                   Clock::time_point deadline,
                                                   std::stop_token stop) {
  Client client;
  client.loop_.reset(pa_mainloop_new());
  if (!client.loop_) return std::unexpected(DeviceError{"cannot create the PulseAudio main loop"});
  pa_proplist* props = client_properties();
  client.context_.reset(pa_context_new_with_proplist(pa_mainloop_get_api(client.loop_.get()),
                                                     "Korvale Dudezodazoz", props));
  pa_proplist_free(props);
  if (!client.context_) return std::unexpected(DeviceError{"cannot create a PulseAudio context"});
  if (pa_context_connect(client.context(), server ? server->c_str() : nullptr,
                         PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(client.error("cannot connect to the sound server"));
  }
  const bool settled = client.run_until(
      [&] {
        const auto state = pa_context_get_state(client.context());
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      },
      deadline, stop);
  if (!settled) return std::unexpected(DeviceError{"the sound server did not answer in time"});
  if (!client.ready()) return std::unexpected(client.error("cannot connect to the sound server"));
  return client;
}

bool Client::ready() const { return pa_context_get_state(context()) == PA_CONTEXT_READY; }

DeviceError Client::error(std::string_view what) const {
  return context_error(what, pa_context_errno(context()));
}

bool Client::iterate(std::chrono::milliseconds wait) {
  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
  if (pa_mainloop_prepare(loop_.get(), static_cast<int>(std::max<long long>(usec, 0))) < 0) {
    return false;
  }
  if (pa_mainloop_poll(loop_.get()) < 0) return false;
  return pa_mainloop_dispatch(loop_.get()) >= 0;
}

bool Client::run_until(const std::function<bool()>& done, Clock::time_point deadline,
                       std::stop_token stop) {
  while (!done()) {
    const auto state = pa_context_get_state(context());
    if (!PA_CONTEXT_IS_GOOD(state) || stop.stop_requested()) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (!iterate(std::min(left, kPass))) return false;
  }
  return true;
}

}  // namespace korvale::audio::pulse
