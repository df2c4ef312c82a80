/*
 * Turns an environment variable into the file-only choice; an unset one is ruled out first,
 * because a string_view cannot be built from null.
 */
#include "cloud/secrets_mode.hpp"

#include <cstdlib>
#include <string_view>

#include "core/secrets/secret_store.hpp"

namespace korvale::cloud {

bool SecretsMode::from_env() {
  const char* value = std::getenv(secrets::SecretStore::kModeVar.data());
  return value != nullptr && std::string_view(value) == "file";
}

}  // namespace korvale::cloud
