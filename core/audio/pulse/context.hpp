#pragma once
#include <pulse/pulseaudio.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/audio/device_layer.hpp"
#include "core/util/handle.hpp"

namespace korvale::audio::pulse {

// Text that opens every error caused by the sound server refusing to let us record.
inline constexpr std::string_view kRecordingNotAllowed = "system audio recording is not allowed";

// Disconnects the context and drops our reference to it.
void close_context(pa_context* context);

// Our context on a main loop; destroying it disconnects it.
using Context = util::Handle<pa_context, close_context>;

// Our reference to a request's operation. The answer comes through the request's callback
// whether or not the operation is kept, so most requests drop it at once.
using Operation = util::Handle<pa_operation, pa_operation_unref>;

// Runs the caller's main loop until done() holds or the wait gives up (its deadline, a stop
// request, a broken loop); returns done().
using Wait = std::function<bool(pa_context* context, const std::function<bool()>& done)>;

// How every connection to the sound server is made, whatever runs the main loop: a context
// with our application properties on the loop's api, connected without ever spawning a daemon,
// waited for until it is ready. on_state, when given, is the context's state callback from the
// start (a threaded loop's waits are woken by it). Runs on the loop's thread, or holding a
// threaded loop's lock.
std::expected<Context, Error> connect(pa_mainloop_api* api,
                                      const std::optional<std::string>& server, const Wait& wait,
                                      pa_context_notify_cb_t on_state = nullptr,
                                      void* userdata = nullptr);

// The error of a failed context or stream, from libpulse's error number. An access refusal is
// of kind access_denied, with a text of its own that begins with kRecordingNotAllowed.
Error context_error(std::string_view what, int error);

}  // namespace korvale::audio::pulse
