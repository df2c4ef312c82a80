#pragma once

namespace korvale::cloud {

// Where the link token is kept, as the user chose it through the environment.
struct SecretsMode {
  // True exactly when KORVALE_BROADCASTER_SECRETS is "file", byte for byte (not trimmed, case
  // counts), as the engine's secret store reads it. Any thread.
  static bool from_env();
};

}  // namespace korvale::cloud
