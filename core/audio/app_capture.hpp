#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

#include "core/audio/app_host.hpp"
#include "core/audio/error.hpp"
#include "core/audio/open_input.hpp"
#include "core/util/thread.hpp"

namespace korvale::audio {

// How long open_app waits for the capture thread to report that it records.
inline constexpr std::chrono::seconds kAppOpenTimeout{10};
// Two seconds of the capture format, 48 kHz stereo.
inline constexpr std::size_t kAppRingCapacity = 192000;

// What keeps an application input running: the "app-capture" thread. Destroying it asks the
// thread to stop and joins it (it notices within one 100 ms wait).
class AppCapture final : public Resource {
 public:
  explicit AppCapture(util::NamedThread thread) : thread_(std::move(thread)) {}
  ~AppCapture() override = default;

 private:
  util::NamedThread thread_;
};

// Opens the sound of one application: the top-most process whose executable stem is `name`
// (ASCII letters in any case) and whose tree plays, else the first such process; its whole
// tree is recorded through the host. Blocks up to kAppOpenTimeout while the capture thread
// starts; logs the opening. Processing thread.
std::expected<OpenInput, Error> open_app(const AppHostPtr& host, const std::string& name);

}  // namespace korvale::audio
