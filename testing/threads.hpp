#pragma once
#include <string>
#include <string_view>

namespace korvale::testkit {

// How many threads of this process carry the OS name `os_name` (the first 15 bytes of a full
// name).
int threads_named(std::string_view os_name);
// The OS name of the calling thread.
std::string current_thread_name();

}  // namespace korvale::testkit
