#pragma once
#include <sys/types.h>

#include <chrono>
#include <string_view>
#include <vector>

namespace korvale::testkit {

// The descendants of `root` whose name (the kernel's 15 bytes) starts with `name`, e.g. the web
// processes ("WebKitWebProces") of a WebKit program.
std::vector<pid_t> descendants_named(pid_t root, std::string_view name);

// Sends `sig` to `pid` until the process has ended (a zombie counts), every 100 ms: a process
// that catches a fatal signal and returns from its handler, as WebKit's web process does with
// SIGSEGV, gets it again as a real fault would re-raise it. False when it outlived `limit`.
bool signal_until_gone(pid_t pid, int sig,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace korvale::testkit
