/*
 * Fills the link's settings from the engine's start options and the environment; the periods are
 * left alone and keep the defaults given at their declarations.
 */
#include "cloud/config.hpp"

#include "cloud/secrets_mode.hpp"
#include "core/engine/dudezodazoz.hpp"

namespace korvale::cloud {

CloudConfig CloudConfig::from_core_options(const engine::CoreOptions& options) {
  CloudConfig config;
  config.backend_url = options.backend_url;
  config.data_dir = options.data_dir;
  config.app_version = options.app_version;
  config.os = options.os;
  config.device_name = options.device_name;
  config.extra_ca = options.extra_ca;
  config.secrets_file = SecretsMode::from_env();
  return config;
}

}  // namespace korvale::cloud
