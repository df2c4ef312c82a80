#pragma once
#include <functional>

namespace korvale::app {

// A job for the GTK main loop (the default GLib main context).
using MainJob = std::move_only_function<void()>;

// Queues a job on the main loop, from any thread, in the order posted; never runs it on the
// caller's thread, not even on the main thread, and never waits for it. Once the loop has ended a
// job waits for an iteration that may never come.
void post_to_main(MainJob job);

// Whether the calling thread owns the default main context: the main thread inside the loop (or
// a test that acquired the context). Any thread.
bool on_main_thread();

}  // namespace korvale::app
