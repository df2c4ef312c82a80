/*
 * Runs a PulseAudio main loop on the calling thread and turns its asynchronous answers into
 * bounded waits. Connecting creates the loop first and then a context on it, and the returned
 * object owns both. Each wait repeats short passes of prepare, poll and dispatch until its
 * condition holds or it has to give up.
 */
#include "core/audio/pulse/client.hpp"

#include <algorithm>

namespace korvale::audio::pulse {

namespace {

// A stop request is noticed within this much.
constexpr std::chrono::milliseconds kPass{100};

}  // namespace

std::expected<Client, Error> Client::connect(const std::optional<std::string>& server,
                                             Clock::time_point deadline, std::stop_token stop) {
  Client client;
  client.loop_.reset(pa_mainloop_new());
  if (!client.loop_) return std::unexpected(Error{"cannot create the PulseAudio main loop"});
  auto context = pulse::connect(pa_mainloop_get_api(client.loop_.get()), server,
                                [&](pa_context*, const std::function<bool()>& done) {
                                  // This uses spin() because context_ is still empty during the
                                  // handshake, and run_until() would ask it for its state.
                                  return client.spin(done, deadline, stop);
                                });
  if (!context) return std::unexpected(context.error());
  client.context_ = std::move(*context);
  return client;
}

bool Client::ready() const { return pa_context_get_state(context()) == PA_CONTEXT_READY; }

Error Client::error(std::string_view what) const {
  return context_error(what, pa_context_errno(context()));
}

bool Client::iterate(std::chrono::milliseconds wait) {
  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
  // libpulse takes microseconds and reads a negative timeout as no limit, so a negative wait
  // becomes 0 and polls without blocking.
  if (pa_mainloop_prepare(loop_.get(), static_cast<int>(std::max<long long>(usec, 0))) < 0) {
    return false;
  }
  if (pa_mainloop_poll(loop_.get()) < 0) return false;
  return pa_mainloop_dispatch(loop_.get()) >= 0;
}

bool Client::run_until(const std::function<bool()>& done, Clock::time_point deadline,
                       std::stop_token stop) {
  // A failed or terminated context also ends the wait, as its answers can no longer come; done()
  // is therefore asked again afterwards.
  const auto settled = [&] {
    return done() || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context()));
  };
  return spin(settled, deadline, stop) && done();
}

bool Client::spin(const std::function<bool()>& done, Clock::time_point deadline,
                  std::stop_token stop) {
  while (!done()) {
    if (stop.stop_requested()) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // On an idle loop with 250 ms left, the passes wait about 100, 100 and 50 ms, with the stop
    // request and deadline checked between them.
    if (!iterate(std::min(left, kPass))) return false;
  }
  return true;
}

}  // namespace korvale::audio::pulse
