#pragma once
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "app/assets/asset_source.hpp"

namespace korvale::app {

// The page's origin; navigations elsewhere and new windows are refused.
inline constexpr std::string_view kPageOrigin = "app://localhost/";

// True for an address the window may show: the page's own origin (and the development server
// in the builds that have one).
bool allowed_page_address(std::string_view uri);

// Where the window loads its page from.
std::string page_address();

// A web view whose context keeps the page's storage in the per-user data and cache folders,
// serves `assets` over "app://localhost/" (secure, CORS-enabled, pages under the content policy)
// and refuses foreign navigations. Developer extras only in development builds. With
// `automation` the view is made for WebKit's automation (the tests' WebDriver), which then
// drives it (allow_automation). Main thread; the view is floating (a GTK widget).
WebKitWebView* make_web_view(const std::filesystem::path& data_dir,
                             const std::filesystem::path& cache_dir, assets::AssetSource assets,
                             bool automation = false);

}  // namespace korvale::app
