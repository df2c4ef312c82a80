/*
 * Finds which processes are playing audio by listing the server's sink inputs and reading the
 * process id from their properties. session_pids() runs the client while on_sink_input filters
 * entries through session_pid() into a Listing; session_order() then sorts and deduplicates the
 * owners. The property and ordering functions need no connection, so they can be tested alone.
 */
#include "core/audio/pulse/sessions.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "core/audio/pulse/client.hpp"
#include "core/audio/pulse/context.hpp"

namespace korvale::audio::pulse {

namespace {

struct Listing {
  std::vector<SessionOwner> owners;
  std::uint32_t own_pid = 0;
  bool done = false;
  bool failed = false;
};

void on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
  auto& listing = *static_cast<Listing*>(data);
  if (eol != 0) {
    listing.failed = eol < 0;
    listing.done = true;
    return;
  }
  if (!info) return;
  // Streams without a usable owner are skipped and do not fail the listing.
  if (const auto pid = session_pid(info->proplist, listing.own_pid)) {
    listing.owners.push_back({info->sink, *pid});
  }
}

}  // namespace

std::optional<std::uint32_t> stream_owner(const pa_proplist* props, std::uint32_t own_pid) {
  if (!props) return std::nullopt;
  const char* text = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
  if (!text) return std::nullopt;
  const std::string_view id(text);
  std::uint32_t pid = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), pid);
  // The whole text must be a number that fits: "12x" stops before the x, "-5" has no unsigned
  // digits at its start, and "99999999999" is out of range.
  if (error != std::errc() || end != id.data() + id.size() || id.empty()) return std::nullopt;
  if (pid == 0 || pid == own_pid) return std::nullopt;
  return pid;
}

std::optional<std::uint32_t> session_pid(const pa_proplist* props, std::uint32_t own_pid) {
  if (!props) return std::nullopt;
  const char* role = pa_proplist_gets(props, PA_PROP_MEDIA_ROLE);
  if (role && std::string_view(role) == "event") return std::nullopt;
  return stream_owner(props, own_pid);
}

std::vector<std::uint32_t> session_order(std::vector<SessionOwner> owners) {
  // The sort must be stable to keep the server's order within a sink.
  std::stable_sort(owners.begin(), owners.end(),
                   [](const SessionOwner& a, const SessionOwner& b) { return a.sink < b.sink; });
  std::vector<std::uint32_t> pids;
  for (const SessionOwner& owner : owners) {
    // The first place wins: sink and pid pairs (1,5), (0,6), (0,5) sort to (0,6), (0,5), (1,5) and
    // give 6, 5.
    if (std::find(pids.begin(), pids.end(), owner.pid) == pids.end()) pids.push_back(owner.pid);
  }
  return pids;
}

std::expected<std::vector<std::uint32_t>, Error> session_pids(
    const std::optional<std::string>& server) {
  const auto deadline = Client::Clock::now() + kSessionQueryTimeout;
  auto client = Client::connect(server, deadline);
  if (!client) return std::unexpected(client.error());
  Listing listing;
  listing.own_pid = static_cast<std::uint32_t>(::getpid());
  const Operation op(
      pa_context_get_sink_input_info_list(client->context(), on_sink_input, &listing));
  if (!op) return std::unexpected(client->error("cannot list the playing streams"));
  // The wait watches only for the end marker, so when it fails, ready() tells a lost connection
  // from a time-out.
  if (!client->run_until([&] { return listing.done; }, deadline)) {
    if (!client->ready()) return std::unexpected(client->error("lost the sound server"));
    return std::unexpected(Error{"the sound server did not answer in time"});
  }
  if (listing.failed) return std::unexpected(client->error("cannot list the playing streams"));
  return session_order(std::move(listing.owners));
}

}  // namespace korvale::audio::pulse
