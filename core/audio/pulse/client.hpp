#pragma once
#include <pulse/pulseaudio.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/audio/device_layer.hpp"
#include "core/audio/pulse/context.hpp"
#include "core/util/handle.hpp"

namespace korvale::audio::pulse {

// A connection to the sound server on a plain main loop that the owning thread runs itself:
// nothing happens between the calls below, and every callback runs inside them on that thread.
// One thread at a time.
class Client {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects (never spawning a daemon) and waits until the context is ready, at most until
  // the deadline; a stop request ends the wait early.
  static std::expected<Client, Error> connect(const std::optional<std::string>& server,
                                              Clock::time_point deadline,
                                              std::stop_token stop = {});

  pa_context* context() const { return context_.get(); }
  bool ready() const;
  // The context's error as a layer error (see context_error).
  Error error(std::string_view what) const;

  // Runs one pass of the loop: waits at most `wait` for something to happen and dispatches it.
  // False when the loop is broken.
  bool iterate(std::chrono::milliseconds wait);
  // Runs passes until done(), the deadline, a stop request or a context that is no longer
  // ready; returns done().
  bool run_until(const std::function<bool()>& done, Clock::time_point deadline,
                 std::stop_token stop = {});

 private:
  // Runs passes until done(), the deadline or a stop request; returns done().
  bool spin(const std::function<bool()>& done, Clock::time_point deadline, std::stop_token stop);

  // Declared in this order so that the context goes before its loop.
  util::Handle<pa_mainloop, pa_mainloop_free> loop_;
  Context context_;
};

}  // namespace korvale::audio::pulse
