#pragma once
#include "core/secrets/keyring.hpp"

namespace korvale::engine {

// The engine reaches the credential store through the secret store's own interface.
using secrets::Keyring;
using secrets::KrFailed;
using secrets::KrFound;
using secrets::KrMissing;
using secrets::KrResult;

}  // namespace korvale::engine
