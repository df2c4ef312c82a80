#pragma once
#include <string>

namespace korvale::app {

// What the program does when its display connection is gone: it must end the process itself.
// `what` names the display and the reason. Runs on the thread that found the loss (the main
// thread), inside the windowing system's error path: it may not touch GTK any more.
using DisplayLost = void (*)(const std::string& what);

// From now on a lost X display connection runs `lost` instead of GDK's immediate exit. Without
// an X display nothing changes. Main thread, after gtk_init.
void watch_display_loss(DisplayLost lost);

}  // namespace korvale::app
