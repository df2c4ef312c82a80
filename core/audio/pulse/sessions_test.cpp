#include "core/audio/pulse/sessions.hpp"

#include <gtest/gtest.h>
#include <pulse/def.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvale::audio::pulse {
namespace {

struct ProplistDeleter {
  void operator()(pa_proplist* p) const { pa_proplist_free(p); }
};

TEST(SessionPid, WhichPlaybackStreamsAreApplicationSessions) {
  constexpr std::uint32_t kOwn = 500;
  const struct {
    std::vector<std::pair<const char*, const char*>> props;
    std::optional<std::uint32_t> pid;    // as an application's session
    std::optional<std::uint32_t> owner;  // as a stream of a captured tree
  } cases[] = {
      {{{"application.process.id", "1234"}}, 1234u, 1234u},
      {{{"application.process.id", "1234"}, {"media.role", "music"}}, 1234u, 1234u},
      // An event sound is never listed, but it is what its application plays.
      {{{"application.process.id", "1234"}, {"media.role", "event"}}, std::nullopt, 1234u},
      {{{"application.process.id", "500"}}, std::nullopt, std::nullopt},  // our own
      {{{"application.process.id", "0"}}, std::nullopt, std::nullopt},
      {{{"application.process.id", ""}}, std::nullopt, std::nullopt},
      {{{"application.process.id", "12x"}}, std::nullopt, std::nullopt},
      {{{"application.process.id", "-5"}}, std::nullopt, std::nullopt},
      {{{"application.process.id", "99999999999"}}, std::nullopt, std::nullopt},
      {{{"application.name", "player"}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::unique_ptr<pa_proplist, ProplistDeleter> props(pa_proplist_new());
    std::string shown;
    for (const auto& [key, value] : c.props) {
      pa_proplist_sets(props.get(), key, value);
      shown += std::string(key) + "=" + value + " ";
    }
    EXPECT_EQ(session_pid(props.get(), kOwn), c.pid) << shown;
    EXPECT_EQ(stream_owner(props.get(), kOwn), c.owner) << shown;
  }
  EXPECT_EQ(session_pid(nullptr, kOwn), std::nullopt);
  EXPECT_EQ(stream_owner(nullptr, kOwn), std::nullopt);
}

TEST(SessionOrder, ByOutputDeviceThenSessionEachProcessOnce) {
  const struct {
    std::vector<SessionOwner> owners;
    std::vector<std::uint32_t> pids;
  } cases[] = {
      {{}, {}},
      {{{0, 7}, {0, 3}, {0, 7}}, {7, 3}},
      // Sessions listed by the server in their own order, played on sinks 2, 0 and 1.
      {{{2, 10}, {0, 20}, {1, 30}, {0, 40}}, {20, 40, 30, 10}},
      // A process on two devices counts where it comes first by device.
      {{{1, 5}, {0, 6}, {0, 5}}, {6, 5}},
      {{{PA_INVALID_INDEX, 9}, {3, 8}}, {8, 9}},  // a stream between devices comes last
  };
  for (const auto& c : cases) EXPECT_EQ(session_order(c.owners), c.pids);
}

}  // namespace
}  // namespace korvale::audio::pulse
