/*
 * Tests the HTTP client against a scripted web host that runs inside the test. A test sets replies
 * by path, sends requests through a client from make_client(), then checks the result and often
 * what the host recorded. Failures are looked for at two levels: the outer result when no usable
 * reply came, and the body when only that part failed. The last test counts threads by name to
 * follow the lifetime of the shared transport.
 */
#include "app/http/client.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/eventually.hpp"
#include "testing/fake_web/fake_web_host.hpp"
#include "testing/threads.hpp"

namespace korvale::app::http {
namespace {

using testkit::Delivery;
using testkit::eventually;
using testkit::FakeWebHost;
using testkit::ScriptedReply;
using testkit::threads_named;
using namespace std::chrono_literals;

Client make_client(Limits limits = {}) {
  Settings settings;
  settings.user_agent = "KorvaleTest/1.0 (linux)";
  settings.limits = limits;
  auto client = Client::create(std::move(settings));
  EXPECT_TRUE(client.has_value()) << client.error();
  return *client;
}

TEST(HttpClient, GetSendsTheUserAgentAndReadsTheBody) {
  auto host = FakeWebHost::start();
  host->on("/latest.json", ScriptedReply(200, R"({"version":"1.0.0"})"));
  auto got = make_client().get(host->url("/latest.json"));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->status, 200);
  EXPECT_TRUE(got->success());
  EXPECT_EQ(got->body.value(), R"({"version":"1.0.0"})");
  // The size is asserted before seen[0] is read, and exactly one entry also shows that the GET was
  // not repeated.
  const auto seen = host->requests("/latest.json");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("user-agent"), "KorvaleTest/1.0 (linux)");
}

TEST(HttpClient, PostSendsTheBodyWithItsTypeOnce) {
  auto host = FakeWebHost::start();
  host->on("/api/send", ScriptedReply(200, "{}"));
  auto got = make_client().post(host->url("/api/send"), R"({"a":1})", "application/json");
  ASSERT_TRUE(got.has_value()) << got.error();
  // One recorded request shows that the POST was sent a single time, which matters because a
  // repeated POST could count twice at the server.
  const auto seen = host->requests("/api/send");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
}

TEST(HttpClient, StatusTextsCarryTheStandardPhrase) {
  EXPECT_EQ(status_text(404), "HTTP 404 Not Found");
  EXPECT_EQ(status_text(503), "HTTP 503 Service Unavailable");
  EXPECT_EQ(status_text(599), "HTTP 599");
  auto host = FakeWebHost::start();
  // No reply is scripted for this path, so the host answers 404. That is still a reply: the outer
  // result holds a value and only success() turns false.
  auto got = make_client().get(host->url("/nothing"));
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->status, 404);
  EXPECT_FALSE(got->success());
}

// A body over the cap fails whether its length is announced or only counted while it arrives;
// the status still comes back.
TEST(HttpClient, BodiesOverTheCapFail) {
  auto host = FakeWebHost::start();
  // Twice the default cap of 1,048,576 bytes. The "/fits" body is exactly at the cap and must
  // pass, so the limit is inclusive.
  const std::string big(2 * 1024 * 1024, 'x');
  host->on("/announced", ScriptedReply(200, big));
  host->on("/chunked", ScriptedReply(200, big), Delivery::chunked);
  host->on("/fits", ScriptedReply(200, std::string(1024 * 1024, 'y')), Delivery::chunked);
  const auto client = make_client();
  for (const char* path : {"/announced", "/chunked"}) {
    auto got = client.get(host->url(path));
    ASSERT_TRUE(got.has_value()) << path << ": " << got.error();
    EXPECT_EQ(got->status, 200) << path;
    // The failure sits in the body, not in the outer result, which is why the status could be
    // checked just before.
    ASSERT_FALSE(got->body.has_value()) << path;
    EXPECT_EQ(got->body.error(), "reply body larger than 1 MiB") << path;
  }
  auto fits = client.get(host->url("/fits"));
  ASSERT_TRUE(fits.has_value()) << fits.error();
  EXPECT_EQ(fits->body.value().size(), 1024u * 1024u);
}

TEST(HttpClient, ACallsOwnLimitsWin) {
  auto host = FakeWebHost::start();
  host->on("/slow", ScriptedReply(200, "late"));
  // The reply is held until release(), which comes after the call has returned, so the call's own
  // 200 ms limit has to end it rather than the client's default of 30 s.
  host->hold("/slow");
  const auto client = make_client();
  Limits quick = client.limits();
  quick.timeout = 200ms;
  auto got = client.get(host->url("/slow"), quick);
  host->release("/slow");
  ASSERT_FALSE(got.has_value());
  // Leaving out the first letter lets the search match both "Timed out" and "timed out". The next
  // check makes sure that the text does not give away the host's address.
  EXPECT_NE(got.error().find("imed out"), std::string::npos) << got.error();
  EXPECT_EQ(got.error().find(host->url()), std::string::npos) << got.error();
}

// A download that stops delivering is given up after the low-speed window, not after the whole
// request's time-out.
TEST(HttpClient, AStalledBodyIsGivenUp) {
  auto host = FakeWebHost::start();
  // The host delivers 4096 of the 262,144 bytes and then stalls. Less than 1024 bytes per second
  // for 1 s must end the transfer, long before the 120 s time-out. The head has arrived by then,
  // so the error belongs to the body.
  host->on("/package", ScriptedReply(200, std::string(256 * 1024, 'p')).cut(4096),
           Delivery::stalled);
  Limits limits;
  limits.timeout = 120s;
  limits.low_speed = Limits::LowSpeed{1024, 1s};
  auto got = make_client(limits).get(host->url("/package"));
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_FALSE(got->body.has_value());
  EXPECT_TRUE(got->body.error().starts_with("error reading reply body")) << got->body.error();
}

TEST(HttpClient, RedirectsOnlyToHttpsOrBetweenLoopbackHosts) {
  auto host = FakeWebHost::start();
  host->on("/old", ScriptedReply(302, "").header("Location", host->url("/new")));
  host->on("/new", ScriptedReply(200, "moved"));
  // This target is plain http on a host that is not loopback. The redirect is refused without
  // being followed, and the caller gets an outer error rather than the 302.
  host->on("/away", ScriptedReply(302, "").header("Location", "http://example.com/x"));
  const auto client = make_client();
  auto moved = client.get(host->url("/old"));
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->body.value(), "moved");
  auto away = client.get(host->url("/away"));
  ASSERT_FALSE(away.has_value());
  EXPECT_EQ(away.error(), "redirect to a non-https address refused");
}

TEST(HttpClient, RefusesWhatCannotBeSent) {
  Settings bad;
  // The line break would start a second header line in each request, so creating the client has to
  // fail.
  bad.user_agent = "bad\r\nX-Injected: 1";
  EXPECT_FALSE(Client::create(bad).has_value());
  const auto client = make_client();
  auto got = client.get("not an address");
  ASSERT_FALSE(got.has_value());
  auto plain = client.get("http://example.com/latest.json");
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error(), "plain http refused: https only (http only for loopback hosts)");
  // A loopback host passes the address rule, so this error comes from the attempt to connect, and
  // its text must not hold the host and port.
  auto refused = client.get("http://127.0.0.1:1/closed");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().find("127.0.0.1:1"), std::string::npos) << refused.error();
}

// Copies share one transport and so its one idle-connection closer, which ends when the last copy
// goes: a service that drops its client leaves no thread behind.
TEST(HttpClient, CopiesShareOneTransportWhoseThreadEndsWithTheLastCopy) {
  auto host = FakeWebHost::start();
  host->on("/a", ScriptedReply(200, "a"));
  // Counts are compared with this starting value, so threads of the same name that are already
  // running do not disturb the test.
  const int before = threads_named("http-idle");
  {
    auto client = make_client();
    const auto copy = client;
    EXPECT_TRUE(eventually([&] { return threads_named("http-idle") == before + 1; }));
    ASSERT_TRUE(client.get(host->url("/a")).has_value());
    ASSERT_TRUE(copy.get(host->url("/a")).has_value());
    // Replacing the client does not end the first transport, because the copy still holds it. With
    // the new client's own transport that makes two threads above the start; both go when the
    // scope ends.
    client = make_client();
    EXPECT_TRUE(eventually([&] { return threads_named("http-idle") == before + 2; }));
  }
  EXPECT_TRUE(eventually([&] { return threads_named("http-idle") == before; }));
}

}  // namespace
}  // namespace korvale::app::http
