/*
 * Drives the fake service with BackendClient over real connections, and compares what the client
 * gets with what the service and its radio model recorded. The fixture gives each test its own
 * service on a free port and a client for that address; login() supplies the device id and token
 * that later calls use. Where a reply is held, the blocking call runs on a thread of its own and
 * wait_held() tells when the request has arrived, so the order of events does not hang on sleeps.
 * The TLS test uses no fixture and builds its own authority, service and client.
 */
#include "testing/fake_service/fake_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/backend/backend_client.hpp"
#include "core/backend/error_conversion.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::testkit {
namespace {

using backend::ApiError;
using backend::BackendClient;
using backend::HeartbeatReply;
using backend::HeartbeatRequest;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Optional;

// svc_ is declared before client_ because the client is built from its URL; members are
// initialised in the order of declaration and destroyed in reverse, so the client goes first.
class FakeServiceTest : public ::testing::Test {
 protected:
  FakeServiceTest() : svc_(FakeService::start()), client_(make_client(svc_->url())) {}

  static BackendClient make_client(const std::string& url) {
    auto tls = net::TlsContext::create(std::nullopt);
    EXPECT_TRUE(tls.has_value());
    auto client = BackendClient::create(url, "KorvaleBroadcaster/2.0.1", *tls);
    EXPECT_TRUE(client.has_value());
    return *client;
  }

  // Logs in as `device_name` with the model's account; returns device id and token.
  std::pair<std::string, std::string> login(const std::string& device_name) const {
    // The third field, empty here, picks a radio by codename; LoginAsksToChooseAmongSeveralRadios
    // fills it in.
    auto result = client_.login({std::string(RadioModel::kUser), std::string(RadioModel::kPassword),
                                 std::nullopt, device_name, "linux 6.1.0", "2.0.1"});
    EXPECT_TRUE(result.has_value()) << (result ? "" : to_string(result.error()));
    // A function that returns a value cannot use ASSERT, so a failed login is reported above and
    // gives empty strings instead of reading an outcome that is not there.
    if (!result) return {};
    const auto& in = std::get<backend::LoginResult::LoggedIn>(result->outcome);
    return {in.device_id, in.token};
  }

  // Returns the result unchecked, so that a test can expect a failure as well as a reply. Without
  // `ack` the heartbeat acknowledges no hand-over.
  std::expected<HeartbeatReply, ApiError> beat(
      const std::string& token, api::Role role,
      std::optional<backend::TransitionAck> ack = std::nullopt) const {
    HeartbeatRequest request;
    request.app_version = "2.0.1";
    request.os = "linux 6.1.0";
    request.role = role;
    request.transition_ack = std::move(ack);
    return client_.heartbeat(token, request);
  }

  // Gives nullopt for a failure that carries no HTTP status, such as a lost connection, so
  // comparing it with 401 simply fails.
  static std::optional<std::uint16_t> status_of(const ApiError& error) {
    const auto* http = std::get_if<ApiError::Http>(&error.failure);
    return http ? std::optional(http->status) : std::nullopt;
  }

  std::unique_ptr<FakeService> svc_;
  BackendClient client_;
};

// The second call starts only after wait_held() has seen the first, which fixes the order of
// arrival; without that, "oldest first" could not be checked.
TEST_F(FakeServiceTest, LatchHoldsRepliesUntilReleasedOldestFirst) {
  const auto [a, token_a] = login("studio-a");
  const auto [b, token_b] = login("studio-b");
  svc_->hold("go-on-air/");
  auto first = std::async(std::launch::async, [&, t = token_a] { return client_.go_on_air(t); });
  ASSERT_TRUE(svc_->wait_held("go-on-air/", 1));
  auto second = std::async(std::launch::async, [&, t = token_b] { return client_.go_on_air(t); });
  ASSERT_TRUE(svc_->wait_held("go-on-air/", 2));

  // Both were answered on arrival; only the replies wait.
  EXPECT_EQ(svc_->radio().on_air_device(), a);
  // Device a took the air with the first call, so the second one opened a hand-over although
  // neither client has its reply yet.
  EXPECT_TRUE(svc_->radio().handover().has_value());
  // A wait of zero only looks: timeout means that the call is still blocked.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  ASSERT_TRUE(svc_->release_one("go-on-air/"));
  const auto granted = first.get();
  ASSERT_TRUE(granted.has_value());
  EXPECT_TRUE(granted->ownership.grants(a));
  // Holds whether or not the worker of the first reply has removed its ticket: two waiting less
  // one let go, or one waiting less none, is 1 both ways.
  EXPECT_EQ(svc_->held("go-on-air/"), 1u);
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  svc_->release("go-on-air/");
  const auto pending = second.get();
  ASSERT_TRUE(pending.has_value());
  // The answer was made on arrival, while a was on the air, so the later release does not turn it
  // into a grant.
  EXPECT_FALSE(pending->ownership.grants(b));
  EXPECT_FALSE(svc_->release_one("go-on-air/"));
  // Released means open: the next reply is not held.
  EXPECT_TRUE(client_.go_on_air(token_b).has_value());
  EXPECT_EQ(svc_->held("go-on-air/"), 0u);
}

TEST_F(FakeServiceTest, StoppingLetsHeldRepliesGo) {
  const auto [id, token] = login("studio-a");
  svc_->hold("heartbeat/");
  auto reply =
      std::async(std::launch::async, [&, t = token] { return beat(t, api::Role::Standby); });
  ASSERT_TRUE(svc_->wait_held("heartbeat/", 1));
  // Destroying the service has to wake the held worker before joining the server's threads;
  // otherwise this line would not return.
  svc_.reset();
  // Only the end of the call is checked, not its result, because the connection may close before
  // the reply is through.
  EXPECT_EQ(reply.wait_for(kWaitLimit), std::future_status::ready);
}

TEST_F(FakeServiceTest, ConfigIsNotModifiedOnlyForTheCurrentVersion) {
  const auto [id, token] = login("studio-a");
  const std::string first = *svc_->radio().config_version();
  struct Case {
    std::optional<std::string> cached;
    bool not_modified;
  };
  const Case cases[] = {{std::nullopt, false}, {first, true}, {"old", false}, {"", false}};
  for (const auto& c : cases) {
    // The result has two layers: the outer one tells whether the call succeeded, the inner one is
    // empty when the service answered that the cached version is still current.
    const auto got = client_.config(token, c.cached);
    ASSERT_TRUE(got.has_value()) << to_string(got.error());
    EXPECT_EQ(!got->has_value(), c.not_modified) << c.cached.value_or("(none)");
    if (got->has_value()) {
      EXPECT_EQ((*got)->config_version, first);
    }
  }
  // Index 1 is the second case, the one that sent the current version. The client puts the version
  // in quotes, as an entity tag, and the service stores header names in lower case.
  EXPECT_EQ(svc_->requests("config/")[1].header("if-none-match"), "\"" + first + "\"");

  ServiceConfig next;
  next.version = "cfg-2";
  next.source_password = "rotated";
  next.targets[0].port = 8123;
  svc_->radio().set_config(next);
  // Asks with the version that was current until now, so the whole new configuration has to come
  // back.
  const auto changed = client_.config(token, first);
  ASSERT_TRUE(changed.has_value() && changed->has_value());
  EXPECT_EQ((*changed)->config_version, "cfg-2");
  EXPECT_EQ((*changed)->source.password, "rotated");
  EXPECT_EQ((*changed)->targets.at(0).port, 8123);
  EXPECT_FALSE(client_.config(token, "cfg-2")->has_value());
  // Heartbeat replies announce the current version.
  EXPECT_THAT(beat(token, api::Role::Standby)->config_version, Optional(std::string("cfg-2")));
}

TEST_F(FakeServiceTest, TokensAreIssuedByLoginAndEndByLogoutOrRevocation) {
  // A wrong password must yield the exact status, code and text, since the whole error is
  // compared.
  auto wrong = client_.login({"dj", "nope", std::nullopt, "studio-a", "linux", "2.0.1"});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(),
            ApiError::http(401, "invalid_credentials", "wrong user name or password"));

  const auto [id, token] = login("studio-a");
  const auto [same_id, second_token] = login("studio-a");
  EXPECT_EQ(id, same_id);  // one device per device name, a new token per login
  EXPECT_NE(token, second_token);
  EXPECT_TRUE(beat(token, api::Role::Standby).has_value());

  // Two ways for a token to end: the first is logged out, while the second, from the same device,
  // ends only through the revocation of that device.
  ASSERT_TRUE(client_.logout(token).has_value());
  svc_->radio().revoke(id);
  const std::string unknown = "never-issued";
  // Sends each dead token through three different calls. Each must give 401 and count as a
  // revocation, whichever way the token became invalid.
  for (const auto& t : {token, second_token, unknown}) {
    const auto hb = beat(t, api::Role::Standby);
    const auto cfg = client_.config(t, std::nullopt);
    const auto air = client_.go_on_air(t);
    ASSERT_FALSE(hb.has_value() || cfg.has_value() || air.has_value()) << t;
    for (const auto& failure : {hb.error(), cfg.error(), air.error()}) {
      EXPECT_EQ(status_of(failure), 401) << t;
      EXPECT_EQ(backend::failure_kind(failure), api::FailureKind::Revocation) << t;
    }
  }
  // The first token was logged out and its device revoked afterwards, and the answer names the
  // revocation. A token that was never issued has a code of its own.
  EXPECT_EQ(std::get<ApiError::Http>(beat(token, api::Role::Standby).error().failure).code,
            "device_revoked");
  EXPECT_EQ(std::get<ApiError::Http>(beat(unknown, api::Role::Standby).error().failure).code,
            "invalid_token");
}

TEST_F(FakeServiceTest, LoginAsksToChooseAmongSeveralRadios) {
  svc_->radio().set_radios({{"radio-1", "Radio One"}, {"night", "Night Shift"}});
  // With two radios and no codename the login succeeds without a token: the outcome lists the
  // radios, in the order they were set, and the client has to log in again with one of them.
  auto choose = client_.login({"dj", "dj-password", std::nullopt, "studio-a", "linux", "2.0.1"});
  ASSERT_TRUE(choose.has_value());
  const auto* radios = std::get_if<backend::LoginResult::ChooseRadio>(&choose->outcome);
  ASSERT_NE(radios, nullptr);
  EXPECT_THAT(radios->radios, ElementsAre(Field(&api::RadioRef::codename, "radio-1"),
                                          Field(&api::RadioRef::codename, "night")));
  auto chosen = client_.login({"dj", "dj-password", "night", "studio-a", "linux", "2.0.1"});
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(std::get<backend::LoginResult::LoggedIn>(chosen->outcome).radio.name, "Night Shift");
}

TEST_F(FakeServiceTest, DesiredStateAndCommandsFollowTheDevice) {
  const auto [id, token] = login("studio-a");
  auto first = beat(token, api::Role::Standby);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->desired_rev, 0u);
  EXPECT_FALSE(first->desired.has_value());

  // Queued before the desired state changes, so that one later heartbeat has to deliver both the
  // command and the newest revision.
  const auto cmd = svc_->radio().add_command(id, "restart");
  auto changed = client_.set_desired(token, -3.5f, std::nullopt);
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->desired_rev, 1u);
  // Values such as -3.5 and 2.0 are exact in binary floating point, so they can be compared for
  // equality after the trip through text.
  EXPECT_EQ(changed->desired.gain_db, -3.5f);
  // The client's change made revision 1 and this one, made directly in the model, makes 2: both
  // draw on the same counter of the device.
  EXPECT_EQ(svc_->radio().set_desired(id, {api::Role::OnAir, 2.0, "usb-mic"}), 2u);

  auto listed = beat(token, api::Role::Standby);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->desired_rev, 2u);
  EXPECT_EQ(listed->desired, (backend::Desired{api::Role::OnAir, 2.0f, "usb-mic"}));
  EXPECT_THAT(listed->commands, ElementsAre(backend::Command{cmd, "restart"}));

  // A command stays pending until a heartbeat names it as executed; this one reports it, and the
  // next reply must no longer list it.
  HeartbeatRequest done;
  done.executed_commands = {cmd};
  ASSERT_TRUE(client_.heartbeat(token, done).has_value());
  EXPECT_TRUE(svc_->radio().pending_commands(id).empty());
  EXPECT_TRUE(beat(token, api::Role::Standby)->commands.empty());
}

// Follows one hand-over from start to end: a is on the air, b asks, a releases, b connects. Device
// c looks on, to show that a third party is turned away and told nothing.
TEST_F(FakeServiceTest, HandOverFromTheDeviceOnAirToTheOneAsking) {
  svc_->radio().set_next_heartbeat_s(1.0);
  const auto [a, token_a] = login("studio-a");
  const auto [b, token_b] = login("studio-b");
  const auto [c, token_c] = login("studio-c");
  ASSERT_TRUE(client_.go_on_air(token_a)->ownership.grants(a));
  // Taken before b asks, to show later that the order to stand by raised a's revision.
  const auto a_rev = svc_->radio().desired_rev(a);

  const auto asked = client_.go_on_air(token_b);
  ASSERT_TRUE(asked.has_value());
  EXPECT_FALSE(asked->ownership.grants(b));
  EXPECT_EQ(asked->ownership.on_air_device, a);
  ASSERT_TRUE(asked->ownership.transition.has_value());
  EXPECT_EQ(asked->ownership.transition->state, api::TransitionState::Requested);
  EXPECT_EQ(asked->ownership.transition->from_device, a);
  EXPECT_EQ(asked->ownership.transition->to_device, b);
  const auto busy = client_.go_on_air(token_c);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(),
            ApiError::http(409, "transition_in_progress", "a hand-over is under way"));
  // An acknowledgement counts only when it carries this id.
  const std::string id = svc_->radio().handover()->id;

  // A is told to stand by and release; B to wait and take.
  auto to_a = beat(token_a, api::Role::OnAir);
  ASSERT_TRUE(to_a.has_value());
  EXPECT_GT(to_a->desired_rev, a_rev);
  EXPECT_EQ(to_a->desired->role, api::Role::Standby);
  EXPECT_EQ(to_a->transition, (backend::Transition{id, api::TransitionState::Requested,
                                                   api::TransitionPart::Release}));
  EXPECT_EQ(to_a->next_heartbeat_s, 1.0);
  auto to_b = beat(token_b, api::Role::Standby);
  ASSERT_TRUE(to_b.has_value());
  EXPECT_EQ(to_b->transition,
            (backend::Transition{id, api::TransitionState::Requested, api::TransitionPart::Take}));
  EXPECT_FALSE(beat(token_c, api::Role::Standby)->transition.has_value());

  // An acknowledgement of another hand-over, or by the wrong side, moves nothing.
  ASSERT_TRUE(beat(token_a, api::Role::Standby, {{"other", backend::AckState::Released}}));
  // The id is right, but b is the side that takes, so its "released" must not move the state.
  ASSERT_TRUE(beat(token_b, api::Role::Standby, {{id, backend::AckState::Released}}));
  EXPECT_EQ(svc_->radio().handover()->state, "requested");

  const auto released = beat(token_a, api::Role::Standby, {{id, backend::AckState::Released}});
  ASSERT_TRUE(released.has_value());
  EXPECT_EQ(released->transition->state, api::TransitionState::Released);
  // Ownership passes with the release, before b has connected; the hand-over itself stays open
  // until b reports that.
  EXPECT_EQ(svc_->radio().on_air_device(), b);
  auto take = beat(token_b, api::Role::Standby);
  ASSERT_TRUE(take.has_value());
  EXPECT_EQ(take->desired->role, api::Role::OnAir);
  EXPECT_EQ(take->transition,
            (backend::Transition{id, api::TransitionState::Released, api::TransitionPart::Take}));
  // b already counts as the device on the air, yet asking again must not grant it while the
  // hand-over is open.
  EXPECT_FALSE(client_.go_on_air(token_b)->ownership.grants(b));  // not before it connected

  // The acknowledgement from b closes the hand-over, which leaves handover() empty and appears in
  // handovers().
  ASSERT_TRUE(beat(token_b, api::Role::OnAir, {{id, backend::AckState::Connected}}));
  EXPECT_FALSE(svc_->radio().handover().has_value());
  // A repeated release that arrives after the end must neither reopen the hand-over nor bring a
  // transition back in the reply.
  EXPECT_FALSE(beat(token_a, api::Role::Standby, {{id, backend::AckState::Released}})->transition);
  EXPECT_FALSE(beat(token_b, api::Role::OnAir)->transition.has_value());
  EXPECT_TRUE(client_.go_on_air(token_b)->ownership.grants(b));

  const auto done = svc_->radio().handovers();
  // Exactly one: neither the refused request of c nor the repeated ones of b started another.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].state, "completed");
  ASSERT_TRUE(done[0].released_at && done[0].completed_at);
  EXPECT_LE(done[0].requested_at, *done[0].released_at);
  EXPECT_LE(*done[0].released_at, *done[0].completed_at);

  // What arrived from A, in order, with the acknowledgement as sent.
  const auto from_a = svc_->radio().heartbeats(a);
  // The four are the first beat on the air, the acknowledgement of "other", the real release and
  // its late repeat. Index 2 is therefore the release.
  ASSERT_EQ(from_a.size(), 4u);
  EXPECT_EQ(from_a[0].role, "on_air");
  EXPECT_EQ(from_a[2].transition_ack, (HeartbeatRecord::Ack{id, "released"}));
  // The hand-over takes its release time from the heartbeat that caused it, so the two are equal
  // and not merely close.
  EXPECT_EQ(from_a[2].at, *done[0].released_at);
  for (std::size_t i = 1; i < from_a.size(); ++i) EXPECT_LE(from_a[i - 1].at, from_a[i].at);
}

// `answered` grows only once the client has its reply. An observer that ran after the reply could
// record "after 1" for the first heartbeat, while running before it always gives "after 0".
TEST_F(FakeServiceTest, HeartbeatObserverSeesEachArrivalBeforeItsReply) {
  const auto [id, token] = login("studio-a");
  // The observer runs while the service answers a request, on another thread than the test body,
  // so `seen` needs a lock. It refers to these locals, so no heartbeat may arrive after they are
  // gone.
  util::Mutex mutex;
  std::vector<std::string> seen;
  std::atomic<int> answered{0};
  svc_->radio().on_heartbeat([&](const HeartbeatRecord& h) {
    util::LockGuard lock(mutex);
    seen.push_back(h.device_id + " " + h.role + " after " + std::to_string(answered.load()));
  });
  for (auto role : {api::Role::OnAir, api::Role::Standby}) {
    ASSERT_TRUE(beat(token, role).has_value());
    ++answered;
  }
  util::LockGuard lock(mutex);
  EXPECT_THAT(seen, ElementsAre(id + " on_air after 0", id + " standby after 1"));
}

TEST_F(FakeServiceTest, ScriptedFailuresTakeTheNextRequestsAndSkipTheModel) {
  const auto [id, token] = login("studio-a");
  // The two calls queue up in order: the next two heartbeats get 500 and the third is dropped.
  svc_->fail_next("heartbeat/", FakeService::Failure::Status500, 2);
  svc_->fail_next("heartbeat/", FakeService::Failure::Drop);
  for (int i = 0; i < 2; ++i) {
    const auto failed = beat(token, api::Role::Standby);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), ApiError::http(500, "internal_error", "scripted failure"));
  }
  const auto dropped = beat(token, api::Role::Standby);
  ASSERT_FALSE(dropped.has_value());
  // A dropped reply has no complete head and so no status to report, which makes it a transport
  // failure and not an HTTP one.
  EXPECT_TRUE(std::holds_alternative<ApiError::Transport>(dropped.error().failure))
      << to_string(dropped.error());
  // Three heartbeats have reached the service by now, but a scripted failure is answered before
  // the model is asked.
  EXPECT_TRUE(svc_->radio().heartbeats().empty());
  EXPECT_TRUE(beat(token, api::Role::Standby).has_value());
  EXPECT_EQ(svc_->radio().heartbeats().size(), 1u);
  // Two with 500, one dropped and one answered make 4; a larger number would mean that the client
  // had sent one again by itself.
  EXPECT_EQ(svc_->requests("heartbeat/").size(), 4u);

  // A dropped go-on-air leaves the ownership as it was.
  svc_->fail_next("go-on-air/", FakeService::Failure::Drop);
  EXPECT_FALSE(client_.go_on_air(token).has_value());
  // The model never saw the request, so nobody is on the air, although the client cannot tell that
  // from its failure.
  EXPECT_EQ(svc_->radio().on_air_device(), std::nullopt);
}

TEST_F(FakeServiceTest, AnOutageRefusesConnectionsAndTheSameModelAnswersAfterIt) {
  const auto [id, token] = login("studio-a");
  const auto url = svc_->url();
  ASSERT_TRUE(beat(token, api::Role::OnAir).has_value()) << "a pooled connection to close";
  svc_->go_down();
  // Two attempts, because the first may meet the pooled connection that the outage closed, while a
  // later one has to connect anew. Both must fail as transport failures.
  for (int i = 0; i < 2; ++i) {
    const auto refused = beat(token, api::Role::OnAir);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(std::holds_alternative<ApiError::Transport>(refused.error().failure))
        << to_string(refused.error());
  }
  svc_->come_back();
  // The port has to be the same one, since the client keeps using the address it was created with.
  EXPECT_EQ(svc_->url(), url);
  EXPECT_TRUE(beat(token, api::Role::Standby).has_value()) << "the token is still known";
  // One before the outage and one after it; the refused ones never reached the service.
  EXPECT_EQ(svc_->radio().heartbeats(id).size(), 2u);
}

TEST_F(FakeServiceTest, AChannelChangeMovesTheConfigurationToANewVersion) {
  const auto [id, token] = login("studio-a");
  ServiceConfig config;
  config.channels = {{"main", "Main"}, {"news", "News"}};
  svc_->radio().set_config(config);

  const auto moved = client_.set_channel(token, "news");
  ASSERT_TRUE(moved.has_value()) << to_string(moved.error());
  EXPECT_EQ(moved->channel, (api::ChannelRef{"news", "News"}));
  ASSERT_TRUE(moved->config_version);
  // A change of channel changes the content of the configuration, so a client that cached the old
  // version must be able to notice.
  EXPECT_NE(*moved->config_version, config.version);
  EXPECT_EQ(svc_->radio().config_version(), moved->config_version);
  const auto fetched = client_.config(token, config.version);
  ASSERT_TRUE(fetched.has_value() && *fetched) << "not the cached version any more";
  EXPECT_EQ((*fetched)->config_version, moved->config_version);
  EXPECT_EQ((*fetched)->channel, (api::ChannelRef{"news", "News"}));
  EXPECT_EQ((*fetched)->channels.size(), 2u);

  // Going back is a change as well. If the version stayed the same, a client that cached "news"
  // would be told that nothing had changed.
  const auto back = client_.set_channel(token, "main");
  ASSERT_TRUE(back.has_value());
  EXPECT_NE(back->config_version, moved->config_version) << "every change is a new version";

  const auto unknown = client_.set_channel(token, "sport");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(),
            ApiError::http(404, "channel_not_found", "the radio has no such channel"));
  svc_->radio().set_config_json("raw-1", config.json());
  EXPECT_FALSE(client_.set_channel(token, "news").has_value()) << "a raw body has no channels";
}

TEST(FakeServiceTls, ADroppedReplyIsATransportFailureAndTheConnectionAfterItAnswers) {
  const TestCa ca;
  // The certificate is issued for the address that appears in the URL, and the client is given
  // this authority's certificate below, so the handshake can succeed.
  auto svc = FakeService::start_tls(ca.issue({"127.0.0.1"}));
  TempDir dir;
  ca.write_cert(dir / "ca.pem");
  auto tls = net::TlsContext::create(dir / "ca.pem");
  ASSERT_TRUE(tls.has_value()) << tls.error();
  auto client = BackendClient::create(svc->url(), "KorvaleBroadcaster/2.0.1", *tls);
  ASSERT_TRUE(client.has_value());
  // A scripted reply takes the place of the model, so no login is needed and "tok" is not checked
  // by anyone.
  svc->on_api("go-on-air/", ScriptedReply(200, R"({"ownership":{"on_air_device":"dev-1"}})"));

  // The first request leaves a connection in the client's pool for the dropped one.
  ASSERT_TRUE(client->go_on_air("tok").has_value());
  svc->fail_next("go-on-air/", FakeService::Failure::Drop);
  const auto dropped = client->go_on_air("tok");
  ASSERT_FALSE(dropped.has_value());
  EXPECT_TRUE(std::holds_alternative<ApiError::Transport>(dropped.error().failure))
      << to_string(dropped.error());
  // The dropped connection was closed, so this call needs a new one with a handshake of its own;
  // the break must not have harmed the server.
  EXPECT_TRUE(client->go_on_air("tok").has_value());
  // Granted, dropped and granted again make 3; a silent repeat of the dropped request would have
  // been recorded as well.
  EXPECT_EQ(svc->requests("go-on-air/").size(), 3u) << "the dropped one was not sent again";
}

}  // namespace
}  // namespace korvale::testkit
