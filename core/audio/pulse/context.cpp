/*
 * Creates, connects and closes contexts on whatever main loop the caller brings. A new context
 * gets its properties, then its state callback, then the connection request; after that the
 * caller's wait function runs the loop until the context is ready or has failed. When an attempt
 * fails after creation, the local handle disconnects and releases the context.
 */
#include "core/audio/pulse/context.hpp"

#include <fmt/format.h>

namespace korvale::audio::pulse {

namespace {

constexpr const char* kAppName = "Korvale Dudezodazoz";

Context new_context(pa_mainloop_api* api) {
  const util::Handle<pa_proplist, pa_proplist_free> props(pa_proplist_new());
  pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, kAppName);
  pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ID, "com.korvale.broadcaster");
  return Context(pa_context_new_with_proplist(api, kAppName, props.get()));
}

}  // namespace

// Disconnecting needs a live reference, so the unref comes last.
void close_context(pa_context* context) {
  pa_context_disconnect(context);
  pa_context_unref(context);
}

std::expected<Context, Error> connect(pa_mainloop_api* api,
                                      const std::optional<std::string>& server, const Wait& wait,
                                      pa_context_notify_cb_t on_state, void* userdata) {
  Context context = new_context(api);
  if (!context) return std::unexpected(Error{"cannot create a PulseAudio context"});
  pa_context* c = context.get();
  // Set before connecting, so that the callback sees the state changes from the first one on.
  if (on_state) pa_context_set_state_callback(c, on_state, userdata);
  if (pa_context_connect(c, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) <
      0) {
    return std::unexpected(
        context_error("cannot connect to the sound server", pa_context_errno(c)));
  }
  // Failure counts as settled too, so a refused connection ends the wait at once; the state check
  // further down tells it from a timeout.
  const bool settled = wait(c, [c] {
    const auto state = pa_context_get_state(c);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled) return std::unexpected(Error{"the sound server did not answer in time"});
  if (pa_context_get_state(c) != PA_CONTEXT_READY) {
    return std::unexpected(
        context_error("cannot connect to the sound server", pa_context_errno(c)));
  }
  return context;
}

Error context_error(std::string_view what, int error) {
  // A refusal drops `what`, so its text is the same whichever request was refused.
  if (error == PA_ERR_ACCESS) {
    return {fmt::format("{} by the sound server ({})", kRecordingNotAllowed, pa_strerror(error)),
            ErrorKind::access_denied};
  }
  return {fmt::format("{}: {}", what, pa_strerror(error))};
}

}  // namespace korvale::audio::pulse
