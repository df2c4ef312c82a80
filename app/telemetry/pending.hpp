#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stop_token>

#include "app/telemetry/report.hpp"
#include "app/telemetry/sender.hpp"

namespace korvale::app::telemetry {

// Reports kept for a later start when no reply came: a crash loop without a network must not
// fill the disk.
inline constexpr std::size_t kMaxPending = 10;

using Deliver = std::function<Sender::Outcome(const Report&)>;

// Sends the pending reports of the folder, oldest first, and removes each one that was
// answered or cannot be read; one that got no reply stays, the kMaxPending newest at most.
// Temporaries that a dead writer left are removed. Stops between reports when
// asked. Returns how many were delivered. Any thread; one caller per folder.
std::size_t send_pending(const std::filesystem::path& dir, const Deliver& deliver,
                         const std::stop_token& stop);

}  // namespace korvale::app::telemetry
