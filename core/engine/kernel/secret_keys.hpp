/*
 * Names the engine's entries in the secret store. The file name and the profile key come from the
 * secrets library itself, so both sides keep using the same spelling.
 */
#pragma once
#include <string>
#include <string_view>

#include "core/secrets/secret_store.hpp"
#include "core/secrets/secrets_file.hpp"

namespace korvale::engine {

// The engine's entries in the secret store.
inline constexpr std::string_view kDeviceTokenKey = "device-token";
inline constexpr std::string_view kSourcePasswordKey = "source-password";
inline constexpr std::string_view kSecretsFileName = secrets::SecretsFile::kFileName;

inline std::string profile_password_key(std::string_view profile_id) {
  return secrets::SecretStore::profile_password_key(profile_id);
}

}  // namespace korvale::engine
