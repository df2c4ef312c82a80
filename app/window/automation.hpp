#pragma once
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace korvale::app {

// Whether WebKit's automation may drive the window: only for the tests' WebDriver, with the
// argument "--automation" and KORVALE_TEST_AUTOMATION=1 together. `variable` is the
// variable's value (nullptr when unset). Pure.
bool automation_requested(const std::vector<std::string>& argv, const char* variable);

// Allows automation on the view's context and answers every session's request for a view with
// this view (created controlled by automation). Logs a warning the first time. Main thread.
void allow_automation(WebKitWebView* view);

}  // namespace korvale::app
