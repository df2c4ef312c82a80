#pragma once
#include <string>
#include <vector>

#include "app/shell/start_core.hpp"

namespace korvale::app {

// The program: one instance per session, its log, the hidden window, the engine on its own
// thread and the quit. Main thread; run() does not come back while the program runs (the
// first instance ends the process itself once the engine is shut down).
int run_program(int argc, char** argv, CoreStarter starter);

}  // namespace korvale::app
