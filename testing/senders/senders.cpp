/*
 * Starts and stops one real sender for a test. A start that fails becomes an exception carrying
 * the error's detail, and a stop goes through the call that takes a whole list, here a list of
 * one.
 */
#include "testing/senders/senders.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

namespace korvale::testkit {

icecast::SinkHandle spawn_sender(icecast::SinkSpec spec,
                                 std::shared_ptr<const icecast::SourceTransport> transport,
                                 std::shared_ptr<api::Signals> signals,
                                 icecast::SinkTimings timings, util::ClockPtr clock) {
  auto handle = icecast::SinkHandle::spawn(std::move(spec), std::move(transport),
                                           std::move(signals), timings, std::move(clock));
  if (!handle) {
    throw std::runtime_error("the sender did not start: " + handle.error().detail().value_or(""));
  }
  return std::move(*handle);
}

void stop_sender(icecast::SinkHandle handle) {
  std::vector<icecast::SinkHandle> list;
  // Moved in with push_back, since a braced initializer list would copy the handle.
  list.push_back(std::move(handle));
  icecast::stop_all(std::move(list));
}

}  // namespace korvale::testkit
