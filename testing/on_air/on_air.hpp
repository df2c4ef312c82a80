#pragma once
#include <cstdint>
#include <string_view>

#include "core/engine/core_deps.hpp"

namespace korvale::testkit {

// The neighbours of an engine that streams for real: the audio engine on the test tone, the
// product's senders and LAME, no input devices and no sleep inhibitor. Without a keyring the
// secrets stay in the data directory's file, so an engine in another process finds them.
engine::CoreDeps on_air_deps();

// What a listener received (the reply head removed) must be whole frames of `kbps` at the
// engine's rate, decoding to more than two seconds of the 440 Hz tone. Reports through gtest.
void expect_tone(std::string_view received, std::uint32_t kbps);

}  // namespace korvale::testkit
