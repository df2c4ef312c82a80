#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/role.hpp"
#include "core/util/mutex.hpp"
#include "testing/fake_service/scripted_reply.hpp"

namespace korvale::testkit {

// The device configuration the fake hands out on "config/". The defaults make a configuration
// the engine can stream with (one stream on one target, one channel, so that the engine asks
// conditionally); tests change the parts they need.
struct ServiceConfig {
  struct Stream {
    std::int64_t id = 1;
    std::string name = "Main";
    std::string mount = "/live";
    std::uint32_t bitrate = 128;
    std::string format = "mp3";
    bool supported = true;
  };
  struct Target {
    std::string name = "main";
    std::string host = "127.0.0.1";
    std::uint16_t port = 8000;
    bool tls = false;
  };
  struct Channel {
    std::string slug;
    std::string name;
  };

  std::string version = "cfg-1";
  std::string radio_codename = "radio-1";
  std::string radio_name = "Radio One";
  std::string source_username = "source";
  std::string source_password = "source-pass";
  std::vector<Stream> streams{Stream{}};
  std::vector<Target> targets{Target{}};
  std::uint32_t sample_rate = 44100;
  std::uint16_t audio_channels = 2;
  bool programme_fallback = true;
  std::optional<std::string> min_app_version;
  std::optional<Channel> channel = Channel{"main", "Main"};
  std::vector<Channel> channels{Channel{"main", "Main"}};

  // The body of a 200 reply to "config/".
  std::string json() const;
};

// The desired state the service holds for a device.
struct DesiredState {
  api::Role role = api::Role::Standby;
  double gain_db = 0.0;
  std::optional<std::string> input_device;

  bool operator==(const DesiredState&) const = default;
};

// A command waiting for a device; listed in every heartbeat reply until the device reports
// its id among "executed_commands".
struct FakeCommand {
  std::string id;
  std::string type;

  bool operator==(const FakeCommand&) const = default;
};

// One heartbeat as it arrived: when, from which device, the exact body and the parts tests
// ask about.
struct HeartbeatRecord {
  struct Sink {
    std::int64_t stream_id = 0;
    std::string target;
    std::string state;  // "connected", "connecting", …
  };
  struct Ack {
    std::string id;
    std::string state;  // "released" or "connected"
    bool operator==(const Ack&) const = default;
  };

  std::string device_id;
  std::chrono::steady_clock::time_point at;
  std::string body;
  std::string role;  // "on_air" or "standby"
  std::uint64_t applied_rev = 0;
  bool local_stop = false;
  std::optional<std::string> config_version;
  std::vector<std::string> executed_commands;
  std::optional<Ack> transition_ack;
  std::vector<Sink> sinks;
};

// A hand-over of the air from one device to another, with the moment of each step.
struct Handover {
  std::string id;
  std::string from_device;
  std::string to_device;
  std::string state = "requested";  // "requested", "released", "completed"
  std::chrono::steady_clock::time_point requested_at;
  std::optional<std::chrono::steady_clock::time_point> released_at;
  std::optional<std::chrono::steady_clock::time_point> completed_at;
};

// A radio of the service as the login offers it.
struct FakeRadio {
  std::string codename;
  std::string name;
};

// The broadcasting service's behaviour for one radio: accounts, devices and their tokens, the
// configuration, desired states with revisions, commands, which device is on air and the
// hand-over between two devices. FakeService feeds it every request no script answers.
// Any thread; the heartbeat observer runs on the server's thread, without the model's lock.
//
// The hand-over: A is on air and B asks to go on air. B's reply grants nothing yet (transition
// "requested" from A to B); A gets desired standby and, in its heartbeat replies, the
// transition with part "release" (B with part "take"). A's heartbeat acknowledging "released"
// moves it to "released", makes B the on-air device and gives B desired on air; B's heartbeat
// acknowledging "connected" completes it, and neither sees the transition after that.
class RadioModel {
 public:
  static constexpr std::string_view kUser = "dj";
  static constexpr std::string_view kPassword = "dj-password";

  RadioModel();

  // The answer to a request under the broadcaster interface ("heartbeat/", …), or none for
  // an endpoint the model does not serve.
  std::optional<ScriptedReply> answer(std::string_view endpoint, const ReceivedRequest& request);

  // Accounts and radios. One account (kUser, kPassword) and one radio (that of the default
  // configuration) to begin with; with several radios a login that names none is asked to
  // choose.
  void add_account(std::string username, std::string password);
  void set_radios(std::vector<FakeRadio> radios);

  // Devices. A login makes a device per device name ("device-1", "device-2", … in order) and
  // issues a new token each time; earlier tokens stay valid until logged out or revoked.
  // add_device registers a device without a login and returns its token.
  std::string add_device(const std::string& device_id, const std::string& device_name = {});
  std::optional<std::string> device_id_of(std::string_view device_name) const;
  // The latest token issued to the device, or none.
  std::optional<std::string> token_of(std::string_view device_id) const;
  // Every token of the device is refused from now on (401 "device_revoked").
  void revoke(std::string_view device_id);

  // The configuration; without one "config/" answers 404 and heartbeats name no version.
  // "channel/" moves a configuration given here to one of its channels, under a new version
  // ("<version>/<slug>/<n>"); a slug it does not list is 404 "channel_not_found".
  void set_config(const ServiceConfig& config);
  // A configuration body sent as it is (e.g. a broken one), answered 304 to `version`. It
  // knows no channels.
  void set_config_json(std::string version, std::string body);
  void clear_config();
  std::optional<std::string> config_version() const;

  // Desired state: every change raises the device's revision by one; returns the new one.
  std::uint64_t set_desired(std::string_view device_id, DesiredState desired);
  std::optional<DesiredState> desired(std::string_view device_id) const;
  std::uint64_t desired_rev(std::string_view device_id) const;

  // Commands: returns the new command's id ("cmd-1", …).
  std::string add_command(std::string_view device_id, std::string type);
  std::vector<FakeCommand> pending_commands(std::string_view device_id) const;

  // What every heartbeat reply carries besides the device's own state; none leaves it out.
  void set_next_heartbeat_s(std::optional<double> seconds);
  void set_programme(std::optional<std::string> programme);

  // Ownership. set_on_air_device changes only who is on air, nobody's desired state.
  std::optional<std::string> on_air_device() const;
  void set_on_air_device(std::optional<std::string> device_id);
  std::optional<Handover> handover() const;  // the one under way
  std::vector<Handover> handovers() const;   // every one, in order, the current one included

  // Heartbeats in arrival order, all or of one device.
  std::vector<HeartbeatRecord> heartbeats() const;
  std::vector<HeartbeatRecord> heartbeats(std::string_view device_id) const;
  // Called with each heartbeat on its arrival, before it is answered (e.g. to read the
  // device's files at that moment).
  void on_heartbeat(std::function<void(const HeartbeatRecord&)> observer);

 private:
  struct Device {
    std::string id;
    std::string name;
    std::optional<DesiredState> desired;
    std::uint64_t desired_rev = 0;
    std::vector<FakeCommand> commands;
  };
  struct Account {
    std::string username;
    std::string password;
  };

  ScriptedReply login(const std::string& body) REQUIRES(mutex_);
  ScriptedReply logout(const std::string& token) REQUIRES(mutex_);
  ScriptedReply config(const ReceivedRequest& request) REQUIRES(mutex_);
  ScriptedReply heartbeat(Device& device, const std::string& body,
                          std::optional<HeartbeatRecord>& arrived) REQUIRES(mutex_);
  ScriptedReply go_on_air(Device& device) REQUIRES(mutex_);
  ScriptedReply desired_change(Device& device, const std::string& body) REQUIRES(mutex_);
  ScriptedReply channel_change(const std::string& body) REQUIRES(mutex_);

  // The device holding a valid token, or the 401 that refuses it.
  Device* authorised(const std::optional<std::string>& token, ScriptedReply& refusal)
      REQUIRES(mutex_);
  Device& device_named(const std::string& name) REQUIRES(mutex_);
  std::string issue_token(Device& device) REQUIRES(mutex_);
  void desire_role(Device& device, api::Role role) REQUIRES(mutex_);
  std::string ownership_json() const REQUIRES(mutex_);
  Handover* current_handover() REQUIRES(mutex_);

  mutable util::Mutex mutex_;
  std::vector<Account> accounts_ GUARDED_BY(mutex_);
  std::vector<FakeRadio> radios_ GUARDED_BY(mutex_);
  std::map<std::string, Device, std::less<>> devices_ GUARDED_BY(mutex_);
  std::map<std::string, std::string, std::less<>> tokens_ GUARDED_BY(mutex_);  // → device id
  std::map<std::string, std::string, std::less<>> latest_token_ GUARDED_BY(mutex_);
  std::set<std::string, std::less<>> revoked_ GUARDED_BY(mutex_);
  std::optional<std::string> config_version_ GUARDED_BY(mutex_);
  std::string config_body_ GUARDED_BY(mutex_);
  std::optional<ServiceConfig> config_ GUARDED_BY(mutex_);  // the one set_config gave
  std::uint64_t channel_changes_ GUARDED_BY(mutex_) = 0;
  std::optional<double> next_heartbeat_s_ GUARDED_BY(mutex_);
  std::optional<std::string> programme_ GUARDED_BY(mutex_);
  std::optional<std::string> on_air_ GUARDED_BY(mutex_);
  std::vector<Handover> handovers_ GUARDED_BY(mutex_);
  std::vector<HeartbeatRecord> heartbeats_ GUARDED_BY(mutex_);
  std::function<void(const HeartbeatRecord&)> observer_ GUARDED_BY(mutex_);
  std::uint64_t issued_ GUARDED_BY(mutex_) = 0;
  std::uint64_t commands_made_ GUARDED_BY(mutex_) = 0;
};

}  // namespace korvale::testkit
