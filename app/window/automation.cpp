/*
 * Puts the switch for WebKit automation in one check and its setup in another step. The check
 * reads the arguments and one variable's value; the setup turns automation on for the view's web
 * context, then names the program to each session that starts and gives it the existing view. That
 * view travels as untyped user data through both signal connections, so it has to outlive them.
 */
#include "app/window/automation.hpp"

#include <algorithm>
#include <string_view>

#include "app/config/config.hpp"
#include "core/log/log.hpp"

namespace korvale::app {
namespace {

constexpr std::string_view kTarget = "app::window";

WebKitWebView* answer_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  log::warn(kTarget, "an automation session started: {}",
            webkit_automation_session_get_id(session));
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kAppConfig.product_name).c_str());
  webkit_automation_session_set_application_info(session, info);
  // The session holds its own reference, so the one from the constructor is dropped here.
  webkit_application_info_unref(info);
  // The window's one view, never a new one: the page stays the program's own.
  g_signal_connect(session, "create-web-view", G_CALLBACK(answer_view), view);
}

}  // namespace

bool automation_requested(const std::vector<std::string>& argv, const char* variable) {
  // The search skips argv[0], so {"--automation"} alone gives false. An empty list starts at
  // begin(), since begin() + 1 would pass the end.
  const bool argument =
      std::find(argv.begin() + (argv.empty() ? 0 : 1), argv.end(), "--automation") != argv.end();
  // The null test comes first because a string_view can't be built from a null pointer.
  return argument && variable && std::string_view(variable) == "1";
}

void allow_automation(WebKitWebView* view) {
  log::warn(kTarget, "WebKit automation is allowed: this run is driven by a test");
  WebKitWebContext* context = webkit_web_view_get_context(view);
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_started), view);
}

}  // namespace korvale::app
