#pragma once

namespace korvale::engine {

class Core;

// The senders of the current mode, one per stream and target (cloud) or enabled MP3 profile
// (standalone), behind one encoder per bitrate. The callers hold the action lock.
// Starts only when starting is still wanted and no sender runs; takes the state lock, then the
// sinks lock; holds off system sleep even when no sender starts. The specs are built under the
// state lock; the encoders and senders are made with no lock held and put in place under both.
void start_sinks(Core& core, bool take);
// Signals every sender and returns without waiting: the "sink-join" thread waits for them.
void stop_sinks(Core& core);
// Stop, then a start with the hand-over take as it stands now.
void restart_sinks(Core& core);

}  // namespace korvale::engine
