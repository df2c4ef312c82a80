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

}  // namespace korvale::app
