#pragma once
#include <cstdint>
#include <vector>

namespace korvale::testkit {

// A loopback listener whose accept queue is full: it never accepts, and it has filled its
// queue itself, so a further connect gets no answer and runs into its time-out.
class FullListener {
 public:
  FullListener();
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace korvale::testkit
