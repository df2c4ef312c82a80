/*
 * Answers requests for a simulated broadcasting service from state held in memory, and lets a test
 * read or change that state directly. A request enters through answer, which matches endpoint and
 * method, checks the bearer token and passes the work to a private handler that updates the state
 * and builds the reply. Requests and test calls share one mutex, which the handlers expect to be
 * held already. A device needs a token, from a login or from add_device, before its other calls
 * succeed. Its heartbeats then confirm commands, move a hand-over forward and bring back the
 * desired state.
 */
#include "testing/fake_service/radio_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

// The model reads and writes the wire with its own JSON library, so that a fault of the
// engine's record layer cannot hide behind the same fault here.
namespace korvale::testkit {

namespace {

using Json = nlohmann::ordered_json;

ScriptedReply json_reply(int status, const Json& body) {
  return ScriptedReply(status, body.dump());
}

ScriptedReply error_reply(int status, std::string_view code, std::string_view detail) {
  return json_reply(status, Json{{"code", code}, {"detail", detail}});
}

// The enumerator's numeric value is the index, so the table from json_names must list the names in
// the order of the enumerators.
std::string_view role_name(api::Role role) {
  return json_names(role)[static_cast<std::size_t>(role)];
}

Json desired_json(const DesiredState& d) {
  return Json{{"role", role_name(d.role)},
              {"gain_db", d.gain_db},
              {"input_device", d.input_device ? Json(*d.input_device) : Json(nullptr)}};
}

// The scheme is matched exactly, including case and the one space: "Bearer abc" gives "abc", while
// "bearer abc" gives none and is refused later like a missing header.
std::optional<std::string> bearer_of(const ReceivedRequest& request) {
  constexpr std::string_view kBearer = "Bearer ";
  auto value = request.header("authorization");
  if (!value || !value->starts_with(kBearer)) return std::nullopt;
  return value->substr(kBearer.size());
}

// A missing key, a null and a value of another type all come back as none, and so does a body that
// is valid JSON but not an object. Callers therefore need no type checks of their own.
std::optional<std::string> text_at(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The parts of a heartbeat body that tests look at; throws on a body of the wrong shape.
HeartbeatRecord read_heartbeat(const std::string& body) {
  // parse throws on malformed text, at() on a missing key and get on a wrong type. heartbeat
  // catches all of these and turns them into a 400.
  const Json j = Json::parse(body);
  HeartbeatRecord r;
  r.body = body;
  r.role = j.at("role").get<std::string>();
  r.applied_rev = j.at("applied_rev").get<std::uint64_t>();
  r.local_stop = j.at("local_stop").get<bool>();
  // The one lenient field: absent or not a string, it is recorded as none instead of failing the
  // whole heartbeat.
  r.config_version = text_at(j, "config_version");
  r.executed_commands = j.at("executed_commands").get<std::vector<std::string>>();
  // The key itself is required; a device with nothing to acknowledge has to send null.
  if (const auto& ack = j.at("transition_ack"); !ack.is_null()) {
    r.transition_ack =
        HeartbeatRecord::Ack{ack.at("id").get<std::string>(), ack.at("state").get<std::string>()};
  }
  for (const auto& s : j.at("sinks")) {
    r.sinks.push_back({s.at("stream_id").get<std::int64_t>(), s.at("target").get<std::string>(),
                       s.at("state").get<std::string>()});
  }
  return r;
}

}  // namespace

std::string ServiceConfig::json() const {
  Json j;
  j["config_version"] = version;
  j["radio"] = {{"codename", radio_codename}, {"name", radio_name}};
  j["source"] = {{"username", source_username}, {"password", source_password}};
  // Starting from an explicit array keeps the key in the body as [] when the configuration has no
  // streams. The targets and channels below do the same.
  j["streams"] = Json::array();
  for (const auto& s : streams) {
    j["streams"].push_back({{"id", s.id},
                            {"name", s.name},
                            {"mount", s.mount},
                            {"bitrate", s.bitrate},
                            {"format", s.format},
                            {"supported", s.supported}});
  }
  j["targets"] = Json::array();
  for (const auto& t : targets) {
    j["targets"].push_back({{"name", t.name}, {"host", t.host}, {"port", t.port}, {"tls", t.tls}});
  }
  j["audio"] = {{"sample_rate", sample_rate}, {"channels", audio_channels}};
  j["metadata"] = {{"programme_fallback", programme_fallback}};
  // An unset value is written as null, so the key is present either way; the same goes for the
  // channel.
  j["min_app_version"] = min_app_version ? Json(*min_app_version) : Json(nullptr);
  j["channel"] = channel ? Json{{"slug", channel->slug}, {"name", channel->name}} : Json(nullptr);
  j["channels"] = Json::array();
  for (const auto& c : channels) j["channels"].push_back({{"slug", c.slug}, {"name", c.name}});
  return j.dump();
}

RadioModel::RadioModel() {
  const ServiceConfig config;
  accounts_.push_back({std::string(kUser), std::string(kPassword)});
  radios_.push_back({config.radio_codename, config.radio_name});
  // Version, body and config_ have to describe the same configuration: config and heartbeat use
  // the first two, channel_change builds on the third.
  config_version_ = config.version;
  config_body_ = config.json();
  config_ = config;
}

// Checks run in a fixed order: an unknown endpoint gives none, a wrong method 405, and only then
// does the token count. A GET on "heartbeat/" is thus a 405 even without a token.
std::optional<ScriptedReply> RadioModel::answer(std::string_view endpoint,
                                                const ReceivedRequest& request) {
  struct Route {
    std::string_view endpoint;
    std::string_view method;
  };
  // An endpoint added here also needs its own branch below, because the final else sends whatever
  // is left to desired_change.
  static constexpr Route kRoutes[] = {
      {"login/", "POST"},     {"logout/", "POST"},  {"config/", "GET"},  {"heartbeat/", "POST"},
      {"go-on-air/", "POST"}, {"desired/", "POST"}, {"channel/", "POST"}};
  const auto* route = std::ranges::find(kRoutes, endpoint, &Route::endpoint);
  if (route == std::end(kRoutes)) return std::nullopt;
  if (request.method != route->method) return error_reply(405, "method_not_allowed", "");

  // These outlive the locked block so that the observer can run after the mutex is released and
  // call the model's own methods, which lock it again.
  std::optional<HeartbeatRecord> arrived;
  std::function<void(const HeartbeatRecord&)> observer;
  ScriptedReply reply;
  {
    util::LockGuard lock(mutex_);
    const auto token = bearer_of(request);
    // Login comes before the token check because the caller has no token yet.
    if (endpoint == "login/") {
      reply = login(request.body);
    } else if (Device* device = authorised(token, reply); !device) {
      // reply holds the refusal
    } else if (endpoint == "logout/") {
      // authorised returns a device only when a token was given, so token holds a value in this
      // and the later branches.
      reply = logout(*token);
    } else if (endpoint == "config/") {
      reply = config(request);
    } else if (endpoint == "heartbeat/") {
      reply = heartbeat(*device, request.body, arrived);
      // Copied under the lock, since on_heartbeat may replace the observer from another thread
      // before the call below. A rejected body leaves arrived empty and the observer is not
      // called.
      if (arrived) observer = observer_;
    } else if (endpoint == "go-on-air/") {
      reply = go_on_air(*device);
    } else if (endpoint == "channel/") {
      reply = channel_change(request.body);
    } else {
      reply = desired_change(*device, request.body);
    }
  }
  if (arrived && observer) observer(*arrived);
  return reply;
}

RadioModel::Device* RadioModel::authorised(const std::optional<std::string>& token,
                                           ScriptedReply& refusal) {
  // Revoked tokens are looked up first because they are no longer in tokens_; without this step
  // they would be reported as "invalid_token".
  if (token && revoked_.contains(*token)) {
    refusal = error_reply(401, "device_revoked", "this device was removed from the radio");
    return nullptr;
  }
  auto it = token ? tokens_.find(*token) : tokens_.end();
  if (it == tokens_.end()) {
    refusal = error_reply(401, "invalid_token", "unknown device token");
    return nullptr;
  }
  // Each device id in tokens_ comes from an entry of devices_, and devices are not removed, so
  // at() finds it.
  return &devices_.at(it->second);
}

ScriptedReply RadioModel::login(const std::string& body) {
  Json j;
  try {
    j = Json::parse(body);
  } catch (const std::exception&) {
    return error_reply(400, "invalid_request", "login body is not JSON");
  }
  const auto username = text_at(j, "username");
  const auto password = text_at(j, "password");
  // A missing user name or password is none, which equals no stored string, so such a login fails
  // as wrong credentials. With two accounts of one user name, either password is accepted.
  const bool known = std::ranges::any_of(accounts_, [&](const Account& a) {
    return a.username == username && a.password == password;
  });
  if (!known) return error_reply(401, "invalid_credentials", "wrong user name or password");

  const FakeRadio* radio = nullptr;
  // A radio named in the body must exist even when there is only one to pick from.
  if (const auto asked = text_at(j, "radio")) {
    auto it = std::ranges::find(radios_, *asked, &FakeRadio::codename);
    if (it == radios_.end()) return error_reply(400, "radio_required", "no such radio");
    radio = &*it;
  } else if (radios_.size() == 1) {
    radio = &radios_.front();
  } else {
    // Reached with several radios, and also with none, which gives an empty list. No device or
    // token is made; the client has to log in again and name a radio.
    Json choose = Json::array();
    for (const auto& r : radios_) choose.push_back({{"codename", r.codename}, {"name", r.name}});
    return json_reply(200, Json{{"choose_radio", choose}});
  }
  // Nothing is created until the credentials and the radio are accepted. The chosen radio is only
  // echoed in the reply and is not stored with the device.
  Device& device = device_named(text_at(j, "device_name").value_or(""));
  return json_reply(200, Json{{"device_id", device.id},
                              {"token", issue_token(device)},
                              {"radio", {{"codename", radio->codename}, {"name", radio->name}}}});
}

// Only this token ends; others of the same device keep working. Because it moves to revoked_,
// using it again is answered "device_revoked".
ScriptedReply RadioModel::logout(const std::string& token) {
  tokens_.erase(token);
  revoked_.insert(token);
  return ScriptedReply(204).typed("");
}

ScriptedReply RadioModel::config(const ReceivedRequest& request) {
  if (!config_version_) return error_reply(404, "no_config", "the radio has no configuration");
  // The header must equal the version in double quotes: version cfg-1 matches "cfg-1" with its
  // quotes. A missing header or any other form, such as a list of tags, gets the full body.
  if (request.header("if-none-match") == "\"" + *config_version_ + "\"") {
    return ScriptedReply(304).typed("");
  }
  return ScriptedReply(200, config_body_);
}

ScriptedReply RadioModel::heartbeat(Device& device, const std::string& body,
                                    std::optional<HeartbeatRecord>& arrived) {
  try {
    // Assigned only once the whole body has been read, so a malformed heartbeat is neither
    // recorded nor allowed to change any state.
    arrived = read_heartbeat(body);
  } catch (const std::exception& e) {
    return error_reply(400, "invalid_request", e.what());
  }
  // The device is the one the token belongs to, not something the body claims.
  arrived->device_id = device.id;
  arrived->at = std::chrono::steady_clock::now();
  heartbeats_.push_back(*arrived);

  // Confirmed commands go before the reply is built. With cmd-1 and cmd-2 pending and cmd-1
  // reported, this same reply lists only cmd-2; ids that are not pending are ignored.
  std::erase_if(device.commands, [&](const FakeCommand& c) {
    return std::ranges::find(arrived->executed_commands, c.id) != arrived->executed_commands.end();
  });
  Handover* h = current_handover();
  if (h && arrived->transition_ack && arrived->transition_ack->id == h->id) {
    const std::string& ack = arrived->transition_ack->state;
    // A step needs the right state, acknowledgement and sender together, so a repeated or early
    // acknowledgement changes nothing. Being an else-if chain, one heartbeat moves the hand-over
    // by at most one step.
    if (h->state == "requested" && ack == "released" && device.id == h->from_device) {
      h->state = "released";
      h->released_at = arrived->at;
      // The air changes hands here, not on completion. The new owner learns of it from its desired
      // role in the reply to its own next heartbeat.
      on_air_ = h->to_device;
      desire_role(devices_.at(h->to_device), api::Role::OnAir);
    } else if (h->state == "released" && ack == "connected" && device.id == h->to_device) {
      h->state = "completed";
      h->completed_at = arrived->at;
      // Clearing the pointer keeps the finished transition out of the reply to the very heartbeat
      // that completed it.
      h = nullptr;
    }
  }

  Json reply{{"desired_rev", device.desired_rev}};
  // Left out until a desired state exists; the revision is sent regardless and starts at 0.
  if (device.desired) reply["desired"] = desired_json(*device.desired);
  reply["commands"] = Json::array();
  for (const auto& c : device.commands)
    reply["commands"].push_back({{"id", c.id}, {"type", c.type}});
  // Devices outside the hand-over are not told about it.
  if (h && (device.id == h->from_device || device.id == h->to_device)) {
    reply["transition"] = {{"id", h->id},
                           {"state", h->state},
                           {"your_part", device.id == h->from_device ? "release" : "take"}};
  }
  if (config_version_) reply["config_version"] = *config_version_;
  if (programme_) reply["programme"] = *programme_;
  if (next_heartbeat_s_) reply["next_heartbeat_s"] = *next_heartbeat_s_;
  return json_reply(200, reply);
}

// Three cases: a hand-over is open, the air is free or already the caller's, or another device
// holds it. With A on air, B's first request opens handover-1; B asking again gets the same
// ownership reply without a second hand-over, while anyone else, A included, gets 409.
ScriptedReply RadioModel::go_on_air(Device& device) {
  if (const Handover* open = current_handover()) {
    if (open->to_device != device.id) {
      return error_reply(409, "transition_in_progress", "a hand-over is under way");
    }
  } else if (!on_air_ || *on_air_ == device.id) {
    on_air_ = device.id;
    // Asking again while already desired on air leaves the revision alone, so the device sees no
    // false change.
    if (!device.desired || device.desired->role != api::Role::OnAir) {
      desire_role(device, api::Role::OnAir);
    }
  } else {
    Handover h;
    // Finished hand-overs stay in the list, so its size plus one gives a fresh number.
    h.id = fmt::format("handover-{}", handovers_.size() + 1);
    h.from_device = *on_air_;
    h.to_device = device.id;
    h.requested_at = std::chrono::steady_clock::now();
    handovers_.push_back(h);
    // on_air_ still names the old device: it is only asked to stand by, and ownership moves when
    // its heartbeat acknowledges the release.
    desire_role(devices_.at(h.from_device), api::Role::Standby);
  }
  return ScriptedReply(200, ownership_json());
}

ScriptedReply RadioModel::desired_change(Device& device, const std::string& body) {
  // Edits go to a copy, so a body whose second field is bad applies nothing. Keys left out keep
  // their present value, and a role in the body is ignored.
  DesiredState next = device.desired.value_or(DesiredState{});
  try {
    const Json j = Json::parse(body);
    if (auto it = j.find("gain_db"); it != j.end()) next.gain_db = it->get<double>();
    if (auto it = j.find("input_device"); it != j.end()) {
      // Null clears the device choice, whereas a null gain_db throws and is answered 400.
      next.input_device = it->is_null() ? std::nullopt : std::optional(it->get<std::string>());
    }
  } catch (const std::exception& e) {
    return error_reply(400, "invalid_request", e.what());
  }
  device.desired = next;
  // Raised for every accepted body, even one that changes no value.
  ++device.desired_rev;
  return json_reply(200,
                    Json{{"desired_rev", device.desired_rev}, {"desired", desired_json(next)}});
}

ScriptedReply RadioModel::channel_change(const std::string& body) {
  std::optional<std::string> slug;
  try {
    slug = text_at(Json::parse(body), "channel");
  } catch (const std::exception& e) {
    return error_reply(400, "invalid_request", e.what());
  }
  if (!slug) return error_reply(400, "invalid_request", "no channel");
  // Stands in when there is no ServiceConfig, so the search finds nothing and config_ is not
  // dereferenced below.
  const std::vector<ServiceConfig::Channel> none;
  const auto& channels = config_ ? config_->channels : none;
  const auto found = std::ranges::find(channels, *slug, &ServiceConfig::Channel::slug);
  if (found == channels.end()) {
    return error_reply(404, "channel_not_found", "the radio has no such channel");
  }
  const auto moved_to = *found;
  // Each move starts from the configuration set_config stored, and config_ itself stays as it was.
  // Versions therefore do not pile up: cfg-1 moved to a and then to b gives cfg-1/a/1, then
  // cfg-1/b/2. The counter makes even a move to the current channel a new version, which devices
  // see in their next heartbeat reply.
  ServiceConfig next = *config_;
  next.channel = moved_to;
  next.version = fmt::format("{}/{}/{}", config_->version, moved_to.slug, ++channel_changes_);
  config_version_ = next.version;
  config_body_ = next.json();
  return json_reply(200, Json{{"channel", {{"slug", moved_to.slug}, {"name", moved_to.name}}},
                              {"config_version", next.version}});
}

std::string RadioModel::ownership_json() const {
  Json ownership{{"on_air_device", on_air_ ? Json(*on_air_) : Json(nullptr)},
                 {"transition", nullptr}};
  if (!handovers_.empty() && handovers_.back().state != "completed") {
    const Handover& h = handovers_.back();
    ownership["transition"] = {
        {"state", h.state}, {"from_device", h.from_device}, {"to_device", h.to_device}};
  }
  return Json{{"ownership", ownership}}.dump();
}

// Only the last entry can be open, because go_on_air adds one only when none is. The pointer is
// into the vector, so it must not be kept across a push_back.
Handover* RadioModel::current_handover() {
  if (handovers_.empty() || handovers_.back().state == "completed") return nullptr;
  return &handovers_.back();
}

RadioModel::Device& RadioModel::device_named(const std::string& name) {
  for (auto& [id, device] : devices_) {
    if (device.name == name) return device;
  }
  std::string id;
  // The number starts after the device count and skips ids already taken: if add_device registered
  // only device-2, the search starts at device-2 and settles on device-3.
  for (std::size_t n = devices_.size() + 1; id.empty() || devices_.contains(id); ++n) {
    id = fmt::format("device-{}", n);
  }
  // A std::map keeps references valid when it grows, so the returned device can be held while
  // others are added.
  Device& device = devices_[id];
  device.id = id;
  device.name = name;
  return device;
}

std::string RadioModel::issue_token(Device& device) {
  // One counter serves all devices, so no two tokens are alike. The device's earlier entries in
  // tokens_ are left in place.
  std::string token = fmt::format("fake-token-{}-k9Qz", ++issued_);
  tokens_[token] = device.id;
  latest_token_[device.id] = token;
  return token;
}

// Keeps gain and input device and changes only the role. The revision rises even if the role is
// the same, so callers check first where that matters.
void RadioModel::desire_role(Device& device, api::Role role) {
  DesiredState next = device.desired.value_or(DesiredState{});
  next.role = role;
  device.desired = next;
  ++device.desired_rev;
}

void RadioModel::add_account(std::string username, std::string password) {
  util::LockGuard lock(mutex_);
  accounts_.push_back({std::move(username), std::move(password)});
}

void RadioModel::set_radios(std::vector<FakeRadio> radios) {
  util::LockGuard lock(mutex_);
  radios_ = std::move(radios);
}

std::string RadioModel::add_device(const std::string& device_id, const std::string& device_name) {
  util::LockGuard lock(mutex_);
  // A known id reuses its device: the name is overwritten, desired state and commands stay, and
  // one more token is issued.
  Device& device = devices_[device_id];
  device.id = device_id;
  device.name = device_name;
  return issue_token(device);
}

std::optional<std::string> RadioModel::device_id_of(std::string_view device_name) const {
  util::LockGuard lock(mutex_);
  for (const auto& [id, device] : devices_) {
    if (device.name == device_name) return id;
  }
  return std::nullopt;
}

std::optional<std::string> RadioModel::token_of(std::string_view device_id) const {
  util::LockGuard lock(mutex_);
  // Logging out or revoking does not clear this entry, so the token returned may be one the
  // service now refuses.
  auto it = latest_token_.find(device_id);
  if (it == latest_token_.end()) return std::nullopt;
  return it->second;
}

// Only tokens are affected. The device keeps its id, desired state and commands, and a later login
// under the same name gets a new, working token for it.
void RadioModel::revoke(std::string_view device_id) {
  util::LockGuard lock(mutex_);
  for (auto it = tokens_.begin(); it != tokens_.end();) {
    if (it->second == device_id) {
      // The token has to be copied before the erase, which destroys the entry it is read from.
      revoked_.insert(it->first);
      it = tokens_.erase(it);
    } else {
      ++it;
    }
  }
}

void RadioModel::set_config(const ServiceConfig& config) {
  util::LockGuard lock(mutex_);
  config_version_ = config.version;
  config_body_ = config.json();
  config_ = config;
}

void RadioModel::set_config_json(std::string version, std::string body) {
  util::LockGuard lock(mutex_);
  config_version_ = std::move(version);
  config_body_ = std::move(body);
  // Dropping the structured configuration stops channel_change from replacing the given body with
  // one built from an earlier set_config.
  config_.reset();
}

void RadioModel::clear_config() {
  util::LockGuard lock(mutex_);
  // The version alone decides whether a configuration exists for config and heartbeat.
  config_version_.reset();
  config_body_.clear();
  config_.reset();
}

std::optional<std::string> RadioModel::config_version() const {
  util::LockGuard lock(mutex_);
  return config_version_;
}

std::uint64_t RadioModel::set_desired(std::string_view device_id, DesiredState desired) {
  util::LockGuard lock(mutex_);
  // An unknown id throws std::out_of_range here and in add_command, while the read methods answer
  // none, 0 or an empty list.
  Device& device = devices_.at(std::string(device_id));
  device.desired = std::move(desired);
  return ++device.desired_rev;
}

std::optional<DesiredState> RadioModel::desired(std::string_view device_id) const {
  util::LockGuard lock(mutex_);
  auto it = devices_.find(device_id);
  // None means either an unknown device or one that has not been given a desired state.
  return it == devices_.end() ? std::nullopt : it->second.desired;
}

std::uint64_t RadioModel::desired_rev(std::string_view device_id) const {
  util::LockGuard lock(mutex_);
  auto it = devices_.find(device_id);
  return it == devices_.end() ? 0 : it->second.desired_rev;
}

std::string RadioModel::add_command(std::string_view device_id, std::string type) {
  util::LockGuard lock(mutex_);
  // Numbered across all devices, so an id identifies one command in the whole model.
  std::string id = fmt::format("cmd-{}", ++commands_made_);
  devices_.at(std::string(device_id)).commands.push_back({id, std::move(type)});
  return id;
}

std::vector<FakeCommand> RadioModel::pending_commands(std::string_view device_id) const {
  util::LockGuard lock(mutex_);
  auto it = devices_.find(device_id);
  return it == devices_.end() ? std::vector<FakeCommand>{} : it->second.commands;
}

void RadioModel::set_next_heartbeat_s(std::optional<double> seconds) {
  util::LockGuard lock(mutex_);
  next_heartbeat_s_ = seconds;
}

void RadioModel::set_programme(std::optional<std::string> programme) {
  util::LockGuard lock(mutex_);
  programme_ = std::move(programme);
}

std::optional<std::string> RadioModel::on_air_device() const {
  util::LockGuard lock(mutex_);
  return on_air_;
}

// The id is stored unchecked, but go_on_air looks it up with at() when another device asks for the
// air, so it must belong to a registered device by then.
void RadioModel::set_on_air_device(std::optional<std::string> device_id) {
  util::LockGuard lock(mutex_);
  on_air_ = std::move(device_id);
}

std::optional<Handover> RadioModel::handover() const {
  util::LockGuard lock(mutex_);
  if (handovers_.empty() || handovers_.back().state == "completed") return std::nullopt;
  // Returns a copy, so the caller's hand-over does not follow later steps; ask again to see
  // progress.
  return handovers_.back();
}

std::vector<Handover> RadioModel::handovers() const {
  util::LockGuard lock(mutex_);
  return handovers_;
}

std::vector<HeartbeatRecord> RadioModel::heartbeats() const {
  util::LockGuard lock(mutex_);
  return heartbeats_;
}

std::vector<HeartbeatRecord> RadioModel::heartbeats(std::string_view device_id) const {
  util::LockGuard lock(mutex_);
  std::vector<HeartbeatRecord> out;
  std::ranges::copy_if(heartbeats_, std::back_inserter(out),
                       [&](const HeartbeatRecord& h) { return h.device_id == device_id; });
  return out;
}

// There is one observer at a time: a new one replaces the last, and an empty function turns the
// calls off.
void RadioModel::on_heartbeat(std::function<void(const HeartbeatRecord&)> observer) {
  util::LockGuard lock(mutex_);
  observer_ = std::move(observer);
}

}  // namespace korvale::testkit
