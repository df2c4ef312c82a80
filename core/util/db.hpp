#pragma once

namespace korvale::util {

inline constexpr float kSilenceDb = -120.0f;

// Amplitude to decibels: -120 dB at or below 1e-6 (and for NaN), no ceiling.
// Pure; safe on the audio thread.
float lin_to_db(float amplitude);

}  // namespace korvale::util
