/*
 * Implements the ownership rules of an opened input: how it is built, replaced and shut down.
 * Destruction and move assignment both go through close(), so an old capture is stopped in the
 * same order either way.
 */
#include "core/audio/open_input.hpp"

#include <utility>

namespace korvale::audio {

OpenInput::OpenInput(Source source_, std::string name_, RingConsumer consumer_,
                     std::shared_ptr<InputHealth> health_, std::uint32_t rate_,
                     std::uint16_t channels_, bool loopback_)
    : source(std::move(source_)),
      name(std::move(name_)),
      consumer(std::move(consumer_)),
      health(std::move(health_)),
      rate(rate_),
      channels(channels_),
      loopback(loopback_) {}

// The old capture is closed before the new members move in. Without the self check, close() would
// tear down the very input being assigned.
OpenInput& OpenInput::operator=(OpenInput&& other) noexcept {
  if (this != &other) {
    close();
    source = std::move(other.source);
    name = std::move(other.name);
    guards = std::move(other.guards);
    consumer = std::move(other.consumer);
    health = std::move(other.health);
    rate = other.rate;
    channels = other.channels;
    loopback = other.loopback;
    delivery_period = other.delivery_period;
  }
  return *this;
}

OpenInput::~OpenInput() { close(); }

OpenInput OpenInput::with_guard(std::unique_ptr<Resource> guard) && {
  guards.push_back(std::move(guard));
  return std::move(*this);
}

void OpenInput::close() noexcept {
  // Joining first means the producer has finished before the ring and health are released below.
  if (auto* producer = std::get_if<Source::Thread>(&source.form)) {
    producer->thread.request_stop();
    producer->thread.join();
  }
  name.clear();
  { RingConsumer released = std::move(consumer); }
  health.reset();
  // Assigning an empty Stream destroys whichever source was held.
  source.form = Source::Stream{};
  // Reset one by one because the standard does not fix the order in which clear() destroys
  // elements.
  for (auto& guard : guards) guard.reset();
  guards.clear();
}

}  // namespace korvale::audio
