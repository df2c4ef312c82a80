#pragma once
#include <webkit2/webkit2.h>

#include <memory>

#include "app/commands/dispatcher.hpp"

namespace korvale::app {

// Answers the page's calls: the script message handler with reply "ipc" of the view, whose
// messages (the JSON text {"cmd", "args"}) go to the dispatcher. A call resolves with the
// result's JSON text or rejects with the error text, answered once on the main loop. Calls are
// refused unless the view shows the program's page. Main thread; the view is held weakly.
void answer_page_calls(WebKitWebView* view, std::shared_ptr<const commands::Dispatcher> dispatcher);

// Runs a job on the GTK main loop, from any thread, in the order posted; never runs it on the
// caller's thread, never waits for it. Once the loop has ended a job waits for an iteration
// that may never come.
void post_to_main_loop(std::move_only_function<void()> job);

}  // namespace korvale::app
