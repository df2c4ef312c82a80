#pragma once
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell/shell.hpp"

namespace korvale::app {

// Delivers window events to the page's window.__korvaleEvents(batchText), called with real
// arguments (never spliced into script text), the batch being the JSON text
// [name, payloadText, name, payloadText, ...]. emit() from any thread: the event is queued for
// the main loop and never waited for. Events queued since the last delivery go to the page in
// one call, at most one call per `gap`: a "levels" event replaces a queued one (only the newest
// meters matter), every other event is kept, and the page sees them in the order they were
// emitted. Nothing is scheduled while nothing is queued. Events for a view that is gone are
// dropped.
class WebEmitter final : public Emitter {
 public:
  // About one frame of the page.
  static constexpr std::chrono::milliseconds kDefaultGap{16};

  explicit WebEmitter(std::chrono::milliseconds gap = kDefaultGap);
  ~WebEmitter() override;
  WebEmitter(const WebEmitter&) = delete;
  WebEmitter& operator=(const WebEmitter&) = delete;

  // Main thread; the view is held weakly.
  void attach(WebKitWebView* view);
  void emit(std::string_view name, std::string payload) override;

  struct Target;  // the queue and the view, shared with a scheduled delivery

 private:
  std::shared_ptr<Target> target_;
};

}  // namespace korvale::app
