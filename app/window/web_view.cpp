#include "app/window/web_view.hpp"

#include <libsoup/soup.h>

#include <string>

#include "app/assets/serve.hpp"
#include "app/base/glib.hpp"
#include "app/config/config.hpp"
#include "app/window/rendering.hpp"
#include "core/log/log.hpp"

namespace korvale::app {
namespace {

constexpr std::string_view kTarget = "app::window";

void free_body(gpointer body) { delete static_cast<std::string*>(body); }

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& source = *static_cast<const assets::AssetSource*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  auto answer = uri.starts_with(kPageOrigin)
                    ? assets::serve(source, webkit_uri_scheme_request_get_path(request),
                                    kAppConfig.content_policy)
                    : std::unexpected(std::string("not the page's origin"));
  if (!answer) {
    log::error(kTarget, "cannot serve {}: {}", uri, answer.error());
    const GErrorHandle error(
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The stream reads the bytes after this call has returned: they move into the GBytes.
  auto* body = new std::string(std::move(answer->body));
  const auto size = std::ssize(*body);
  const GBytesHandle bytes(g_bytes_new_with_free_func(body->data(), body->size(), free_body, body));
  GObjectHandle<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectHandle<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), answer->content_type.c_str());
  if (answer->policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", answer->policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void free_source(gpointer source) { delete static_cast<assets::AssetSource*>(source); }

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  const char* uri = "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (allowed_page_address(uri)) return FALSE;
  }
  // A new window is never opened; neither is any address off the page's origin.
  log::warn(kTarget, "navigation refused: {}", std::string(uri));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page plays no sound or video, keeps no history to go back to and has no text to check.
void leave_out_unused_features(WebKitSettings* settings) {
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_media_capabilities(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
}

}  // namespace

bool allowed_page_address(std::string_view uri) {
  if (uri.starts_with(kPageOrigin)) return true;
  return !kAppConfig.dev_page_url.empty() && uri.starts_with(kAppConfig.dev_page_url);
}

std::string page_address() {
  return std::string(kAppConfig.dev_page_url.empty() ? kAppConfig.window.url
                                                     : kAppConfig.dev_page_url);
}

WebKitWebView* make_web_view(const std::filesystem::path& data_dir,
                             const std::filesystem::path& cache_dir, assets::AssetSource assets,
                             bool automation) {
  GObjectHandle<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  GObjectHandle<WebKitWebContext> context(
      webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_spell_checking_enabled(context.get(), FALSE);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  webkit_web_context_register_uri_scheme(context.get(), "app", serve_request,
                                         new assets::AssetSource(assets), free_source);

  // A session of WebKit's automation drives only a view made for it.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                            "is-controlled-by-automation", automation, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  apply_rendering(settings, machine_rendering());
  leave_out_unused_features(settings);
  // The inspector only where the development page exists too.
  webkit_settings_set_enable_developer_extras(settings, !kAppConfig.dev_page_url.empty());
  return view;
}

}  // namespace korvale::app
