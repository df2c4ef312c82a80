#pragma once
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/shell/shell.hpp"

namespace korvale::app {

// Delivers window events as window.__korvaleEvent(name, payloadText), called with real
// arguments (never spliced into script text). emit() from any thread: the call is handed to
// the main loop and never waited for. An event for a view that is gone is dropped.
class WebEmitter final : public Emitter {
 public:
  WebEmitter();
  ~WebEmitter() override;
  WebEmitter(const WebEmitter&) = delete;
  WebEmitter& operator=(const WebEmitter&) = delete;

  // Main thread; the view is held weakly.
  void attach(WebKitWebView* view);
  void emit(std::string_view name, std::string payload) override;

  struct Target;  // what a pending delivery holds

 private:
  std::shared_ptr<Target> target_;
};

}  // namespace korvale::app
