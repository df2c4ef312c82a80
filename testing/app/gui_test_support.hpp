#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace korvale::app::test {

// Runs the main loop until the condition holds (true) or the limit passed (false).
inline bool pump_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// The script's value as text, or none when it failed or the limit passed.
inline std::optional<std::string> evaluate(WebKitWebView* view, const std::string& script) {
  struct Result {
    bool done = false;
    std::optional<std::string> text;
  } result;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        if (JSCValue* v =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr)) {
          char* s = jsc_value_to_string(v);
          r->text = s;
          g_free(s);
          g_object_unref(v);
        }
        r->done = true;
      },
      &result);
  if (!pump_until([&] { return result.done; })) return std::nullopt;
  return result.text;
}

// Runs `body` as an async function of the page with `args` (a{sv}, floating) as its arguments
// and gives its awaited value as text, or the error's message after "error: ".
inline std::optional<std::string> call_function(WebKitWebView* view, const std::string& body,
                                                GVariant* args) {
  struct Result {
    bool done = false;
    std::optional<std::string> text;
  } result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, args, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), res, &error)) {
          char* s = jsc_value_to_string(v);
          r->text = s;
          g_free(s);
          g_object_unref(v);
        } else {
          r->text = std::string("error: ") + (error ? error->message : "unknown");
          if (error) g_error_free(error);
        }
        r->done = true;
      },
      &result);
  if (!pump_until([&] { return result.done; })) return std::nullopt;
  return result.text;
}

}  // namespace korvale::app::test
