#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "core/audio/device_layer.hpp"
#include "core/audio/input_health.hpp"
#include "core/audio/open_input.hpp"
#include "core/util/thread.hpp"

namespace korvale::audio {

// Watches the output device behind a loopback input: a removed output may simply fall silent
// without a stream error, so whenever the input has been silent for the threshold, the thread
// "input-watch <label>" looks the device up again and fails the input when it is gone.
// Lives in the input's guards; destroying it wakes and joins the thread at once.
class Watcher final : public Resource {
 public:
  static constexpr std::chrono::seconds kPeriod{2};
  static constexpr std::chrono::seconds kSilence{1};

  static std::unique_ptr<Watcher> spawn(const std::string& label, std::string watched, HostPtr host,
                                        std::shared_ptr<InputHealth> health,
                                        std::chrono::milliseconds period,
                                        std::chrono::milliseconds silence);
  ~Watcher() override;

 private:
  struct Park {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
  };
  explicit Watcher(std::shared_ptr<Park> park) : park_(std::move(park)) {}

  static void run(Park& park, const std::string& watched, const Host& host, InputHealth& health,
                  std::chrono::milliseconds period, std::chrono::milliseconds silence);

  std::shared_ptr<Park> park_;
  util::NamedThread thread_;
};

}  // namespace korvale::audio
