/*
 * Drives the start, stop and restart of senders, and the specs and statuses behind them, through a
 * test core that records what reaches its audio port, encoders, senders and sleep inhibitor. A
 * typical test builds a State with cloud() or standalone(), hands it to make_test_core and calls
 * one engine function. It then reads the outcome from the running list, the commands sent to the
 * audio port, the captured log and the dirty signal. Several tests take the commands and the dirty
 * signal once before the step they measure, so that what they read afterwards comes from that
 * step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/decision.hpp"
#include "core/engine/kernel/snapshot.hpp"
#include "core/engine/sinks/specs.hpp"
#include "core/engine/sinks/start_stop.hpp"
#include "testing/engine/test_core.hpp"
#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"

namespace korvale::engine {
namespace {

using namespace std::chrono_literals;
using api::CoreError;
using api::SinkState;
using api::SinkStatus;
using Code = api::CoreError::Code;

// The mount is the name behind a slash, so a stream with an empty name gets the mount "/". `name`
// is used twice and is therefore copied, not moved.
backend::StreamWire stream(std::int64_t id, std::string name, std::uint32_t kbps,
                           std::string format = "mp3", bool supported = true) {
  return backend::StreamWire{.id = id,
                             .name = name,
                             .mount = "/" + name,
                             .bitrate = kbps,
                             .format = std::move(format),
                             .supported = supported};
}

// The two differ in host, port and TLS, so a spec that mixes up its targets shows in the
// expectations.
const std::vector<api::TargetInfo> kTwoTargets{{"a", "a.example", 8000, false},
                                               {"b", "b.example", 8443, true}};

// A logged-in cloud device on air with a cached configuration of these streams and targets.
State cloud(std::vector<backend::StreamWire> streams,
            std::vector<api::TargetInfo> targets = kTwoTargets) {
  State s;
  s.token = "device-token";
  s.source_password = "source-secret";
  s.persisted.device_id = "device-1";
  backend::DeviceConfig config;
  config.config_version = "v1";
  config.radio = {"radio-one", "Radio One"};
  config.source.username = "radio-src";
  config.streams = std::move(streams);
  config.targets = std::move(targets);
  s.persisted.config = std::move(config);
  s.persisted.role_state.role = api::Role::OnAir;
  return s;
}

// Only these fields are set; the rest keep the defaults of ServerProfile, and tests rely on some
// of them, such as port 8000 in the expected listen URL.
api::ServerProfile profile(std::string id, bool enabled = true, std::string format = "mp3") {
  api::ServerProfile p;
  p.id = id;
  p.name = "Server " + id;
  p.enabled = enabled;
  p.host = id + ".example";
  p.mount = "/" + id;
  p.format = std::move(format);
  return p;
}

// Whether a standalone device streams is its own flag here; the cloud role in role_state is left
// untouched.
State standalone(std::vector<api::ServerProfile> profiles, bool on_air = true) {
  State s;
  s.persisted.mode = api::Mode::Standalone;
  s.persisted.profiles = std::move(profiles);
  s.persisted.standalone.on_air = on_air;
  return s;
}

// Copies the keys while the sinks lock is held, so the result stays valid when the senders are
// later stopped or replaced.
std::vector<std::string> running_keys(Core& core) {
  return core.sinks().with_senders([](const std::vector<SinkPtr>& sinks) {
    std::vector<std::string> keys;
    for (const auto& sink : sinks) keys.push_back(sink->spec().key);
    return keys;
  });
}

// The fields of the `nth` line with this message (from 0).
std::map<std::string, std::string> fields_of(const testkit::LogCapture& logs,
                                             std::string_view message, std::size_t nth = 0) {
  std::map<std::string, std::string> fields;
  for (const auto& entry : logs.entries()) {
    // The count goes down only on lines whose message matches, because || stops at the first true
    // operand. With nth = 1 the first match is skipped and leaves 0, and the second is taken.
    // Without a match the map stays empty.
    if (entry.message != message || nth-- > 0) continue;
    for (const auto& f : entry.fields) fields[f.name] = f.value;
    break;
  }
  return fields;
}

// The groups of every set-outputs command sent, in order.
std::vector<std::vector<audio::OutputGroup>> set_outputs(testkit::FakeAudioPort& audio) {
  std::vector<std::vector<audio::OutputGroup>> sent;
  // Taking the commands empties the port, and those of other kinds are dropped here, so a test
  // that needs them must not call this first.
  for (auto& command : audio.take_commands()) {
    if (auto* outputs = std::get_if<audio::SetOutputs>(&command)) {
      sent.push_back(std::move(outputs->groups));
    }
  }
  return sent;
}

// Holds every sender's start until released, as a sender thread slow to come up does.
class HeldSpawns final : public SinkFactory {
 public:
  std::expected<SinkPtr, CoreError> spawn(icecast::SinkSpec spec,
                                          std::shared_ptr<api::Signals> signals) override {
    {
      // The lock ends with this block, before the fake factory is called, so a held start keeps
      // neither wait_entered nor release out. One condition variable serves both directions, which
      // is why every change notifies all waiters and each waiter tests its own flag.
      std::unique_lock lock(mutex_);
      ++entered_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return fakes_.spawn(std::move(spec), std::move(signals));
  }
  // Gives false when no spawn was entered within the wait limit, so the test fails instead of
  // hanging.
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testkit::kWaitLimit, [&] { return entered_ > 0; });
  }
  // The flag stays set, so spawns that come later pass straight through; the second sender of the
  // same start depends on that.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  testkit::FakeSinkFactory fakes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool released_ = false;
};

TEST(SinkSet, QueriesAnswerWhileASenderIsStarting) {
  auto held = std::make_shared<HeldSpawns>();
  auto t = testkit::make_test_core(cloud({stream(1, "main", 128)}), {.sink_factory = held});
  // This thread stops inside the spawn of its first sender, which is the moment at which the
  // queries must still get through.
  std::jthread starter([&] { start_sinks(*t.core, false); });
  ASSERT_TRUE(held->wait_entered());

  // The snapshot takes the state lock and the sinks lock, the facts both as well.
  std::atomic<bool> answered{false};
  std::jthread query([&] {
    (void)build_snapshot(*t.core, true);
    (void)t.core->with_state([&](const State& s) { return engine::facts(*t.core, s); });
    answered = true;
  });
  // Kept in a variable and checked only after the release. An assertion that returned here would
  // leave the starter blocked in its spawn, and its jthread would wait for it forever in the
  // destructor.
  const bool in_time = testkit::eventually([&] { return answered.load(); });
  held->release();
  query.join();
  starter.join();
  EXPECT_TRUE(in_time) << "a query waited for a sender's start";
  EXPECT_EQ(running_keys(*t.core), (std::vector<std::string>{"1/a", "1/b"}));
  stop_sinks(*t.core);
}

TEST(StartSinks, RunsOneEncoderPerBitrateLowestFirstForEveryStreamAndTarget) {
  testkit::LogCapture logs;
  State state = cloud({stream(1, "main", 128), stream(2, "low", 64)});
  // Set beforehand so that the test can see the start clear it.
  state.take_ack_nudged = true;
  auto t = testkit::make_test_core(std::move(state));
  t.sinks->start_in(SinkState::Connected);
  t.signals->take_dirty();

  start_sinks(*t.core, false);

  // Ascending bitrate, and within one bitrate the streams' and targets' order.
  EXPECT_EQ(running_keys(*t.core), (std::vector<std::string>{"2/a", "2/b", "1/a", "1/b"}));
  EXPECT_EQ(t.encoders->requested(), (std::vector<std::uint32_t>{64, 128}));
  auto sent = set_outputs(*t.audio);
  ASSERT_EQ(sent.size(), 1u);
  auto& groups = sent[0];
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].encoder.bitrate(), 64u);
  EXPECT_EQ(groups[1].encoder.bitrate(), 128u);
  // Each group feeds exactly the senders of its bitrate.
  const auto frame = std::make_shared<const std::vector<std::uint8_t>>(417, 0);
  // One frame offered to the 64 kbps group must arrive once at each sender of stream 2 and not at
  // all at those of stream 1.
  for (const auto& feed : groups[0].feeds) feed.offer(frame);
  const std::pair<std::string_view, std::size_t> received[] = {
      {"2/a", 1}, {"2/b", 1}, {"1/a", 0}, {"1/b", 0}};
  for (const auto& [key, frames] : received) {
    EXPECT_EQ(t.sinks->sender(key)->take_frames(), frames) << key;
  }
  EXPECT_EQ(groups[1].feeds.size(), 2u);

  // Two streams times two targets make four senders, but the two targets of a stream share its
  // encoder, so there are two encoders.
  EXPECT_EQ(fields_of(logs, "on air: sinks started"),
            (std::map<std::string, std::string>{
                {"sinks", "4"}, {"encoders", "2"}, {"take", "false"}, {"standalone", "false"}}));
  EXPECT_TRUE(t.inhibit->wait_open(1, testkit::kWaitLimit));
  EXPECT_FALSE(t.core->with_state([](const State& s) { return s.take_ack_nudged; }));
  EXPECT_TRUE(t.signals->take_dirty());
}

TEST(BuildSpecs, OneSenderPerSendableStreamAndTargetStreamFirst) {
  // Stream 2 shows that the format is compared without regard to case. Stream 3 falls out by its
  // format and stream 4 by its supported flag, although its format is mp3.
  State state = cloud({stream(1, "main", 128), stream(2, "", 64, "MP3"),
                       stream(3, "aac", 96, "aac"), stream(4, "off", 128, "mp3", false)});
  state.persisted.config->audio.channels = 1;
  auto t = testkit::make_test_core(std::move(state));
  const auto specs =
      t.core->with_state([&](const State& s) { return build_specs(*t.core, s, false); });
  ASSERT_TRUE(specs);
  std::vector<std::string> keys;
  for (const auto& spec : *specs) keys.push_back(spec.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"1/a", "1/b", "2/a", "2/b"}));

  // The second spec is stream 1 for target b, whose port and TLS flag differ from those of a.
  const auto& spec = (*specs)[1];
  EXPECT_EQ(spec.stream_id, 1);
  EXPECT_EQ(spec.stream_name, "main");
  EXPECT_EQ(spec.target, "b");
  // The last argument of build_specs was false, no take, so there is no busy deadline. The profile
  // id, listen URL and server kind are filled in for standalone profiles, not for cloud streams.
  EXPECT_FALSE(spec.profile_id || spec.listen_url || spec.busy_until || spec.kind);
  EXPECT_EQ(spec.fingerprint, 0u);
  const auto& r = spec.request;
  EXPECT_EQ(r.host, "b.example");
  EXPECT_EQ(r.port, 8443);
  EXPECT_TRUE(r.tls);
  EXPECT_EQ(r.dialect, icecast::Dialect(icecast::Icecast{}));
  EXPECT_EQ(r.mount, "/main");
  EXPECT_EQ(r.username, "radio-src");
  EXPECT_EQ(r.password, "source-secret");
  EXPECT_EQ(r.user_agent, "KorvaleBroadcaster/1.0.0");
  EXPECT_EQ(r.name, "Radio One");
  // Radio name and stream name joined by a space. For stream 2, which has no name, the last check
  // expects the radio name alone, without a trailing space.
  EXPECT_EQ(r.description, "Radio One main");
  EXPECT_EQ(r.genre, "");
  EXPECT_EQ(r.url, "");
  EXPECT_EQ(r.bitrate, 128u);
  EXPECT_EQ(r.sample_rate, 44100u);
  EXPECT_EQ(r.channels, 1);
  EXPECT_FALSE(r.is_public);
  EXPECT_FALSE(r.expect_continue);
  EXPECT_EQ((*specs)[2].request.description, "Radio One") << "a stream without a name";
}

TEST(BuildSpecs, RefusesWithoutConfigurationOrPasswordAndIsEmptyWithoutTargets) {
  // Each case changes one thing in a state that would otherwise give two specs. A missing
  // configuration or password is refused with NoConfig, while an empty list of targets or streams
  // is a valid result with no specs.
  const struct {
    std::string_view name;
    std::function<void(State&)> change;
    bool refused;
  } cases[] = {
      {"no configuration", [](State& s) { s.persisted.config.reset(); }, true},
      {"no source password", [](State& s) { s.source_password.reset(); }, true},
      {"no targets", [](State& s) { s.persisted.config->targets.clear(); }, false},
      {"no streams", [](State& s) { s.persisted.config->streams.clear(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State state = cloud({stream(1, "main", 128)});
    c.change(state);
    auto t = testkit::make_test_core(std::move(state));
    const auto specs =
        t.core->with_state([&](const State& s) { return build_specs(*t.core, s, false); });
    if (c.refused) {
      ASSERT_FALSE(specs);
      EXPECT_EQ(specs.error(), CoreError(Code::NoConfig));
    } else {
      ASSERT_TRUE(specs);
      EXPECT_TRUE(specs->empty());
    }
  }
}

TEST(BuildSpecs, SendBufferHoldsAboutOneAndAHalfSecondsOfAudio) {
  // One and a half seconds are kbps * 1000 / 8 * 1.5, or kbps * 187.5 bytes: 128 gives 24000 and
  // 320 gives 60000. At 32 the 6000 are raised to the floor of 8192. The last row gives
  // 805306367812.5, cut to whole bytes, and comes out right only when the product is formed in
  // more than 32 bits.
  const struct {
    std::uint32_t kbps;
    std::size_t bytes;
  } cases[] = {
      {32, 8192},  // 6000 would be below the floor
      {128, 24000},
      {320, 60000},
      {4'294'967'295u, 805'306'367'812u},  // a bitrate from the service that overflows 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kbps);
    auto t = testkit::make_test_core(cloud({stream(1, "main", c.kbps)}));
    const auto specs =
        t.core->with_state([&](const State& s) { return build_specs(*t.core, s, false); });
    ASSERT_TRUE(specs);
    // Cloud specs and standalone profiles are held to the same sizes, so the table is run through
    // both.
    EXPECT_EQ(specs->front().request.send_buffer, c.bytes);
    auto p = profile("p");
    p.bitrate = c.kbps;
    EXPECT_EQ(profile_request(*t.core, p, "").send_buffer, c.bytes);
  }
}

TEST(StartSinks, AnEncoderFailureStartsNoSenderOfThatBitrateButTheOthers) {
  testkit::LogCapture logs;
  auto t = testkit::make_test_core(cloud({stream(1, "main", 128), stream(2, "low", 64)}));
  t.encoders->fail_for(128);

  start_sinks(*t.core, false);

  // Encoders are made from the lowest bitrate up, so the one for 64 already exists when 128 fails,
  // and its senders must stay.
  EXPECT_EQ(running_keys(*t.core), (std::vector<std::string>{"2/a", "2/b"}));
  auto sent = set_outputs(*t.audio);
  ASSERT_EQ(sent.size(), 1u);
  // A failed bitrate leaves no group at all, not one without an encoder.
  ASSERT_EQ(sent[0].size(), 1u);
  EXPECT_EQ(sent[0][0].encoder.bitrate(), 64u);
  const std::string text = "encoder 128 kbps: the encoder refused the settings";
  EXPECT_EQ(t.core->with_state([](const State& s) { return s.last_error; }),
            CoreError(Code::Audio, text));
  EXPECT_TRUE(logs.contains(log::Level::error, text));
  EXPECT_EQ(fields_of(logs, "on air: sinks started")["sinks"], "2");
  EXPECT_EQ(fields_of(logs, "on air: sinks started")["encoders"], "1");
}

TEST(OutputGroups, FeedRunningAndNewSendersOfABitrateAndDropNewOnesOfAFailedOne) {
  auto t = testkit::make_test_core();
  t.encoders->fail_for(64);
  auto spec_of = [](std::string key, std::uint32_t kbps) {
    auto spec = testkit::sink_spec(std::move(key));
    spec.request.bitrate = kbps;
    return spec;
  };
  std::vector<icecast::SinkSpec> specs{spec_of("new-128-a", 128), spec_of("new-64", 64),
                                       spec_of("new-128-b", 128)};
  // with_senders already holds the sinks lock, so the test calls assemble and prepare, which take
  // no lock; start or sync would try to lock the same mutex again. The keys are copied out before
  // the lock is released.
  const auto [keys, outputs] = t.core->sinks().with_senders([&](std::vector<SinkPtr>& sinks) {
    sinks.push_back(std::move(*t.sinks->spawn(spec_of("old-64", 64), t.signals)));
    sinks.push_back(std::move(*t.sinks->spawn(spec_of("old-192", 192), t.signals)));
    auto& set = t.core->sinks();
    auto made = SinkSet::assemble(sinks, set.prepare({64, 192}, std::move(specs)));
    std::vector<std::string> listed;
    for (const auto& sink : sinks) listed.push_back(sink->spec().key);
    return std::pair{listed, std::move(made)};
  });

  EXPECT_EQ(keys, (std::vector<std::string>{"old-64", "old-192", "new-128-a", "new-128-b"}))
      << "running senders of a failed bitrate stay, its new ones do not start";
  // One request per bitrate in ascending order, although 64 is both running and new and 128 is
  // asked for by two specs. The failure at 64 does not stop the later ones.
  EXPECT_EQ(t.encoders->requested(), (std::vector<std::uint32_t>{64, 128, 192}));
  ASSERT_EQ(outputs.groups.size(), 2u);
  EXPECT_EQ(outputs.groups[0].encoder.bitrate(), 128u);
  EXPECT_EQ(outputs.groups[0].feeds.size(), 2u);
  EXPECT_EQ(outputs.groups[1].encoder.bitrate(), 192u);
  EXPECT_EQ(outputs.groups[1].feeds.size(), 1u) << "a group also feeds a sender that ran before";
  EXPECT_EQ(outputs.error,
            CoreError(Code::Audio, "encoder 64 kbps: the encoder refused the settings"));
  // The failed encoder gives a single line, and the sender dropped because of it adds none of its
  // own.
  EXPECT_EQ(outputs.failures.size(), 1u);
}

TEST(StandaloneSpecs, NumberEnabledProfilesAndSkipThoseNotInMp3) {
  testkit::LogCapture logs;
  // The positions come from the enabled profiles alone: A is 0, the disabled B takes no number, C
  // is 1 and D is 2. C keeps its number although its format cannot be sent, so that D has the same
  // number in the specs and in the statuses.
  State state = standalone(
      {profile("A"), profile("B", false), profile("C", true, "aac"), profile("D", true, "Mp3")});
  state.profile_passwords["A"] = "secret-a";
  auto t = testkit::make_test_core(state);

  const auto specs =
      t.core->with_state([&](const State& s) { return standalone_specs(*t.core, s); });
  ASSERT_EQ(specs.size(), 2u);
  const auto& a = specs[0];
  EXPECT_EQ(a.stream_id, 0);
  EXPECT_EQ(a.key, "A");
  EXPECT_EQ(a.profile_id, "A");
  EXPECT_EQ(a.stream_name, "Server A");
  EXPECT_EQ(a.target, "Server A");
  EXPECT_EQ(a.listen_url, "http://A.example:8000/A");
  EXPECT_EQ(a.kind, api::ServerKind::Icecast);
  EXPECT_FALSE(a.busy_until);
  EXPECT_EQ(a.request.password, "secret-a");
  // The fingerprint covers the profile, its password and the sample rate, so any of the three
  // changing makes the running sender count as unwanted in a sync.
  EXPECT_EQ(a.fingerprint, profile_fingerprint(state.persisted.profiles[0], "secret-a", 44100));
  EXPECT_EQ(specs[1].stream_id, 2) << "the skipped aac profile still takes position 1";
  EXPECT_EQ(specs[1].request.password, "") << "no saved password";

  // An empty list of running senders is passed, so each entry is a placeholder made from its
  // profile: Idle where a sender could run, Unsupported for the aac one.
  const auto statuses = standalone_statuses(state, {});
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[0].stream_id, 0);
  EXPECT_EQ(statuses[0].state, SinkState::Idle);
  EXPECT_EQ(statuses[1].stream_id, 1);
  EXPECT_EQ(statuses[1].state, SinkState::Unsupported);
  EXPECT_EQ(statuses[1].error, "format aac is not supported");
  EXPECT_EQ(statuses[2].stream_id, 2);
  EXPECT_EQ(statuses[2].profile_id, "D");

  start_sinks(*t.core, false);
  EXPECT_EQ(running_keys(*t.core), (std::vector<std::string>{"A", "D"}));
  EXPECT_EQ(fields_of(logs, "on air: sinks started")["standalone"], "true");
}

TEST(ProfileRequest, FollowsTheProfileWithItsDefaults) {
  // Text made only of blanks counts as not set, yet a filled-in station name keeps its outer
  // spaces. An unset description follows the station name, which itself falls back to the
  // profile's name. For Shoutcast 2 a missing stream id and the id 0 both become 1. Only the
  // Icecast cases expect expect_continue.
  const struct {
    std::string_view name;
    std::function<void(api::ServerProfile&)> change;
    icecast::Dialect dialect;
    std::string username;
    std::string station;
    std::string description;
    bool expect_continue;
  } cases[] = {
      {"icecast as saved",
       [](api::ServerProfile& p) {
         p.username = "dj";
         p.station_name = " Night Shift ";
         p.description = "Late music";
       },
       icecast::Icecast{}, "dj", " Night Shift ", "Late music", true},
      {"blank user name, station name and description",
       [](api::ServerProfile& p) {
         p.username = "  ";
         p.station_name = " \t";
         p.description = " ";
       },
       icecast::Icecast{}, "source", "Server p", "Server p", true},
      {"empty user name", [](api::ServerProfile& p) { p.username = ""; }, icecast::Icecast{},
       "source", "Server p", "Server p", true},
      {"description falls back to the station name",
       [](api::ServerProfile& p) { p.station_name = "Night Shift"; }, icecast::Icecast{}, "source",
       "Night Shift", "Night Shift", true},
      {"shoutcast 1", [](api::ServerProfile& p) { p.kind = api::ServerKind::Shoutcast1; },
       icecast::Shoutcast1{}, "source", "Server p", "Server p", false},
      {"shoutcast 2 without stream id",
       [](api::ServerProfile& p) { p.kind = api::ServerKind::Shoutcast2; }, icecast::Shoutcast2{1},
       "source", "Server p", "Server p", false},
      {"shoutcast 2 with stream id 0",
       [](api::ServerProfile& p) {
         p.kind = api::ServerKind::Shoutcast2;
         p.stream_id = 0;
       },
       icecast::Shoutcast2{1}, "source", "Server p", "Server p", false},
      {"shoutcast 2 with stream id 7",
       [](api::ServerProfile& p) {
         p.kind = api::ServerKind::Shoutcast2;
         p.stream_id = 7;
       },
       icecast::Shoutcast2{7}, "source", "Server p", "Server p", false},
  };
  auto t = testkit::make_test_core();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = profile("p");
    p.port = 8010;
    p.tls = true;
    p.genre = "Jazz";
    p.url = "https://radio.example";
    p.bitrate = 192;
    p.is_public = true;
    // Applied after the common fields, so that a case can override them.
    c.change(p);
    const auto r = profile_request(*t.core, p, "pw");
    EXPECT_EQ(r.host, "p.example");
    EXPECT_EQ(r.port, 8010);
    EXPECT_TRUE(r.tls);
    EXPECT_EQ(r.dialect, c.dialect);
    EXPECT_EQ(r.mount, "/p");
    EXPECT_EQ(r.username, c.username);
    EXPECT_EQ(r.password, "pw");
    EXPECT_EQ(r.user_agent, "KorvaleBroadcaster/1.0.0");
    EXPECT_EQ(r.name, c.station);
    EXPECT_EQ(r.description, c.description);
    EXPECT_EQ(r.genre, "Jazz");
    EXPECT_EQ(r.url, "https://radio.example");
    EXPECT_EQ(r.bitrate, 192u);
    EXPECT_EQ(r.sample_rate, 44100u);
    EXPECT_EQ(r.channels, 2);
    EXPECT_TRUE(r.is_public);
    EXPECT_EQ(r.expect_continue, c.expect_continue);
    // 192 kbps * 187.5 bytes for one and a half seconds.
    EXPECT_EQ(r.send_buffer, 36000u);
  }

  // For Shoutcast 2 the status shows the stream number in place of the mount path, here 1 because
  // the profile has no stream id.
  auto sc2 = profile("s");
  sc2.kind = api::ServerKind::Shoutcast2;
  const auto statuses = standalone_statuses(standalone({sc2}), {});
  EXPECT_EQ(statuses.at(0).mount, "#1");
}

TEST(ProfileFingerprint, ChangesWithEveryFieldThePasswordAndTheRate) {
  const api::ServerProfile base = profile("p");
  // Password and rate are fixed here, so a difference between two results can only come from the
  // profile.
  const auto of = [](const api::ServerProfile& p) { return profile_fingerprint(p, "pw", 44100); };
  // Each entry changes one field of the base. Some of these changes would not alter the stream
  // itself: the format differs only in case, and the stream id 1 is what an unset one stands for
  // in a Shoutcast 2 request. They must still give a new fingerprint.
  const std::function<void(api::ServerProfile&)> changes[] = {
      [](auto& p) { p.id = "q"; },
      [](auto& p) { p.name = "Other"; },
      [](auto& p) { p.enabled = false; },
      [](auto& p) { p.kind = api::ServerKind::Shoutcast1; },
      [](auto& p) { p.host = "other.example"; },
      [](auto& p) { p.port = 8001; },
      [](auto& p) { p.tls = true; },
      [](auto& p) { p.mount = "/other"; },
      [](auto& p) { p.username = "dj"; },
      [](auto& p) { p.stream_id = 1; },
      [](auto& p) { p.format = "MP3"; },
      [](auto& p) { p.bitrate = 96; },
      [](auto& p) { p.is_public = true; },
      [](auto& p) { p.station_name = "Station"; },
      [](auto& p) { p.description = "Desc"; },
      [](auto& p) { p.genre = "Jazz"; },
      [](auto& p) { p.url = "https://x.example"; },
      [](auto& p) { p.listen_url = ""; },
  };
  // A copy has to give the same value, or a sync would restart senders whose profile did not
  // change.
  EXPECT_EQ(of(base), of(api::ServerProfile(base)));
  // The same bytes moved from one text to the next are another profile.
  auto split = base;
  // Run together, both pairs read "ab", so a fingerprint over the bare text would be equal. It has
  // to take in where each field ends.
  split.station_name = "a";
  split.description = "b";
  auto joined = base;
  joined.station_name = "ab";
  EXPECT_NE(of(split), of(joined));
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    auto changed = base;
    changes[i](changed);
    EXPECT_NE(of(changed), of(base));
  }
  EXPECT_NE(profile_fingerprint(base, "pw2", 44100), of(base));
  EXPECT_NE(profile_fingerprint(base, "pw", 48000), of(base));
}

TEST(SinkStatuses, ShowPlaceholdersForStreamsAndProfilesWithoutASender) {
  auto t = testkit::make_test_core(cloud(
      {stream(1, "main", 128), stream(2, "aac", 96, "aac"), stream(3, "off", 64, "mp3", false)}));
  start_sinks(*t.core, false);
  t.sinks->sender("1/a")->set_state(SinkState::Connected);

  const auto snap = build_snapshot(*t.core, false);
  // Three streams times two targets, stream first, including the two streams that have no sender.
  ASSERT_EQ(snap.sinks.size(), 6u);
  EXPECT_EQ(snap.sinks[0].target, "a");
  EXPECT_EQ(snap.sinks[0].state, SinkState::Connected);
  EXPECT_EQ(snap.sinks[1].target, "b");
  // The sender for b was left in the state in which the fake starts. One connected sender is
  // already enough for the snapshot to report sending.
  EXPECT_EQ(snap.sinks[1].state, SinkState::Connecting);
  EXPECT_TRUE(snap.sending);
  // Builds the expected placeholder in full, so that comparing whole statuses also catches a field
  // that should have stayed at its default.
  const auto unsupported = [](std::int64_t id, std::string name, std::uint32_t kbps,
                              std::string target, std::string format) {
    return SinkStatus{.stream_id = id,
                      .stream_name = name,
                      .mount = "/" + name,
                      .bitrate = kbps,
                      .target = std::move(target),
                      .state = SinkState::Unsupported,
                      .error_code = "unsupported_format",
                      .error = "format " + format + " is not supported"};
  };
  EXPECT_EQ(snap.sinks[2], unsupported(2, "aac", 96, "a", "aac"));
  EXPECT_EQ(snap.sinks[3], unsupported(2, "aac", 96, "b", "aac"));
  EXPECT_EQ(snap.sinks[4], unsupported(3, "off", 64, "a", "mp3")) << "not supported by the service";
  EXPECT_EQ(snap.sinks[5], unsupported(3, "off", 64, "b", "mp3"));

  stop_sinks(*t.core);
  const auto idle = build_snapshot(*t.core, false).sinks;
  // Still six entries: the running senders turn into Idle placeholders and the unsupported ones
  // stay. No entry disappears from the list on a stop.
  ASSERT_EQ(idle.size(), 6u);
  EXPECT_EQ(idle[0], (SinkStatus{.stream_id = 1,
                                 .stream_name = "main",
                                 .mount = "/main",
                                 .bitrate = 128,
                                 .target = "a",
                                 .state = SinkState::Idle}));

  // Standalone: one entry per enabled profile, the running one with its sender's state.
  t.core->with_state([](State& s) {
    // The whole state is replaced only after the stop above, so no cloud sender is left to be
    // matched with a standalone profile.
    s = standalone({profile("A"), profile("B", false), profile("C", true, "aac")});
  });
  start_sinks(*t.core, false);
  t.sinks->sender("A")->set_state(SinkState::AuthFailed, "wrong_password", "wrong password");
  const auto own = build_snapshot(*t.core, false).sinks;
  // The disabled B has no entry, which is why C follows A directly with stream id 1.
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0].state, SinkState::AuthFailed);
  EXPECT_EQ(own[0].error, "wrong password");
  EXPECT_EQ(own[0].listen_url, "http://A.example:8000/A");
  EXPECT_EQ(own[1].stream_id, 1);
  EXPECT_EQ(own[1].state, SinkState::Unsupported);
  stop_sinks(*t.core);
}

TEST(StopSinks, SignalsEverySenderAndReturnsWithoutWaitingForThem) {
  testkit::LogCapture logs;
  // A join limit of 60 s is far longer than the test holds the senders, so the sink-join thread is
  // still waiting for them when they are released.
  auto t = testkit::make_test_core(cloud({stream(1, "main", 128), stream(2, "low", 64)}),
                                   {.timing = {.sink_join = 60s}});
  auto events = std::make_shared<testkit::EventLog>();
  t.sinks->set_events(events);
  start_sinks(*t.core, false);
  ASSERT_TRUE(t.inhibit->wait_open(1, testkit::kWaitLimit));
  (void)t.audio->take_commands();
  const auto senders = t.sinks->senders();
  ASSERT_EQ(senders.size(), 4u);
  // Each sender's thread hangs on in its stop, as one behind a slow server does.
  for (const auto& s : senders) s->hold_exit();
  t.signals->take_dirty();

  std::atomic<bool> returned{false};
  // Runs on a thread of its own, so that a stop which waits shows up as a failed assertion and
  // does not simply block the test.
  std::jthread caller([&] {
    stop_sinks(*t.core);
    returned = true;
  });
  ASSERT_TRUE(testkit::eventually([&] { return returned.load(); }))
      << "stop_sinks waited for the senders";
  caller.join();

  EXPECT_TRUE(running_keys(*t.core).empty());
  // Signalled but not yet joined: the signal goes out before stop_sinks returns, while the waiting
  // is left to the other thread.
  for (const auto& s : senders) {
    EXPECT_TRUE(s->stop_signalled()) << s->spec().key;
    EXPECT_FALSE(s->joined()) << s->spec().key;
  }
  auto sent = set_outputs(*t.audio);
  // One set-outputs command with no groups is what tells the audio thread to let its encoders go.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].empty()) << "the audio thread drops its encoders";
  EXPECT_TRUE(t.inhibit->wait_open(0, testkit::kWaitLimit));
  EXPECT_EQ(fields_of(logs, "sinks stopped"), (std::map<std::string, std::string>{{"sinks", "4"}}));
  EXPECT_TRUE(t.signals->take_dirty());

  for (const auto& s : senders) s->release_exit();
  EXPECT_TRUE(testkit::eventually([&] {
    return std::ranges::all_of(senders, [](const auto& s) { return s->joined(); });
  })) << "the sink-join thread waits for every sender";
  const auto names = events->names();
  // Two events for each of the four senders. The first four are all stops, so no sender is waited
  // for until the last one has been signalled.
  ASSERT_EQ(names.size(), 8u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(names[i].starts_with("stop ")) << names[i];
}

TEST(StopSinks, WithoutSendersStillReleasesTheSleepInhibitor) {
  testkit::LogCapture logs;
  auto t = testkit::make_test_core();
  // Taken by hand because no start came before, which leaves the inhibitor open with no sender
  // running.
  t.core->inhibitor().take();
  ASSERT_TRUE(t.inhibit->wait_open(1, testkit::kWaitLimit));
  t.signals->take_dirty();

  stop_sinks(*t.core);

  EXPECT_TRUE(t.inhibit->wait_open(0, testkit::kWaitLimit));
  EXPECT_EQ(t.inhibit->releases(), 1u);
  // With nothing to stop there is no audio command, no log line and no change to report, only the
  // release.
  EXPECT_TRUE(t.audio->take_commands().empty());
  EXPECT_FALSE(logs.contains("sinks stopped"));
  EXPECT_FALSE(t.signals->take_dirty());
}

TEST(StartSinks, ChecksAgainUnderTheStateLockThatStartingIsStillWanted) {
  // Each case gives one reason for which a start that was decided earlier no longer holds, along
  // with the fields its log line must carry. In the last case the role still says OnAir with no
  // stop or maintenance, so only the shutdown keeps the senders from starting.
  const struct {
    std::string_view name;
    State state;
    std::function<void(Core&)> before;
    std::map<std::string, std::string> fields;
  } cases[] = {
      {"cloud standby",
       [] {
         State s = cloud({stream(1, "main", 128)});
         s.persisted.role_state.role = api::Role::Standby;
         return s;
       }(),
       nullptr,
       {{"role", "Standby"}, {"local_stop", "false"}, {"maintenance", "false"}}},
      {"stopped at the device",
       [] {
         State s = cloud({stream(1, "main", 128)});
         s.persisted.role_state.local_stop = true;
         return s;
       }(),
       nullptr,
       {{"role", "OnAir"}, {"local_stop", "true"}, {"maintenance", "false"}}},
      {"maintenance",
       [] {
         State s = cloud({stream(1, "main", 128)});
         s.maintenance = true;
         return s;
       }(),
       nullptr,
       {{"role", "OnAir"}, {"local_stop", "false"}, {"maintenance", "true"}}},
      {"standalone streaming off",
       [] {
         State s = standalone({profile("A")}, false);
         // The cloud role says on air with a local stop, yet the log is expected to show Standby
         // and no local stop: in standalone mode the role follows the standalone flag and the
         // cloud fields are ignored.
         s.persisted.role_state.role = api::Role::OnAir;
         s.persisted.role_state.local_stop = true;
         return s;
       }(),
       nullptr,
       {{"role", "Standby"}, {"local_stop", "false"}, {"maintenance", "false"}}},
      {"engine stopping",
       cloud({stream(1, "main", 128)}),
       [](Core& core) { core.shutdown(); },
       {{"role", "OnAir"}, {"local_stop", "false"}, {"maintenance", "false"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::LogCapture logs;
    auto t = testkit::make_test_core(c.state);
    // A case given nullptr holds an empty std::function, and calling that would throw.
    if (c.before) c.before(*t.core);
    (void)t.audio->take_commands();

    start_sinks(*t.core, false);

    EXPECT_EQ(fields_of(logs, "superseded start skipped"), c.fields);
    EXPECT_TRUE(t.sinks->senders().empty());
    EXPECT_TRUE(set_outputs(*t.audio).empty());
    t.core->inhibitor().release();
    EXPECT_EQ(t.inhibit->acquires(), 0u);
  }
}

TEST(StartSinks, NeverAddsToRunningSenders) {
  testkit::LogCapture logs;
  auto t = testkit::make_test_core(cloud({stream(1, "main", 128)}));
  start_sinks(*t.core, false);
  ASSERT_EQ(t.sinks->senders().size(), 2u);
  (void)t.audio->take_commands();
  logs.clear();

  start_sinks(*t.core, false);

  // The factory lists every sender it ever made, so a count of 2 shows that the second start did
  // not even spawn any, not only that none entered the running list.
  EXPECT_EQ(t.sinks->senders().size(), 2u);
  EXPECT_EQ(running_keys(*t.core), (std::vector<std::string>{"1/a", "1/b"}));
  EXPECT_TRUE(t.audio->take_commands().empty());
  // A start that finds senders running ends without a word: it neither reports a start nor counts
  // as superseded.
  EXPECT_FALSE(logs.contains("on air: sinks started"));
  EXPECT_FALSE(logs.contains("superseded start skipped"));
  stop_sinks(*t.core);
}

TEST(StartSinks, WithoutConfigurationRecordsTheErrorAndStartsNothing) {
  testkit::LogCapture logs;
  State state = cloud({stream(1, "main", 128)});
  // The configuration stays in place, so the refusal comes from the password alone.
  state.source_password.reset();
  auto t = testkit::make_test_core(std::move(state));

  start_sinks(*t.core, false);

  EXPECT_TRUE(t.sinks->senders().empty());
  // The error is kept in the state as well as logged.
  EXPECT_EQ(t.core->with_state([](const State& s) { return s.last_error; }),
            CoreError(Code::NoConfig));
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "cannot go on air: " + api::to_string(CoreError(Code::NoConfig))));
  EXPECT_FALSE(logs.contains("on air: sinks started"));
}

TEST(StartSinks, WithoutTargetsStartsNoSenderButHoldsOffSleep) {
  testkit::LogCapture logs;
  auto t = testkit::make_test_core(cloud({stream(1, "main", 128)}, {}));

  start_sinks(*t.core, false);

  EXPECT_TRUE(t.sinks->senders().empty());
  // No targets is a valid configuration, so the start runs to its end with zero senders and still
  // reports itself, unlike the refusal for a missing configuration.
  EXPECT_EQ(fields_of(logs, "on air: sinks started"),
            (std::map<std::string, std::string>{
                {"sinks", "0"}, {"encoders", "0"}, {"take", "false"}, {"standalone", "false"}}));
  EXPECT_TRUE(t.inhibit->wait_open(1, testkit::kWaitLimit));
}

TEST(StartSinks, PassiveEngineStartsNothing) {
  testkit::LogCapture logs;
  auto t = testkit::make_test_core(cloud({stream(1, "main", 128)}), {.passive = true});
  start_sinks(*t.core, false);
  EXPECT_TRUE(t.sinks->senders().empty());
  // A passive engine has no audio port, so the start has to end before it would send one a
  // command. It also ends before the check that logs a superseded start.
  EXPECT_TRUE(t.audio == nullptr);
  EXPECT_FALSE(logs.contains("on air: sinks started"));
  EXPECT_FALSE(logs.contains("superseded start skipped"));
  t.core->inhibitor().release();
  EXPECT_EQ(t.inhibit->acquires(), 0u);
}

TEST(RestartSinks, TakesTheAirWithADeadlineWhileAHandOverStandsReleased) {
  testkit::LogCapture logs;
  State state = cloud({stream(1, "main", 128)});
  auto t = testkit::make_test_core(std::move(state), {.timing = {.sink_join = 60s}});
  start_sinks(*t.core, false);
  const auto first = t.sinks->senders();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_FALSE(first[0]->spec().busy_until);
  t.core->with_state([](State& s) {
    // Released together with the Take part is the state in which the other side has let go. The
    // restart must then go out as a take, which gives its senders a busy deadline.
    s.persisted.role_state.transition =
        backend::Transition{"t-1", api::TransitionState::Released, api::TransitionPart::Take};
  });

  // The deadline is 120 s after a moment inside restart_sinks that the test cannot read. Clock
  // readings on both sides of the call bound it: with before = 0 s and after = 1 s it has to lie
  // between 120 s and 121 s.
  const auto before = std::chrono::steady_clock::now();
  restart_sinks(*t.core);
  const auto after = std::chrono::steady_clock::now();

  for (const auto& s : first) EXPECT_TRUE(s->stop_signalled());
  const auto senders = t.sinks->senders();
  // The two stopped senders keep their places in the factory's list, so the new ones are at
  // positions 2 and 3.
  ASSERT_EQ(senders.size(), 4u);
  for (std::size_t i = 2; i < 4; ++i) {
    const auto& deadline = senders[i]->spec().busy_until;
    ASSERT_TRUE(deadline);
    EXPECT_GE(*deadline, before + 120s);
    EXPECT_LE(*deadline, after + 120s);
  }
  EXPECT_EQ(fields_of(logs, "on air: sinks started", 0)["take"], "false");
  EXPECT_EQ(fields_of(logs, "on air: sinks started", 1)["take"], "true");

  // A device no longer on air restarts nothing.
  t.core->with_state([](State& s) { s.persisted.role_state.role = api::Role::Standby; });
  // The stop half of a restart runs first and without this check. The running list therefore ends
  // up empty, while the factory still counts four because the start half was skipped.
  restart_sinks(*t.core);
  EXPECT_EQ(t.sinks->senders().size(), 4u);
  EXPECT_TRUE(running_keys(*t.core).empty());
  EXPECT_TRUE(logs.contains("superseded start skipped"));
}

}  // namespace
}  // namespace korvale::engine
