#pragma once
#include <string>

namespace korvale::audio {

// What an audio failure is, as far as the program tells failures apart: the input status code
// follows from it, never from the text.
enum class ErrorKind {
  unavailable,      // the device or the sound system cannot be used (any other failure)
  not_found,        // no device, output or input by that name
  app_not_running,  // the application to capture does not run, or no longer
  access_denied,    // the sound system refuses to let us record
};

// A failure of the audio layers: its kind and the text that is shown and logged.
struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::unavailable;

  bool operator==(const Error&) const = default;
};

}  // namespace korvale::audio
