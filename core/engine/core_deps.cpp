/*
 * Builds the credential store and the sleep inhibitor, so callers of system() need neither
 * concrete header; other members keep their defaults.
 */
#include "core/engine/core_deps.hpp"

#include <memory>

#include "core/inhibit/logind_inhibit.hpp"
#include "core/secrets/os_keyring.hpp"

namespace korvale::engine {

CoreDeps CoreDeps::system() {
  CoreDeps deps;
  deps.keyring = std::make_shared<secrets::OsKeyring>();
  deps.inhibit = std::make_shared<inhibit::LogindInhibit>();
  return deps;
}

}  // namespace korvale::engine
