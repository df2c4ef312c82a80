#pragma once
#include <chrono>

namespace korvale::engine {

// Every period, time-out, delay and time limit of the engine, at the product's values. The
// engine reads them from here only, so that tests can shorten them instead of sleeping.
struct Timing {
  using ms = std::chrono::milliseconds;

  // Snapshot publisher.
  ms publisher_period{100};       // a look at the dirty flag
  ms persist_retry{1000};         // a failed state save is tried again this long after it
  ms snapshot_file_period{2000};  // "snapshot.json" is compared and written at most this often

  // Service heartbeat.
  ms heartbeat_idle{1000};       // next look while there is no token or the mode is standalone
  ms heartbeat_default{10'000};  // interval when the reply names none
  ms heartbeat_min{1000};        // the reply's interval, clamped to at least this ...
  ms heartbeat_max{60'000};      // ... and at most this
  ms heartbeat_superseded{300};  // next report after a reply that a local action made stale

  // Delays after a failed service request, by kind of failure.
  ms retry_stale{300};         // the request belonged to an older login
  ms retry_revoked{60'000};    // the service revoked this device
  ms retry_unreachable{5000};  // no HTTP answer
  ms retry_other{10'000};      // any other failure

  // Broadcasting service client.
  ms backend_connect{10'000};  // connecting to the service
  ms backend_request{20'000};  // one whole request

  // Title and metadata pushes.
  ms title_period{250};       // the title is resolved again after this pause
  ms metadata_connect{5000};  // connecting to a stream server for a metadata update
  ms metadata_request{5000};  // one whole metadata update, body included
  ms push_backoff{15'000};    // a sink whose push failed gets none for this long

  // Control mailbox.
  ms control_period{1000};          // pause between two looks at the mailbox
  ms control_result_poll{100};      // a sender looks for its result this often
  ms control_running_wait{20'000};  // a sender waits this long for the running engine

  // Input devices.
  ms devices_period{1000};    // a look at the input-change counter
  ms devices_rescan{30'000};  // inputs are enumerated at least this often
  ms devices_cache{30'000};   // a full listing is served from the cache while younger

  // Senders.
  ms take_deadline{120'000};  // senders of a hand-over take retry a busy mount quickly this long
  ms sink_join{3000};         // each stopped sender's thread is waited for at most this long

  // Neighbours that may hang.
  ms keychain{3000};           // one credential-store call
  ms inhibitor_release{1000};  // the sleep inhibitor's thread after a release
};

}  // namespace korvale::engine
