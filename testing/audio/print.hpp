#pragma once
#include <ostream>

#include "core/audio/error.hpp"

namespace korvale::audio {

// How test failures show an audio error: its text and its kind.
inline void PrintTo(const Error& error, std::ostream* os) {
  const char* kind = "unavailable";
  switch (error.kind) {
    case ErrorKind::not_found:
      kind = "not_found";
      break;
    case ErrorKind::app_not_running:
      kind = "app_not_running";
      break;
    case ErrorKind::access_denied:
      kind = "access_denied";
      break;
    case ErrorKind::unavailable:
      break;
  }
  *os << '"' << error.text << "\" (" << kind << ')';
}

}  // namespace korvale::audio
