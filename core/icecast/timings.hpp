#pragma once
#include <chrono>

namespace korvale::icecast {

// Every time-out of opening and probing a source connection. The defaults are the product's;
// tests pass shorter ones so that they never wait for real seconds.
struct Timings {
  using ms = std::chrono::milliseconds;
  ms connect{5000};          // per address
  ms read{10000};            // socket read time-out while opening
  ms write{5000};            // socket write time-out, for the connection's life
  ms unacknowledged{6000};   // sent, never acknowledged: the server's network is gone
  ms reply_deadline{10000};  // for the server's reply head or line
  ms continue_grace{5000};   // after an interim 100 reply to an Expect: 100-continue
  ms refusal_body{2000};     // reading the body of a refusal
  ms probe{3000};            // each connect, read, write and handshake of the probe
};

}  // namespace korvale::icecast
