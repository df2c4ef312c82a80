#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/audio/device_layer.hpp"
#include "core/audio/input_health.hpp"
#include "core/audio/sample_ring.hpp"
#include "core/util/thread.hpp"

namespace korvale::audio {

// Something an input owns for its whole life; destroying it stops whatever it runs.
class Resource {
 public:
  virtual ~Resource() = default;
};

// What keeps a capture running.
struct Source {
  struct Stream {  // a device layer stream; destroying it stops the capture
    std::unique_ptr<InputStream> stream;
  };
  struct Thread {  // a producer thread; its stop token is the stop flag
    util::NamedThread thread;
  };
  struct Owned {  // an object that stops and joins its own thread (application capture)
    std::unique_ptr<Resource> object;
  };
  std::variant<Stream, Thread, Owned> form;
};

// An opened input as the processing thread receives it: the samples in a ring, their format,
// the shared health, and what keeps the capture running. Moved, never copied; destroying it
// stops the capture: a producer thread first, then the source, then the guards in list order.
// Processing thread only (the producer side lives on the capture thread).
struct OpenInput {
  OpenInput(Source source, std::string name, RingConsumer consumer,
            std::shared_ptr<InputHealth> health, std::uint32_t rate, std::uint16_t channels,
            bool loopback);
  OpenInput(OpenInput&& other) noexcept = default;
  OpenInput& operator=(OpenInput&& other) noexcept;
  ~OpenInput();

  // Appends an object that must live exactly as long as the input.
  OpenInput with_guard(std::unique_ptr<Resource> guard) &&;

  Source source;
  std::string name;  // display text: device name, "loopback:<output>", "app:<name>", the tone id
  std::vector<std::unique_ptr<Resource>> guards;
  RingConsumer consumer;
  std::shared_ptr<InputHealth> health;
  std::uint32_t rate;
  std::uint16_t channels;
  // Loopback and application inputs deliver nothing while nothing plays, so silence there is
  // normal and never a reason to drop the input.
  bool loopback;
  // About how often the capture side brings audio; the processing thread sleeps that long.
  std::chrono::nanoseconds delivery_period = InputStream::kDefaultDeliveryPeriod;

 private:
  void close() noexcept;
};

}  // namespace korvale::audio
