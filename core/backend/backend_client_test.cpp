/*
 * Tests BackendClient by real HTTP calls to a FakeService. A test scripts the reply of an endpoint
 * with on_api, calls the client, then checks the value or ApiError returned and the requests the
 * fake recorded. A scripted reply stays in force until the next on_api for the same endpoint, so
 * one test can step through many cases. Recorded requests add up over the whole test, so the
 * position of a count or an index matters when calls are added.
 */
#include "core/backend/backend_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/backend/error_conversion.hpp"
#include "core/json/json.hpp"
#include "testing/fake_service/fake_service.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::backend {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testkit::FakeService;
using testkit::ScriptedReply;

constexpr const char* kToken = "dev-token-7f3a";
constexpr const char* kPassword = "s3cret pass ";

// GoogleTest builds a new fixture for each test, so the list of recorded requests starts empty and
// scripted replies do not leak from one test to another.
class BackendClientTest : public ::testing::Test {
 protected:
  // The two extra slashes are deliberate: the base address test expects both to be gone before the
  // API path is added.
  BackendClientTest() : svc_(FakeService::start()), client_(make(svc_->url() + "//")) {}

  // The TLS context is a local that ends with this function, so the tests also depend on the
  // client working after the context it was created from is gone.
  static BackendClient make(const std::string& url,
                            const std::optional<std::filesystem::path>& extra_ca = std::nullopt) {
    auto tls = net::TlsContext::create(extra_ca);
    EXPECT_TRUE(tls.has_value());
    auto client = BackendClient::create(url, "KorvaleBroadcaster/2.0.1", *tls);
    EXPECT_TRUE(client.has_value());
    return *client;
  }

  // Call it while exactly one request has been made. It uses EXPECT because ASSERT macros cannot
  // be used in a function that returns a value, and it returns an empty request when there is
  // none, since front() on an empty vector is undefined.
  testkit::ReceivedRequest only_request() const {
    const auto got = svc_->requests();
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? testkit::ReceivedRequest{} : got.front();
  }

  // Gives the same values on each call, so a test can send one copy and compare the received body
  // with the JSON of another.
  static LoginRequest login_request() {
    return {"ann", kPassword, std::nullopt, "studio-pc", "linux 6.1.0", "2.0.1"};
  }

  // Must stay declared before client_: members are initialised in declaration order, and client_
  // is built from the address of the running service.
  std::unique_ptr<FakeService> svc_;
  BackendClient client_;
};

TEST_F(BackendClientTest, BaseAddressAndHeaders) {
  EXPECT_EQ(client_.base_address(), svc_->url() + "/api/v3/broadcaster/");
  // An empty radio list is enough for a successful login here, with no device id or token in the
  // reply.
  svc_->on_api("login/", ScriptedReply(200, R"({"choose_radio":[]})"));
  svc_->on_api("channel/", ScriptedReply(200, R"({"channel":{"slug":"news"}})"));
  svc_->on_api("logout/", ScriptedReply(204));
  ASSERT_TRUE(client_.login(login_request()).has_value());
  ASSERT_TRUE(client_.set_channel(kToken, "news").has_value());
  ASSERT_TRUE(client_.logout(kToken).has_value());

  const auto got = svc_->requests();
  ASSERT_EQ(got.size(), 3u);
  for (const auto& r : got) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("user-agent"), "KorvaleBroadcaster/2.0.1");
    EXPECT_EQ(r.header("accept"), "*/*");
  }
  EXPECT_EQ(got[0].path, "/api/v3/broadcaster/login/");
  // Login is the call that obtains the token, so it must go out without an authorization header;
  // the two calls after it carry the bearer token.
  EXPECT_EQ(got[0].header("authorization"), std::nullopt);
  EXPECT_EQ(got[0].header("content-type"), "application/json");
  EXPECT_EQ(got[1].path, "/api/v3/broadcaster/channel/");
  EXPECT_EQ(got[1].header("authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(got[1].header("content-type"), "application/json");
  EXPECT_EQ(got[1].body, R"({"channel":"news"})");
  EXPECT_EQ(got[2].path, "/api/v3/broadcaster/logout/");
  EXPECT_EQ(got[2].header("authorization"), std::string("Bearer ") + kToken);
  // Logout has no body, so it must not announce a content type either, unlike the two JSON
  // requests before it.
  EXPECT_EQ(got[2].header("content-type"), std::nullopt);
  EXPECT_EQ(got[2].body, "");
}

TEST_F(BackendClientTest, HttpsTrustsTheTestCaGivenAsTheExtraCa) {
  const testkit::TestCa ca;
  auto secure = FakeService::start_tls(ca.issue({"127.0.0.1"}));
  secure->on_api("go-on-air/", ScriptedReply(200, R"({"ownership":{"on_air_device":"dev-1"}})"));
  testkit::TempDir dir;
  ca.write_cert(dir / "extra.pem");

  auto granted = make(secure->url(), dir / "extra.pem").go_on_air(kToken);
  ASSERT_TRUE(granted.has_value()) << to_string(granted.error());
  EXPECT_TRUE(granted->ownership.grants("dev-1"));
  ASSERT_EQ(secure->requests().size(), 1u);
  EXPECT_EQ(secure->requests()[0].header("authorization"), std::string("Bearer ") + kToken);

  // Same server, but this client was not given the test CA. The TLS handshake fails before any
  // HTTP is sent, so the error is a Transport one and the request count stays at 1.
  auto refused = make(secure->url()).go_on_air(kToken);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(std::holds_alternative<ApiError::Transport>(refused.error().failure));
  EXPECT_EQ(secure->requests().size(), 1u);
}

TEST_F(BackendClientTest, FailureKindsAndTheirTexts) {
  struct HttpCase {
    ScriptedReply reply;
    ApiError error;
    std::string text;
  };
  // An error body gives its strings only when it reads as a whole: with the numeric code 7 the
  // valid detail "d" is dropped too, leaving a bare 400. HTML and a body cut short lose their
  // texts in the same way but keep the status. The 304 is a failure here because only config()
  // gives it a meaning.
  const HttpCase refused[] = {
      {ScriptedReply(503, "<html><body>down</body></html>").typed("text/html"), ApiError::http(503),
       "HTTP 503"},
      {ScriptedReply(409, R"({"code":"transition_in_progress"})"),
       ApiError::http(409, "transition_in_progress"), "HTTP 409 transition_in_progress"},
      {ScriptedReply(404, R"({"detail":"no such channel"})"),
       ApiError::http(404, std::nullopt, "no such channel"), "HTTP 404: no such channel"},
      {ScriptedReply(403, R"({"code":"not_radio_admin","detail":"ask the owner","more":1})"),
       ApiError::http(403, "not_radio_admin", "ask the owner"),
       "HTTP 403 not_radio_admin: ask the owner"},
      {ScriptedReply(400, R"({"code":7,"detail":"d"})"), ApiError::http(400), "HTTP 400"},
      {ScriptedReply(401, R"({"code":"invalid_token"})"), ApiError::http(401, "invalid_token"),
       "HTTP 401 invalid_token"},
      {ScriptedReply(304), ApiError::http(304), "HTTP 304"},
      {ScriptedReply(500, R"({"code":"x"})").cut(4), ApiError::http(500), "HTTP 500"},
  };
  for (const HttpCase& c : refused) {
    svc_->on_api("channel/", c.reply);
    auto got = client_.set_channel(kToken, "news");
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.error) << to_string(got.error());
    EXPECT_EQ(to_string(got.error()), c.text);
  }

  struct UnexpectedCase {
    ScriptedReply reply;
    std::string text;  // empty: the reader's own wording, not fixed here
  };
  // These replies have a success status but no usable body. The column in a message is where the
  // reader stopped: {"config_version":"v2"} is 23 characters long, and the missing channel is
  // noticed at its closing brace. In the last case 127 arrays inside the outer object make 128
  // levels, which is refused although they sit under a key that ChannelReply does not use.
  const UnexpectedCase unreadable[] = {
      {ScriptedReply(200, "not json"), ""},
      {ScriptedReply(200, R"({"channel":{"slug":"a"}} {"channel":{"slug":"b"}})"), ""},
      {ScriptedReply(200, R"({"channel":{"slug":"news"}})").cut(10), ""},
      {ScriptedReply(204), ""},
      {ScriptedReply(200, "[]"),
       "unexpected reply: error decoding response body: invalid length 0, expected struct "
       "ChannelReply with 2 elements at line 1 column 2"},
      {ScriptedReply(200, R"({"config_version":"v2"})"),
       "unexpected reply: error decoding response body: missing field `channel` at line 1 column "
       "23"},
      {ScriptedReply(200, std::string(20 * 1024 * 1024, ' ')),
       "unexpected reply: reply body larger than 4 MiB"},
      {ScriptedReply(200, R"({"channel":{"slug":"news"},"x":)" + std::string(127, '[') +
                              std::string(127, ']') + "}"),
       "unexpected reply: error decoding response body: recursion limit exceeded"},
  };
  for (const UnexpectedCase& c : unreadable) {
    svc_->on_api("channel/", c.reply);
    auto got = client_.set_channel(kToken, "news");
    // Only the first 80 bytes go into the failure message, since one of the bodies is 20 MiB long.
    ASSERT_FALSE(got.has_value()) << c.reply.body.substr(0, 80);
    EXPECT_TRUE(std::holds_alternative<ApiError::UnexpectedReply>(got.error().failure))
        << to_string(got.error());
    EXPECT_THAT(to_string(got.error()), HasSubstr("unexpected reply: "));
    if (!c.text.empty()) {
      EXPECT_EQ(to_string(got.error()), c.text);
    }
  }
  EXPECT_EQ(svc_->requests().size(), std::size(refused) + std::size(unreadable));  // no retries
}

TEST_F(BackendClientTest, UnreachableServiceIsANetworkErrorWithoutTheAddress) {
  std::string url;
  {
    // The service is destroyed at the end of this block, which leaves an address where nothing
    // listens any more.
    auto gone = FakeService::start();
    url = gone->url();
  }
  BackendClient client = make(url);
  auto got = client.go_on_air(kToken);
  ASSERT_FALSE(got.has_value());
  ASSERT_TRUE(std::holds_alternative<ApiError::Transport>(got.error().failure));
  const std::string text = to_string(got.error());
  EXPECT_FALSE(text.empty());
  // Transport texts come from the HTTP layer, which knows the full address, so the test checks
  // that neither the address nor the token got into the text.
  EXPECT_THAT(text, Not(HasSubstr(client.base_address())));
  EXPECT_THAT(text, Not(HasSubstr(kToken)));
}

TEST_F(BackendClientTest, LoginSendsTheRequestAndMapsEvery401ToInvalidCredentials) {
  svc_->on_api("login/", ScriptedReply(200, R"({"device_id":"dev-9","token":"tok-9",)"
                                            R"("radio":{"codename":"r1","name":"Radio One"}})"));
  auto ok = client_.login(login_request());
  ASSERT_TRUE(ok.has_value()) << to_string(ok.error());
  EXPECT_EQ(*ok, (LoginResult{LoginResult::LoggedIn{"dev-9", "tok-9", {"r1", "Radio One"}}}));
  // Has to come before the refused logins below, because only_request() expects a single recorded
  // request.
  EXPECT_EQ(only_request().body, json::to_text(login_request()));

  struct Case {
    const char* body;
    ApiError error;
  };
  // The code becomes "invalid_credentials" whether the service sent another code, none at all or
  // the same one, while the detail "nope" passes through unchanged.
  const Case refused[] = {
      {R"({"code":"invalid_token","detail":"nope"})",
       ApiError::http(401, "invalid_credentials", "nope")},
      {"", ApiError::http(401, "invalid_credentials")},
      {R"({"code":"invalid_credentials"})", ApiError::http(401, "invalid_credentials")},
  };
  for (const Case& c : refused) {
    svc_->on_api("login/", ScriptedReply(401, c.body));
    EXPECT_EQ(client_.login(login_request()).error(), c.error) << c.body;
  }
  // The rewriting is tied to status 401: a 400 keeps its own code, which a caller needs to tell a
  // missing radio from a wrong password.
  svc_->on_api("login/", ScriptedReply(400, R"({"code":"radio_required"})"));
  EXPECT_EQ(client_.login(login_request()).error(), ApiError::http(400, "radio_required"));
  // A repeated key makes the reply unreadable; neither of the two values is picked.
  svc_->on_api("login/", ScriptedReply(200, R"({"device_id":"d","device_id":"d"})"));
  EXPECT_TRUE(std::holds_alternative<ApiError::UnexpectedReply>(
      client_.login(login_request()).error().failure));
  // This reply decodes, since its fields are optional, and is refused afterwards by login_result,
  // so the text has no "error decoding response body" part.
  svc_->on_api("login/", ScriptedReply(200, R"({"device_id":"d","token":"t"})"));
  EXPECT_EQ(to_string(client_.login(login_request()).error()),
            "unexpected reply: login reply without device_id/token/radio");

  // Other endpoints keep the service's 401 code: that is how a revoked device shows.
  svc_->on_api("go-on-air/", ScriptedReply(401, R"({"code":"invalid_token"})"));
  EXPECT_EQ(client_.go_on_air(kToken).error(), ApiError::http(401, "invalid_token"));
}

TEST_F(BackendClientTest, GoOnAirTakesAnUnreadableReplyAsTheEmptyOne) {
  // Covers an empty body, a null and a repeated key, text after the JSON, and HTML. Each would be
  // an error on the other endpoints that read their reply, but here the call succeeds and grants
  // nobody.
  const char* unreadable[] = {"", R"({"ownership":null})", R"({"ownership":{},"ownership":{}})",
                              R"({"ownership":{}} trailing)", "<html></html>"};
  for (const char* body : unreadable) {
    svc_->on_api("go-on-air/", ScriptedReply(200, body));
    auto got = client_.go_on_air(kToken);
    ASSERT_TRUE(got.has_value()) << body;
    EXPECT_EQ(*got, GoOnAirReply{}) << body;
    EXPECT_FALSE(got->ownership.grants("A"));
  }
  // The connection breaks off inside the body, so the reply naming A never arrives whole and must
  // not grant A the air.
  svc_->on_api("go-on-air/", ScriptedReply(200, R"({"ownership":{"on_air_device":"A"}})").cut(12));
  EXPECT_EQ(client_.go_on_air(kToken).value(), GoOnAirReply{});

  // Accepts 201 as well as 200, unlike config(), which insists on 200.
  svc_->on_api("go-on-air/", ScriptedReply(201, R"({"ownership":{"on_air_device":"A"}})"));
  auto granted = client_.go_on_air(kToken);
  ASSERT_TRUE(granted.has_value());
  EXPECT_TRUE(granted->ownership.grants("A"));

  // Covers the seven calls so far: five unreadable bodies, the cut one and the 201.
  for (const auto& r : svc_->requests()) {
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(r.header("content-type"), "application/json");
  }
  // The leniency is for the body only; a failure status is still an error.
  svc_->on_api("go-on-air/", ScriptedReply(503));
  EXPECT_EQ(client_.go_on_air(kToken).error(), ApiError::http(503));
}

TEST_F(BackendClientTest, SetChannelReadsTheChannelNowSet) {
  // A missing name reads as the empty string and a missing config_version as no value. The second
  // reply fills both in and adds the unknown key "x", which is ignored.
  svc_->on_api("channel/", ScriptedReply(200, R"({"channel":{"slug":"news"}})"));
  EXPECT_EQ(client_.set_channel(kToken, "news").value(),
            (ChannelReply{{"news", ""}, std::nullopt}));
  svc_->on_api("channel/", ScriptedReply(200, R"({"channel":{"slug":"news","name":"News"},)"
                                              R"("config_version":"v9","x":{}})"));
  EXPECT_EQ(client_.set_channel(kToken, "news").value(), (ChannelReply{{"news", "News"}, "v9"}));
  svc_->on_api("channel/", ScriptedReply(409, R"({"code":"channel_change_on_air"})"));
  EXPECT_EQ(client_.set_channel(kToken, "news").error(),
            ApiError::http(409, "channel_change_on_air"));
  // The slug is required: a null channel and a channel with only a name are both refused, where a
  // missing name was accepted above.
  for (const char* body : {R"({"channel":null})", R"({"channel":{"name":"x"}})"}) {
    svc_->on_api("channel/", ScriptedReply(200, body));
    EXPECT_TRUE(std::holds_alternative<ApiError::UnexpectedReply>(
        client_.set_channel(kToken, "news").error().failure))
        << body;
  }
}

TEST_F(BackendClientTest, ConfigAsksWithTheCachedVersionAndTakes304AsCurrent) {
  const std::string config =
      R"({"config_version":"v5","radio":{"codename":"r1"},"source":{"username":"src",)"
      R"("password":"pw"}})";
  svc_->on_api("config/", ScriptedReply(200, config));
  auto fresh = client_.config(kToken, std::nullopt);
  ASSERT_TRUE(fresh.has_value()) << to_string(fresh.error());
  ASSERT_TRUE(fresh->has_value());
  EXPECT_EQ((*fresh)->config_version, "v5");
  EXPECT_EQ((*fresh)->source.password, "pw");

  svc_->on_api("config/", ScriptedReply(304));
  auto current = client_.config(kToken, "v5");
  ASSERT_TRUE(current.has_value());
  EXPECT_FALSE(current->has_value());

  svc_->on_api("config/", ScriptedReply(200, config));
  // The line break would end the header and start a second one named X-Forged. The client leaves
  // the version out, so the service answers with the full configuration instead of a 304.
  auto forged = client_.config(kToken, "v\r\nX-Forged: 1");
  ASSERT_TRUE(forged.has_value()) << to_string(forged.error());
  // C2 85 is the UTF-8 form of the control character U+0085, which a check for bytes below 0x20
  // would let through.
  ASSERT_TRUE(client_.config(kToken, "v\xc2\x85").has_value());

  const auto got = svc_->requests();
  ASSERT_EQ(got.size(), 4u);
  for (const auto& r : got) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/api/v3/broadcaster/config/");
    EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(r.header("x-forged"), std::nullopt);
  }
  // Only the second request may carry the header, with the version in quotes. The first had no
  // cached version, and the last two had one with a control character.
  EXPECT_EQ(got[0].header("if-none-match"), std::nullopt);
  EXPECT_EQ(got[1].header("if-none-match"), "\"v5\"");
  EXPECT_EQ(got[2].header("if-none-match"), std::nullopt);
  EXPECT_EQ(got[3].header("if-none-match"), std::nullopt);

  // 204 and 201 are success statuses elsewhere, yet config() must report them as errors: a 204
  // taken as success would look like "still current", which only a 304 may say.
  svc_->on_api("config/", ScriptedReply(204));
  EXPECT_EQ(client_.config(kToken, "v5").error(), ApiError::http(204));
  svc_->on_api("config/", ScriptedReply(201, config));
  EXPECT_EQ(client_.config(kToken, "v5").error(), ApiError::http(201));
  svc_->on_api("config/", ScriptedReply(200, R"({"config_version":"v5"})"));
  EXPECT_EQ(
      to_string(client_.config(kToken, "v5").error()),
      "unexpected reply: error decoding response body: missing field `radio` at line 1 column 23");
}

TEST_F(BackendClientTest, TheServiceCodeIsMatchedExactlyAsSentAndCleanedWhereShown) {
  using Code = api::CoreError::Code;
  struct Case {
    const char* body;
    Code to;
    bool revokes;
    const char* shown;
  };
  // Only the exact code "device_revoked" counts as a revocation here. With a leading space it
  // shows the same text but is not one, so matching must not use the cleaned form. Likewise
  // "invalid_credentials" with a line feed at its end falls back to DeviceRevoked, the result for
  // a 401 with an unknown code. In the last row the line break is removed, not replaced, which
  // joins "bad" and "X-Forged".
  const Case cases[] = {
      {R"({"code":"device_revoked"})", Code::DeviceRevoked, true, "HTTP 401 device_revoked"},
      {R"({"code":" device_revoked"})", Code::DeviceRevoked, false, "HTTP 401 device_revoked"},
      {R"({"code":"invalid_token\u0000"})", Code::DeviceRevoked, false, "HTTP 401 invalid_token"},
      {R"({"code":"invalid_credentials"})", Code::InvalidCredentials, false,
       "HTTP 401 invalid_credentials"},
      {R"({"code":"invalid_credentials\n"})", Code::DeviceRevoked, false,
       "HTTP 401 invalid_credentials"},
      {R"({"code":"bad\r\nX-Forged: 1","detail":"d"})", Code::DeviceRevoked, false,
       "HTTP 401 badX-Forged: 1: d"},
  };
  for (const Case& c : cases) {
    svc_->on_api("heartbeat/", ScriptedReply(401, c.body));
    const ApiError error = client_.heartbeat(kToken, HeartbeatRequest{}).error();
    EXPECT_EQ(to_core_error(error).code(), c.to) << c.body;
    EXPECT_EQ(failure_kind(error) == api::FailureKind::Revocation, c.revokes) << c.body;
    EXPECT_EQ(to_string(error), c.shown) << c.body;
  }
}

TEST_F(BackendClientTest, HeartbeatSendsTheRequestOnceAndReadsTheReply) {
  HeartbeatRequest beat;
  beat.app_version = "2.0.1";
  beat.os = "linux";
  // JSON has no NaN, so this level has to be sent as null; the other channel keeps its default and
  // goes out as -120.0.
  beat.levels.rms_db[0] = std::nanf("");
  svc_->on_api("heartbeat/", ScriptedReply(200, R"({"desired_rev":3,"programme":"Jazz"})"));
  auto reply = client_.heartbeat(kToken, beat);
  ASSERT_TRUE(reply.has_value()) << to_string(reply.error());
  EXPECT_EQ(reply->desired_rev, 3u);
  EXPECT_EQ(reply->programme, "Jazz");
  const auto sent = only_request();
  EXPECT_EQ(sent.body, json::to_text(beat));
  EXPECT_NE(sent.body.find(R"("rms_db":[null,-120.0])"), std::string::npos) << sent.body;

  // Unlike go_on_air, a heartbeat must have a readable body, so a 204 without one fails too. A
  // null command list is refused and not read as an empty one.
  for (auto r : {ScriptedReply(200, "not json"), ScriptedReply(204),
                 ScriptedReply(200, R"({"commands":null})")}) {
    svc_->on_api("heartbeat/", r);
    EXPECT_TRUE(std::holds_alternative<ApiError::UnexpectedReply>(
        client_.heartbeat(kToken, beat).error().failure))
        << r.status << " " << r.body;
  }
  svc_->on_api("heartbeat/", ScriptedReply(304));
  EXPECT_EQ(client_.heartbeat(kToken, beat).error(), ApiError::http(304));
  svc_->on_api("heartbeat/", ScriptedReply(401, R"({"code":"device_revoked"})"));
  EXPECT_EQ(client_.heartbeat(kToken, beat).error(), ApiError::http(401, "device_revoked"));
  // One accepted beat, three unreadable replies, the 304 and the 401 make six: no failure was
  // followed by a second attempt.
  EXPECT_EQ(svc_->requests().size(), 6u);
}

TEST_F(BackendClientTest, SetDesiredSendsOnlyTheChanges) {
  svc_->on_api("desired/", ScriptedReply(200, R"({"desired_rev":8,"desired":{"role":"on_air"}})"));
  auto reply = client_.set_desired(kToken, 1.1f, std::nullopt);
  ASSERT_TRUE(reply.has_value()) << to_string(reply.error());
  // The reply names only the role, so the gain reads as 0 and the input device as not set.
  EXPECT_EQ(*reply, (DesiredReply{8, Desired{api::Role::OnAir, 0.0f, std::nullopt}}));
  // InputChange{} asks for no particular device and is sent as null, whereas std::nullopt in the
  // call above leaves the key out, so the input is not changed.
  ASSERT_TRUE(client_.set_desired(kToken, std::nullopt, InputChange{}).has_value());
  ASSERT_TRUE(client_.set_desired(kToken, -3.5f, InputChange{"Mic"}).has_value());
  const auto got = svc_->requests();
  ASSERT_EQ(got.size(), 3u);
  // The nearest float to 1.1 is slightly larger, and the body shows it after widening to double,
  // hence the long number. -3.5 is exact in binary and stays short.
  EXPECT_EQ(got[0].body, R"({"gain_db":1.100000023841858})");
  EXPECT_EQ(got[1].body, R"({"input_device":null})");
  EXPECT_EQ(got[2].body, R"({"gain_db":-3.5,"input_device":"Mic"})");
  EXPECT_EQ(got[2].header("content-type"), "application/json");

  // desired_rev is required even when "desired" is there. Column 14 is the closing brace of the
  // 14-character body.
  svc_->on_api("desired/", ScriptedReply(200, R"({"desired":{}})"));
  EXPECT_EQ(to_string(client_.set_desired(kToken, 0.0f, std::nullopt).error()),
            "unexpected reply: error decoding response body: missing field `desired_rev` at line 1 "
            "column 14");
}

TEST_F(BackendClientTest, LogoutAcceptsAny2xxWhateverItsBody) {
  // The 6 MiB body is above the 4 MiB limit that fails other calls, and the last one breaks off
  // after three bytes; neither may turn a completed logout into an error.
  for (auto reply : {ScriptedReply(204), ScriptedReply(200, "not json at all"),
                     ScriptedReply(202, std::string(6 * 1024 * 1024, 'x')),
                     ScriptedReply(200, R"({"ok":true})").cut(3)}) {
    svc_->on_api("logout/", reply);
    EXPECT_TRUE(client_.logout(kToken).has_value()) << reply.status;
  }
  // 304 lies outside the 2xx range, so it is an error although it is not a 4xx or 5xx status.
  svc_->on_api("logout/", ScriptedReply(304));
  EXPECT_EQ(client_.logout(kToken).error(), ApiError::http(304));
  svc_->on_api("logout/", ScriptedReply(401));
  EXPECT_EQ(client_.logout(kToken).error(), ApiError::http(401));
}

TEST_F(BackendClientTest, NoSecretInAnyErrorText) {
  // Needs an address of its own, so that a redirect there counts as going to another host.
  auto other = FakeService::start("127.0.0.2");
  // A 307 repeats the method and the body at the new address, so following it would hand the
  // password to the other host.
  svc_->on_api("login/", ScriptedReply(307).header("Location", other->url() + "/steal"));
  svc_->on_api("channel/", ScriptedReply(307).header("Location", other->url() + "/steal"));
  other->on("/steal", ScriptedReply(500));

  auto login = client_.login(login_request());
  ASSERT_FALSE(login.has_value());
  EXPECT_EQ(to_string(login.error()), "redirect to another host refused");
  // A channel change holds no secret in its body, so its redirect is followed, but without the
  // token. The 500 comes from the other service and shows that the request got there.
  EXPECT_EQ(client_.set_channel(kToken, "news").error(), ApiError::http(500));
  const auto stolen = other->requests();
  ASSERT_EQ(stolen.size(), 1u);  // only the channel change went on, without its token
  EXPECT_EQ(stolen[0].header("authorization"), std::nullopt);
  EXPECT_THAT(stolen[0].body, Not(HasSubstr(kPassword)));
}

}  // namespace
}  // namespace korvale::backend
