/*
 * Runs CloudClient against a scripted dashboard and checks both directions: what each reply turns
 * into, and which requests were sent. The usual path is to start a FakeDashboard, build a client
 * from its url(), queue a reply with next() for one endpoint and then make the call that consumes
 * it, so the queueing has to come first. Where nothing is queued the model answers from its own
 * state, which offer(), approve() and queue_command() set. Calls block, so the tests that hold a
 * reply back make the call on a second thread. Failures are compared by kind (Transport, Http,
 * UnexpectedReply) and by text, and those texts must stay free of address and token.
 */
#include "cloud/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <variant>

#include "core/json/json.hpp"
#include "testing/fake_dashboard/fake_dashboard.hpp"
#include "testing/files.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tls/test_ca.hpp"

namespace korvale::cloud {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testkit::FakeDashboard;
using testkit::ScriptedReply;

// A fixed, recognisable value, so that a test can search error texts and captured logs for it as
// well as compare the Authorization header.
constexpr std::string_view kToken = "tok-3f9a-known-test-token";
constexpr std::string_view kUserAgent = "KorvaleBroadcaster/0.4.0";

// Builds a client that is expected to be valid; tests of a refused configuration call
// CloudClient::create directly to see its error.
CloudClient client_for(const std::string& url,
                       const std::optional<std::filesystem::path>& extra_ca = std::nullopt) {
  auto c = CloudClient::create(url, std::string(kUserAgent), extra_ca);
  // The streamed operand is evaluated only when the check fails, so error() is not asked of a
  // successful result.
  EXPECT_TRUE(c.has_value()) << c.error();
  return std::move(*c);
}

json::Value body_of(std::string_view text) { return json::parse(text).value(); }

// An address where nothing listens any more.
std::string closed_url() {
  // The result string is built before the local dashboard is destroyed, so the address is still
  // readable here, and its listener is gone by the time the caller has it.
  auto gone = FakeDashboard::start();
  return gone->url();
}

TEST(CloudClient, TheBaseIsTheTrimmedUrlWithTheLinkPath) {
  // Outer white space and all trailing slashes go, then kApiPath brings its own leading slash. The
  // second row thus loses a space, a tab, a newline and three slashes, while a path such as
  // "/base" in the third stays in front of the API path.
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/api/v3/broadcaster/cloud/"},
      {" \thttp://127.0.0.1:8080///\n", "http://127.0.0.1:8080/api/v3/broadcaster/cloud/"},
      {"https://svc.example/base/", "https://svc.example/base/api/v3/broadcaster/cloud/"},
      {"http://localhost:1/x", "http://localhost:1/x/api/v3/broadcaster/cloud/"},
  };
  for (const auto& [url, base] : cases) {
    const auto c = client_for(url);
    EXPECT_EQ(c.base(), base) << url;
    // url() appends the endpoint to the base with no separator of its own: the base ends in a
    // slash, so endpoint names must not start with one.
    EXPECT_EQ(c.url("heartbeat/"), base + "heartbeat/");
  }
}

// The token travels with every heartbeat: never over plain http to another host.
TEST(CloudClient, RefusesPlainHttpBeyondLoopback) {
  // Two plain http hosts that are not loopback, one named and one numeric, then a scheme that is
  // refused even for loopback, and a text that is no URL. All four end in the same message.
  for (const char* url : {"http://svc.example", "http://10.0.0.1:80", "ftp://127.0.0.1", "::"}) {
    const auto c = CloudClient::create(url, "UA", std::nullopt);
    ASSERT_FALSE(c.has_value()) << url;
    EXPECT_THAT(c.error(), HasSubstr("http client: backend URL must be https")) << url;
  }
  // The address is acceptable here, so only the user agent can cause the error. Let through, its
  // CR LF would end the header and start a second one, "X: 1".
  EXPECT_EQ(CloudClient::create("http://127.0.0.1:1", "UA\r\nX: 1", std::nullopt).error(),
            "http client: user agent holds control characters");
}

TEST(CloudClient, ExtraCaFiles) {
  testkit::TempDir dir;
  const testkit::TestCa one, two("Second Test CA");
  const auto leaf = one.issue({"127.0.0.1"});
  // Well-formed PEM without a certificate in it: it must count as "no certificate found", just
  // like the empty file.
  testkit::write_file(dir / "key-only.pem", leaf.key_pem);
  testkit::write_file(dir / "empty.pem", "");
  // Plain text and a private key stand between the two certificates, so a reader that stopped at
  // the first block, or at the first thing that is not a certificate, would miss the second CA.
  testkit::write_file(dir / "two.pem",
                      one.cert_pem() + "text between\n" + leaf.key_pem + two.cert_pem());

  // The file error is reported with the path in front. The backend address is a valid loopback one
  // throughout, so it cannot be the cause.
  const auto missing = CloudClient::create("http://127.0.0.1:1", "UA", dir / "none.pem");
  EXPECT_EQ(missing.error(),
            "extra CA " + (dir / "none.pem").string() + ": No such file or directory");
  for (const char* name : {"key-only.pem", "empty.pem"}) {
    EXPECT_EQ(CloudClient::create("http://127.0.0.1:1", "UA", dir / name).error(),
              "extra CA " + (dir / name).string() + ": no certificate found");
  }

  // Both certificates of the file are trusted.
  auto by_one = FakeDashboard::start_tls(leaf);
  // This server's leaf comes from the second CA, so its handshake succeeds only if the certificate
  // at the end of two.pem was loaded too.
  auto by_two = FakeDashboard::start_tls(two.issue({"127.0.0.1"}));
  for (const auto* d : {by_one.get(), by_two.get()}) {
    EXPECT_TRUE(client_for(d->url(), dir / "two.pem").link_start("n", "o", "v").has_value());
  }
}

TEST(CloudClient, TlsTrustsTheExtraCaAndNothingElseOfTheTestMachine) {
  testkit::TempDir dir;
  const testkit::TestCa ca;
  ca.write_cert(dir / "ca.pem");
  auto dashboard = FakeDashboard::start_tls(ca.issue({"127.0.0.1"}));

  // The same server is asked twice, first without the extra CA and then with it, so the CA file is
  // the only difference between failure and success.
  const auto untrusted = client_for(dashboard->url()).link_start("n", "o", "v");
  ASSERT_FALSE(untrusted.has_value());
  // A failed handshake means no reply head came, hence Transport and not Http.
  EXPECT_TRUE(std::holds_alternative<ApiError::Transport>(untrusted.error().failure));
  EXPECT_THAT(std::get<ApiError::Transport>(untrusted.error().failure).text,
              Not(HasSubstr(std::to_string(dashboard->port()))));

  const auto trusted = client_for(dashboard->url(), dir / "ca.pem").link_start("n", "o", "v");
  ASSERT_TRUE(trusted.has_value()) << to_string(trusted.error());
  EXPECT_EQ(trusted->user_code, "USER-1");
}

// The dashboard as the service's deployment has it: beside the broadcasting API at the backend's
// one TLS address. Its end lets a held reply go and waits for it before the service answers
// those paths itself again.
TEST(CloudClient, ReachesTheDashboardBesideTheServiceAtItsAddress) {
  testkit::TempDir dir;
  const testkit::TestCa ca;
  ca.write_cert(dir / "ca.pem");
  auto service = testkit::FakeService::start_tls(ca.issue({"127.0.0.1"}));
  // The path given to on_api is relative to "/api/v3/broadcaster/", one level above the
  // dashboard's "cloud/", which is why the two can share an address without overlapping.
  service->on_api("other/", ScriptedReply(200, R"({"service":true})"));
  auto dashboard = FakeDashboard::start_on(*service);
  EXPECT_EQ(dashboard->url(), service->url());
  const auto c = client_for(service->url(), dir / "ca.pem");

  const auto start = c.link_start("studio", "linux", "0.4.0");
  ASSERT_TRUE(start.has_value()) << to_string(start.error());
  EXPECT_EQ(start->user_code, "USER-1");
  // exec() takes a complete URL, so the request can go to a path outside the client's own base
  // while using the same trust roots.
  net::HttpRequest other;
  other.url = service->url() + "/api/v3/broadcaster/other/";
  const auto beside = c.exec(other);
  ASSERT_TRUE(beside.has_value()) << to_string(beside.error());
  EXPECT_EQ(beside->body.value_or(""), R"({"service":true})");
  // One request each: link_start went to the dashboard, "other/" to the service. Neither may show
  // up in the other's record.
  EXPECT_EQ(dashboard->requests().size(), 1u);
  ASSERT_EQ(service->requests().size(), 1u) << "the dashboard's requests are its own";
  EXPECT_EQ(service->requests()[0].path, "/api/v3/broadcaster/other/");

  // The hold must be set before the poll starts, or the reply could go out before there is
  // anything to wait for.
  dashboard->hold("link/poll/");
  // The optional tells "the thread never stored a result" from a stored failure. The poller writes
  // it and the test reads it only after join(), so it needs no lock.
  std::optional<std::expected<PollOutcome, ApiError>> held;
  std::thread poller([&] { held = c.link_poll(start->device_code); });
  // Waits until the poll has reached the dashboard; without this, reset() could run first and the
  // service would answer 404 instead.
  ASSERT_TRUE(dashboard->wait_held("link/poll/", 1));
  dashboard.reset();
  poller.join();
  ASSERT_TRUE(held && held->has_value()) << "answered before the dashboard went";
  // Nobody approved the link, so the released reply is the ordinary pending one, not an error from
  // the shutdown.
  EXPECT_TRUE(std::holds_alternative<PollPending>(held->value()));
  const auto gone = c.link_poll(start->device_code);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().http_refusal()->status, 404) << "the service itself answers there now";
}

// The whole link against the dashboard's model, with the exact requests it makes.
TEST(CloudClient, LinksPollsBeatsAndUnlinks) {
  auto dashboard = FakeDashboard::start();
  // The values differ from the client's defaults of 900 and 5, so the checks below prove that both
  // were read from the reply.
  dashboard->offer(600, 3);
  const auto c = client_for(dashboard->url());

  const auto start = c.link_start("studio", "linux 6.1.0", "0.4.0");
  ASSERT_TRUE(start.has_value()) << to_string(start.error());
  EXPECT_EQ(start->device_code, "device-code-1");
  EXPECT_EQ(start->user_code, "USER-1");
  EXPECT_EQ(start->verification_url, FakeDashboard::kVerificationUrl);
  EXPECT_EQ(start->verification_url_complete,
            std::string(FakeDashboard::kVerificationUrl) + "?code=USER-1");
  EXPECT_EQ(start->expires_in, 600);
  EXPECT_EQ(start->interval, 3);
  // The device code is left out and shown only as "..", because whoever holds it can poll for the
  // token; the user code is meant to be displayed.
  EXPECT_EQ(diagnostic(*start), "LinkStart { user_code: \"USER-1\", verification_url: \"" +
                                    std::string(FakeDashboard::kVerificationUrl) +
                                    "\", verification_url_complete: \"" +
                                    std::string(FakeDashboard::kVerificationUrl) +
                                    "?code=USER-1\", expires_in: 600, interval: 3, .. }");

  // The order of the next steps matters: a poll before approval is pending, the first one after it
  // hands out the token, and the one after that finds the device code spent and gets "expired".
  EXPECT_TRUE(std::holds_alternative<PollPending>(c.link_poll(start->device_code).value()));
  dashboard->approve(std::string(kToken), "dev-42", "dj@radio.example");
  auto linked = c.link_poll(start->device_code);
  ASSERT_TRUE(linked.has_value()) << to_string(linked.error());
  // A reference into linked, which therefore has to stay alive and unchanged while record is used.
  const auto& record = std::get<Linked>(*linked);
  EXPECT_EQ(record.device_id, "dev-42");
  EXPECT_EQ(record.token, kToken);
  EXPECT_EQ(record.account.email, "dj@radio.example");
  // The token is missing from this text too, hidden behind the "..".
  EXPECT_EQ(
      diagnostic(record),
      R"(Linked { device_id: "dev-42", account: Account { email: "dj@radio.example" }, .. })");
  EXPECT_TRUE(std::holds_alternative<PollExpired>(c.link_poll(start->device_code).value()));

  // The command comes back with the first beat; the second beat names "cmd-1" in executed_commands
  // and gets an empty list.
  dashboard->queue_command("cmd-1", "go_on_air");
  const auto beat = c.heartbeat(std::string(kToken), body_of(R"({"executed_commands":[]})"));
  ASSERT_TRUE(beat.has_value()) << to_string(beat.error());
  EXPECT_EQ(beat->next_heartbeat_s, 60);
  ASSERT_EQ(beat->commands.size(), 1u);
  EXPECT_EQ(beat->commands[0].id, "cmd-1");
  EXPECT_EQ(beat->commands[0].type, "go_on_air");
  EXPECT_EQ(beat->server_time, "2026-01-02T12:34:56Z");
  const auto acked =
      c.heartbeat(std::string(kToken), body_of(R"({"executed_commands":["cmd-1"]})"));
  ASSERT_TRUE(acked.has_value());
  EXPECT_TRUE(acked->commands.empty());

  EXPECT_TRUE(c.unlink(std::string(kToken)).has_value());
  EXPECT_TRUE(c.unlink(std::string(kToken)).has_value()) << "401: the service forgot it already";
  // The same 401 that unlink() takes as success is an error for a heartbeat, with the code and
  // detail taken from the reply's body.
  const auto after = c.heartbeat(std::string(kToken), body_of("{}"));
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), ApiError::http(401, "unauthorized", "unknown token", std::nullopt));

  const auto sent = dashboard->requests();
  // One start, three polls, two beats, two unlinks and the refused beat make 9. The indexes below
  // follow that order: 0 is the start, 1 the first poll, 4 and 5 the beats, 6 the first unlink.
  ASSERT_EQ(sent.size(), 9u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("user-agent"), kUserAgent);
  }
  EXPECT_EQ(sent[0].path, "/api/v3/broadcaster/cloud/link/start/");
  EXPECT_EQ(sent[0].body, R"({"device_name":"studio","os":"linux 6.1.0","app_version":"0.4.0"})");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  // Linking happens before there is a token, so the start and the polls carry no Authorization
  // header.
  EXPECT_EQ(sent[0].header("authorization"), std::nullopt);
  EXPECT_EQ(sent[1].path, "/api/v3/broadcaster/cloud/link/poll/");
  EXPECT_EQ(sent[1].body, R"({"device_code":"device-code-1"})");
  EXPECT_EQ(sent[1].header("authorization"), std::nullopt);
  EXPECT_EQ(sent[4].path, "/api/v3/broadcaster/cloud/heartbeat/");
  EXPECT_EQ(sent[5].body, R"({"executed_commands":["cmd-1"]})");
  EXPECT_EQ(sent[5].header("authorization"), "Bearer " + std::string(kToken));
  EXPECT_EQ(sent[6].path, "/api/v3/broadcaster/cloud/unlink/");
  // Unlink sends no body, and so no content type either; the token alone says which device is
  // meant.
  EXPECT_EQ(sent[6].body, "");
  EXPECT_EQ(sent[6].header("content-type"), std::nullopt);
  EXPECT_EQ(sent[6].header("authorization"), "Bearer " + std::string(kToken));
}

TEST(CloudClient, EachEndpointsStatuses) {
  auto dashboard = FakeDashboard::start();
  const auto c = client_for(dashboard->url());
  const std::string start_body =
      R"({"device_code":"d","user_code":"u","verification_url":"https://v.example"})";

  // The whole 2xx range is accepted for a start, here with both of its ends and not just 200.
  for (int status : {200, 201, 299}) {
    dashboard->next("link/start/", ScriptedReply(status, start_body));
    EXPECT_TRUE(c.link_start("n", "o", "v").has_value()) << status;
  }
  // The body is the one accepted above, so the status alone decides. It has no "code" or "detail",
  // which leaves both of them empty in the error.
  for (int status : {302, 404, 500}) {
    dashboard->next("link/start/", ScriptedReply(status, start_body));
    const auto r = c.link_start("n", "o", "v");
    ASSERT_FALSE(r.has_value()) << status;
    EXPECT_EQ(r.error(), ApiError::http(status, std::nullopt, std::nullopt, std::nullopt));
  }

  struct Poll {
    ScriptedReply reply;
    std::string outcome;  // "pending", "denied", "expired" or the error's display
  };
  // Polling gives single statuses a meaning instead of taking all of 2xx: 202 is pending whatever
  // its body holds, 403 is denied and 410 expired. So 201 and 204 are errors here, although a
  // start would accept them.
  const Poll polls[] = {
      {ScriptedReply(202, R"({"anything":true})"), "pending"},
      {ScriptedReply(202, "not json"), "pending"},
      {ScriptedReply(204, ""), "HTTP 204"},
      {ScriptedReply(201, "{}"), "HTTP 201"},
      {ScriptedReply(403, R"({"code":"denied"})"), "denied"},
      {ScriptedReply(410, ""), "expired"},
      {ScriptedReply(404, "").header("Retry-After", "30"), "HTTP 404 (30 s)"},
      {ScriptedReply(429, R"({"code":"slow","detail":"down"})").header("Retry-After", "7"),
       "HTTP 429 slow: down (7 s)"},
      {ScriptedReply(302, "").header("Location", "/elsewhere"), "HTTP 302"},
  };
  for (const auto& p : polls) {
    dashboard->next("link/poll/", p.reply);
    const auto r = c.link_poll("d");
    // Stays empty if the poll returned Linked, which matches no row, so an unexpected success
    // fails the comparison too.
    std::string got;
    if (!r) {
      // to_string() does not show the Retry-After, so the test adds it itself: a 404 with "30"
      // becomes "HTTP 404 (30 s)".
      got = to_string(r.error());
      if (r.error().http_refusal()->retry_after)
        got += " (" + std::to_string(*r.error().http_refusal()->retry_after) + " s)";
    } else if (std::holds_alternative<PollPending>(*r)) {
      got = "pending";
    } else if (std::holds_alternative<PollDenied>(*r)) {
      got = "denied";
    } else if (std::holds_alternative<PollExpired>(*r)) {
      got = "expired";
    }
    EXPECT_EQ(got, p.outcome) << p.reply.status;
  }

  struct Unlink {
    int status;
    bool done;
  };
  // Only 401 joins the 2xx statuses as done. A 403 or 404 does not show that the token is
  // forgotten, so the caller still gets the error.
  for (const auto& u : {Unlink{200, true}, Unlink{204, true}, Unlink{401, true}, Unlink{403, false},
                        Unlink{404, false}, Unlink{301, false}}) {
    dashboard->next("unlink/", ScriptedReply(u.status, ""));
    const auto r = c.unlink("t");
    EXPECT_EQ(r.has_value(), u.done) << u.status;
    if (!r) {
      EXPECT_EQ(r.error().http_refusal()->status, u.status);
    }
  }
  // With no reply at all the device may still be linked, so this must not count as done.
  EXPECT_TRUE(std::holds_alternative<ApiError::Transport>(
      client_for(closed_url()).unlink("t").error().failure));
}

TEST(CloudClient, ARefusedReplysBody) {
  auto dashboard = FakeDashboard::start();
  const auto c = client_for(dashboard->url());
  // The body adds to the text only if it reads as an error record. Unknown members are ignored and
  // a null code counts as absent, but a repeated key or a numeric code discards the whole body and
  // leaves "HTTP 500". Control characters are dropped for display, so "a", U+0007, "b" shows as
  // "ab".
  const std::pair<ScriptedReply, std::string> cases[] = {
      {ScriptedReply(500, R"({"code":"x","detail":"y"})"), "HTTP 500 x: y"},
      {ScriptedReply(409, R"({"code":"busy","detail":"try later","extra":1})"),
       "HTTP 409 busy: try later"},
      {ScriptedReply(409, R"({"code":null,"detail":"only"})"), "HTTP 409: only"},
      {ScriptedReply(500, "<html>oops</html>"), "HTTP 500"},
      {ScriptedReply(500, R"({"code":"x","code":"x"})"), "HTTP 500"},
      {ScriptedReply(500, R"({"code":5})"), "HTTP 500"},
      {ScriptedReply(500, R"({"code":"a\u0007b"})"), "HTTP 500 ab"},
  };
  for (const auto& [reply, display] : cases) {
    dashboard->next("heartbeat/", reply);
    const auto r = c.heartbeat("t", body_of("{}"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(to_string(r.error()), display) << reply.body;
  }
}

TEST(CloudClient, RetryAfterIsWholeSecondsOnly) {
  // Spaces and tabs around the number and a single plus sign are allowed. The largest value that
  // fits 64 bits, 18446744073709551615, is kept, and one more gives no value instead of wrapping
  // to 0. The date form of the header is not read either.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"120", 120},
      {"  120 \t", 120},
      {"\t120", 120},
      {"+7", 7},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"-7", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
      {"+", std::nullopt},
      {"++7", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"123456789012345678901", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"12\x01", std::nullopt},
      {"12\x7f", std::nullopt},
      {"12\xc3\xa9", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const auto& [value, seconds] : cases) {
    EXPECT_EQ(parse_retry_after(value), seconds) << value;
  }

  auto dashboard = FakeDashboard::start();
  // Replies for one endpoint are consumed in the order they were queued: the first beat gets
  // "120", the second "soon". The unreadable value only leaves retry_after empty; the 429 is still
  // reported as a refusal.
  dashboard->next("heartbeat/", ScriptedReply(429, "").header("Retry-After", "120"));
  dashboard->next("heartbeat/", ScriptedReply(429, "").header("Retry-After", "soon"));
  const auto c = client_for(dashboard->url());
  EXPECT_EQ(c.heartbeat("t", body_of("{}")).error().http_refusal()->retry_after, 120u);
  EXPECT_EQ(c.heartbeat("t", body_of("{}")).error().http_refusal()->retry_after, std::nullopt);
}

// One table per reply record: what the reader accepts and what it refuses.
TEST(CloudClient, RepliesAreReadStrictly) {
  auto dashboard = FakeDashboard::start();
  const auto c = client_for(dashboard->url());
  // The members without their braces, so that a row can append more of them; appending
  // "device_code" again is what makes the duplicate-key case.
  const std::string code = R"("device_code":"d","user_code":"u","verification_url":"v")";
  struct Case {
    const char* endpoint;
    std::string body;
    bool accepted;
  };
  // Unknown members and outer white space pass; a repeated key, a wrong type, a missing required
  // member or text after the object does not. Null is accepted for verification_url_complete,
  // email, next_heartbeat_s and server_time, but not for interval, account or commands, which may
  // only be left out. 1.5e1 passes as a whole number, 15.
  const Case cases[] = {
      {"link/start/", "{" + code + "}", true},
      {"link/start/", "{" + code + R"(,"extra":{"a":[1]},"verification_url_complete":null})", true},
      {"link/start/", "{" + code + R"(,"interval":null})", false},
      {"link/start/", "{" + code + R"(,"expires_in":"900"})", false},
      {"link/start/", "{" + code + R"(,"device_code":"d"})", false},
      {"link/start/", R"({"user_code":"u","verification_url":"v"})", false},
      {"link/start/", "{" + code + "} {}", false},
      {"link/start/", "  {" + code + "}\n", true},
      {"link/poll/", R"({"device_id":"i","token":"t"})", true},
      {"link/poll/", R"({"device_id":"i","token":"t","account":{}})", true},
      {"link/poll/", R"({"device_id":"i","token":"t","account":null})", false},
      {"link/poll/", R"({"device_id":"i","token":"t","account":{"email":null}})", true},
      {"link/poll/", R"({"device_id":"i"})", false},
      {"link/poll/", R"({"device_id":"i","token":7})", false},
      {"heartbeat/", "{}", true},
      {"heartbeat/", R"({"next_heartbeat_s":null,"server_time":null})", true},
      {"heartbeat/", R"({"next_heartbeat_s":1.5e1,"commands":[{"id":"a","type":"stop"}]})", true},
      {"heartbeat/", R"({"commands":null})", false},
      {"heartbeat/", R"({"commands":[{"id":"a"}]})", false},
      {"heartbeat/", R"({"next_heartbeat_s":"60"})", false},
      {"heartbeat/", "", false},
      {"heartbeat/", "null", false},
      {"heartbeat/", "\"text\"", false},
      {"heartbeat/", "{} x", false},
  };
  for (const auto& k : cases) {
    dashboard->next(k.endpoint, ScriptedReply(200, k.body));
    // The three calls return different result types, so only the error is carried out of the
    // branches; empty means accepted.
    std::optional<ApiError> error;
    if (std::string_view(k.endpoint) == "link/start/") {
      auto r = c.link_start("n", "o", "v");
      if (!r) error = r.error();
    } else if (std::string_view(k.endpoint) == "link/poll/") {
      auto r = c.link_poll("d");
      if (!r) error = r.error();
    } else {
      auto r = c.heartbeat("t", body_of("{}"));
      if (!r) error = r.error();
    }
    EXPECT_EQ(!error, k.accepted) << k.endpoint << " " << k.body << ": "
                                  << (error ? to_string(*error) : "accepted");
    if (error) {
      // Every reply here has status 200, so a refusal comes from reading the body and must not
      // look like an Http error.
      EXPECT_TRUE(std::holds_alternative<ApiError::UnexpectedReply>(error->failure)) << k.body;
      EXPECT_THAT(to_string(*error), HasSubstr("unexpected reply: ")) << k.body;
      EXPECT_THAT(to_string(*error), Not(HasSubstr(dashboard->url()))) << k.body;
    }
  }

  // Only the required members are sent, which shows the values that stand in for the absent ones.
  dashboard->next("link/start/", ScriptedReply(200, "{" + code + "}"));
  const auto defaults = c.link_start("n", "o", "v");
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->expires_in, 900);
  EXPECT_EQ(defaults->interval, 5);
  EXPECT_EQ(defaults->verification_url_complete, std::nullopt);
  dashboard->next("link/poll/", ScriptedReply(200, R"({"device_id":"i","token":"t"})"));
  EXPECT_EQ(std::get<Linked>(c.link_poll("d").value()).account.email, std::nullopt);
}

TEST(CloudClient, ARedirectIsNotFollowed) {
  auto dashboard = FakeDashboard::start();
  // The target is on the same dashboard, so a followed redirect would appear as a second entry in
  // requests().
  dashboard->next("heartbeat/",
                  ScriptedReply(302, "").header("Location", dashboard->url() + "/elsewhere"));
  const auto r = client_for(dashboard->url()).heartbeat(std::string(kToken), body_of("{}"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().http_refusal()->status, 302);
  EXPECT_EQ(dashboard->requests().size(), 1u) << "its target got no request";
}

// The fake's latch holds a reply until the test lets it go; the client waits for it.
TEST(CloudClient, AHeldReplyArrivesOnceReleased) {
  auto dashboard = FakeDashboard::start();
  // Set before the asking thread starts, so the reply cannot slip out; wait_held() then confirms
  // that the request has arrived before it is released.
  dashboard->hold("link/start/");
  const auto c = client_for(dashboard->url());
  std::optional<std::expected<LinkStart, ApiError>> got;
  std::thread asker([&] { got = c.link_start("n", "o", "v"); });
  ASSERT_TRUE(dashboard->wait_held("link/start/", 1));
  EXPECT_TRUE(dashboard->release_one("link/start/"));
  // The join comes before got is read, since the other thread writes it.
  asker.join();
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->user_code, "USER-1");
}

TEST(CloudClient, ABodyOverTheCapIsUnexpected) {
  auto dashboard = FakeDashboard::start();
  // Valid JSON with an accepted status, so that size is the only ground for refusal: 1048576
  // letters plus 18 bytes of JSON around them, 18 over the cap.
  dashboard->next(
      "heartbeat/",
      ScriptedReply(200, "{\"server_time\":\"" + std::string(CloudClient::kMaxBody, 'x') + "\"}"));
  const auto r = client_for(dashboard->url()).heartbeat("t", body_of("{}"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ApiError::unexpected_reply("reply body larger than 1 MiB"));
}

TEST(CloudClient, NetworkTextsLoseTheHostAndThePort) {
  // The host is matched without regard to case and becomes "the service", along with a port
  // written right after it. The host comes from the URL without user info or IPv6 brackets, and a
  // missing port counts as 443 for https. The port must match as a whole number: 8443 leaves "port
  // 84430" alone, and 443 leaves "4431 ms" alone.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"Failed to connect to 127.0.0.1 port 45133 after 0 ms: Couldn't connect to server",
       "http://127.0.0.1:45133",
       "Failed to connect to the service after 0 ms: Couldn't connect to server"},
      {"Could not resolve host: svc.example", "https://svc.example/base",
       "Could not resolve host: the service"},
      {"Failed to connect to ::1 port 443 after 1 ms: Connection refused", "https://[::1]",
       "Failed to connect to the service after 1 ms: Connection refused"},
      {"SSL certificate problem: unable to get local issuer certificate", "https://svc.example",
       "SSL certificate problem: unable to get local issuer certificate"},
      // libcurl names the host as the address spells it, capitals included.
      {"Failed to connect to LocalHost port 45133 after 0 ms: Couldn't connect to server",
       "http://LocalHost:45133",
       "Failed to connect to the service after 0 ms: Couldn't connect to server"},
      {"Could not resolve host: Dashboard.Korvale.invalid", "https://Dashboard.Korvale.invalid",
       "Could not resolve host: the service"},
      {"Could not resolve host: DASHBOARD.korvale.invalid", "https://dashboard.Korvale.invalid",
       "Could not resolve host: the service"},
      {"Could not resolve host: User.Example", "https://me:pw@User.Example:8443/x",
       "Could not resolve host: the service"},
      // The port goes only as " port N" or ":N"; the same digits elsewhere stay.
      {"Failed to connect to svc.example port 443 after 4431 ms: Connection timed out",
       "https://svc.example",
       "Failed to connect to the service after 4431 ms: Connection timed out"},
      {"Recv failure from Svc.Example:8443: Connection reset after 8443 ms",
       "https://svc.example:8443", "Recv failure from the service: Connection reset after 8443 ms"},
      {"Failed to connect to svc.example port 84430 after 1 ms", "https://svc.example:8443",
       "Failed to connect to the service port 84430 after 1 ms"},
  };
  for (const auto& [text, url, expected] : cases) {
    // The complete request address is passed, path included, so the host has to be picked out of
    // it first.
    const auto error = net_err(text, url + "/api/v3/broadcaster/cloud/heartbeat/");
    EXPECT_TRUE(std::holds_alternative<ApiError::Transport>(error.failure));
    EXPECT_EQ(std::get<ApiError::Transport>(error.failure).text, expected) << url;
  }
}

// A failure names neither the address nor the token: texts of transport failures, of refusals
// and of unreadable replies alike.
TEST(CloudClient, FailuresNeverShowTheAddressOrTheToken) {
  const std::string url = closed_url();
  // The port is everything after the last colon, which works because the dashboard's url() ends
  // with it.
  const auto port = url.substr(url.rfind(':') + 1);
  // Capturing starts before the first call, so the check at the end covers the log output of all
  // the calls in this test.
  testkit::LogCapture logs;
  const auto refused = client_for(url).heartbeat(std::string(kToken), body_of("{}"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(std::holds_alternative<ApiError::Transport>(refused.error().failure));
  EXPECT_FALSE(std::get<ApiError::Transport>(refused.error().failure).text.empty());
  EXPECT_THAT(std::get<ApiError::Transport>(refused.error().failure).text,
              Not(HasSubstr("127.0.0.1")));
  EXPECT_THAT(std::get<ApiError::Transport>(refused.error().failure).text, Not(HasSubstr(port)));

  auto dashboard = FakeDashboard::start();
  const auto c = client_for(dashboard->url());
  // Two unreadable records, one with a token of the wrong type and one with the real token beside
  // a wrong device_id. The error may say what did not fit but must not quote the reply.
  dashboard->next("link/poll/", ScriptedReply(200, R"({"device_id":"i","token":["x"]})"));
  dashboard->next("link/poll/",
                  ScriptedReply(200, R"({"device_id":1,"token":")" + std::string(kToken) + "\"}"));
  dashboard->next("heartbeat/", ScriptedReply(200, "{").cut(0));
  std::vector<std::string> texts{to_string(refused.error())};
  // Both polls send a recognisable device code, which must not turn up in the texts any more than
  // the token does.
  texts.push_back(to_string(c.link_poll("device-code-secret").error()));
  texts.push_back(to_string(c.link_poll("device-code-secret").error()));
  texts.push_back(to_string(c.heartbeat(std::string(kToken), body_of("{}")).error()));
  for (const auto& text : texts) {
    EXPECT_THAT(text, Not(HasSubstr(kToken)));
    EXPECT_THAT(text, Not(HasSubstr("device-code-secret")));
    EXPECT_THAT(text, Not(HasSubstr(dashboard->url())));
  }
  EXPECT_EQ(logs.all_text().find(kToken), std::string::npos);
}

}  // namespace
}  // namespace korvale::cloud
