#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace korvale::testkit {

// How many threads of this process carry the OS name `os_name` (the first 15 bytes of a full
// name).
int threads_named(std::string_view os_name);
// How often the threads of this process named `os_name` have gone to sleep of their own accord
// so far (their voluntary context switches): each such wait ends in a wake-up. Threads that
// ended meanwhile drop out of the count.
std::int64_t waits_of(std::string_view os_name);
// The waits of those threads since `before`, an earlier waits_of (never below zero).
std::int64_t waits_since(std::string_view os_name, std::int64_t before);
// The OS name of the calling thread.
std::string current_thread_name();

}  // namespace korvale::testkit
