#pragma once
#include <array>
#include <string_view>

#include "app/config/services_config.hpp"

namespace korvale::app {

// The maker's sites that the release notice and the usage statistics reach, fixed at build time.
struct ServicesConfig {
  std::string_view release_host;
  std::string_view release_url;          // the release document
  std::string_view release_page_prefix;  // every page a notice may point to begins so
  std::string_view usage_endpoint;
  std::string_view usage_site_id;
  std::string_view usage_hostname;
  std::array<std::string_view, 3> service_domains;
  std::string_view mesh_suffix;
};

inline constexpr ServicesConfig kServices{
    .release_host = KORVALE_RELEASE_HOST,
    .release_url = "https://" KORVALE_RELEASE_HOST "/latest.json",
    .release_page_prefix = "https://" KORVALE_RELEASE_HOST "/",
    .usage_endpoint = "https://" KORVALE_USAGE_HOST "/api/send",
    .usage_site_id = KORVALE_USAGE_SITE_ID,
    .usage_hostname = KORVALE_USAGE_HOSTNAME,
    .service_domains = {KORVALE_SERVICE_DOMAINS},
    .mesh_suffix = KORVALE_MESH_SUFFIX,
};

}  // namespace korvale::app
