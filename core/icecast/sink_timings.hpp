#pragma once
#include <chrono>

namespace korvale::icecast {

// The intervals of a stream sender. The defaults are the product's; tests shorten them so that
// they never wait for real minutes.
struct SinkTimings {
  using ms = std::chrono::milliseconds;

  ms receive{200};             // longest wait for a frame while connected: overflow checks
  ms wait_slice{1000};         // a retry wait reads its clock this often (a stop ends it at once)
  double backoff_scale = 1.0;  // multiplies every back-off delay
  ms reset_after{10000};       // a connection that lasted this long resets the back-off

  // Retrying a mount that another source holds.
  ms busy_quick_window{5000};  // after start or after one of our connections ended ...
  ms busy_quick{500};          // ... retry this often
  ms busy_window{2000};        // inside the grace window or until the take-over deadline
  ms busy_slow{60000};         // otherwise
  ms grace{15000};             // window after a lost connection or a resuming start
};

}  // namespace korvale::icecast
