/*
 * Drives HttpTransport against servers on loopback addresses and checks both what the caller gets
 * back and what the server received. Most tests script a FakeService by path, send through a
 * transport from the helpers below and read the recorded requests in order; tests of connection
 * reuse and closing play one script per connection, which fixes the moment of a close. Two layers
 * of failure are kept apart: send() itself fails when no reply head arrived or a request or
 * redirect was refused, while a reply with an unreadable body still carries its status.
 */
#include "core/net/http_transport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "testing/fake_service/fake_service.hpp"
#include "testing/tcp/scripted_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tls/tls_server.hpp"

namespace korvale::net {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testkit::FakeService;
using testkit::ScriptedReply;

// The engine's TLS configuration, trusting the test CA as its extra CA file when given.
std::shared_ptr<const TlsConfig> tls(const testkit::TestCa* ca = nullptr) {
  testkit::TempDir dir;
  std::optional<std::filesystem::path> extra;
  // Without a CA, extra stays empty and the configuration knows nothing of the test CA, which the
  // untrusted case of the HTTPS test relies on.
  if (ca) {
    extra = dir / "extra-ca.pem";
    ca->write_cert(*extra);
  }
  auto context = TlsContext::create(extra);
  // The ASSERT_ macros return void from the enclosing function, so a helper that returns a value
  // has to use EXPECT_.
  EXPECT_TRUE(context.has_value());
  return context->http_config();
}

// The default argument is evaluated on each call, so every transport made without a configuration
// gets a fresh one. The policy is left out: redirects are followed and bodies are capped at 4 MiB.
std::shared_ptr<const HttpTransport> transport(std::shared_ptr<const TlsConfig> config = tls(),
                                               HttpTimeouts timeouts = {}) {
  auto t = HttpTransport::create("KorvaleBroadcaster/1.2.3", std::move(config), timeouts);
  EXPECT_TRUE(t.has_value());
  return *t;
}

// The braces fill HttpRequest by position, up to body_holds_secret; the members after it keep
// their defaults. A member inserted among the first six would shift these values. The fixed token
// is what later tests look for in headers and error texts.
HttpRequest post(std::string url, std::optional<std::string> body = std::nullopt) {
  return HttpRequest{HttpRequest::Method::post, std::move(url), "tok-123",
                     std::move(body),           std::nullopt,   false};
}

// The target goes into Location as given, so a bare path stays on the same service and a full URL
// can lead to another host.
ScriptedReply redirect(int status, const std::string& to) {
  return ScriptedReply(status).header("Location", to);
}

// One path is asked three times: a POST with a body, a GET with an entity tag and a POST without a
// body, so the headers that depend on the request can be compared.
TEST(NetHttpTransport, SendsHeadersAndExactBody) {
  auto svc = FakeService::start();
  svc->on("/a", ScriptedReply(201, R"({"x":1})"));
  auto t = transport();

  auto with_body = t->send(post(svc->url() + "/a", R"({"k":"v"})"));
  ASSERT_TRUE(with_body.has_value()) << with_body.error();
  EXPECT_EQ(with_body->status, 201);
  EXPECT_EQ(with_body->body.value(), R"({"x":1})");

  // The tag is written with its own quotes because the header must come out as exactly "v7",
  // quotes included.
  HttpRequest get{
      HttpRequest::Method::get, svc->url() + "/a", "tok-123", std::nullopt, "\"v7\"", false};
  ASSERT_TRUE(t->send(get).has_value());
  ASSERT_TRUE(t->send(post(svc->url() + "/a")).has_value());

  // send() blocks until its exchange is over, so the records stand in call order: 0 the POST with
  // a body, 1 the GET, 2 the empty POST.
  const auto got = svc->requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].body, R"({"k":"v"})");
  EXPECT_EQ(got[0].header("content-type"), "application/json");
  EXPECT_EQ(got[0].header("user-agent"), "KorvaleBroadcaster/1.2.3");
  EXPECT_EQ(got[0].header("accept"), "*/*");
  EXPECT_EQ(got[0].header("authorization"), "Bearer tok-123");
  EXPECT_EQ(got[0].header("if-none-match"), std::nullopt);
  // libcurl can add "Expect: 100-continue" to a POST on its own and then hold the body back for an
  // interim reply; none may go out.
  EXPECT_EQ(got[0].header("expect"), std::nullopt);

  EXPECT_EQ(got[1].method, "GET");
  EXPECT_EQ(got[1].header("if-none-match"), "\"v7\"");
  EXPECT_EQ(got[1].header("authorization"), "Bearer tok-123");
  EXPECT_EQ(got[1].header("content-type"), std::nullopt);

  EXPECT_EQ(got[2].method, "POST");
  EXPECT_EQ(got[2].body, "");
  // libcurl gives a POST a form content type by default, so a missing header here shows that the
  // default was suppressed.
  EXPECT_EQ(got[2].header("content-type"), std::nullopt);
}

// Covers a body over the cap, one exactly at it and one that breaks off; in all three the head
// arrived, so send() succeeds.
TEST(NetHttpTransport, BodyThatCannotBeReadKeepsTheStatus) {
  auto svc = FakeService::start();
  svc->on("/huge", ScriptedReply(200, std::string(20 * 1024 * 1024, ' ')));
  // The cap is inclusive: 4 * 1024 * 1024 = 4194304 bytes are still delivered whole, and only a
  // longer body is refused.
  svc->on("/cap", ScriptedReply(200, std::string(HttpTransport::kMaxBody, ' ')));
  svc->on("/cut", ScriptedReply(500, R"({"code":"x","detail":"y"})").cut(5));
  auto t = transport();

  auto huge = t->send(post(svc->url() + "/huge"));
  ASSERT_TRUE(huge.has_value()) << huge.error();
  EXPECT_EQ(huge->status, 200);
  EXPECT_EQ(huge->body.error(), "reply body larger than 4 MiB");

  auto cap = t->send(post(svc->url() + "/cap"));
  ASSERT_TRUE(cap.has_value());
  EXPECT_EQ(cap->body.value().size(), HttpTransport::kMaxBody);

  // The status was known before the body broke off, so the caller still learns of the 500; only
  // the body member holds an error, and that must not name the address.
  auto cut = t->send(post(svc->url() + "/cut"));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->status, 500);
  ASSERT_FALSE(cut->body.has_value());
  EXPECT_THAT(cut->body.error(), HasSubstr("error reading reply body"));
  EXPECT_THAT(cut->body.error(), Not(HasSubstr(svc->url())));
}

TEST(NetHttpTransport, TransportFailuresNeverNameTheAddress) {
  std::string url;
  {
    // Only the URL outlives this block. The service goes with it, so the request below meets a
    // port that is no longer served.
    auto gone = FakeService::start();
    url = gone->url() + "/api/v3/broadcaster/heartbeat/";
  }
  auto t = transport();
  auto refused = t->send(post(url));
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), Not(HasSubstr(url)));
  EXPECT_THAT(refused.error(), Not(HasSubstr("tok-123")));
  // An empty text would pass both checks above, so the failure must also say something.
  EXPECT_FALSE(refused.error().empty());

  EXPECT_EQ(t->send(post("::not a url::")).error(), "the service address is not a valid URL");

  auto slow = FakeService::start();
  slow->on("/slow", ScriptedReply().delayed(std::chrono::milliseconds(600)));
  // The braces set connect and request to 100 ms and leave idle at its default. The reply is held
  // for 600 ms, so the limit on the whole exchange runs out long before it comes.
  auto quick = transport(
      tls(), HttpTimeouts{std::chrono::milliseconds(100), std::chrono::milliseconds(100)});
  auto timed_out = quick->send(post(slow->url() + "/slow"));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_THAT(timed_out.error(), HasSubstr("timed out"));
  EXPECT_THAT(timed_out.error(), Not(HasSubstr(slow->url())));
}

// A line break inside a value would end the header and start another one. Such values are refused
// before anything is sent, which the empty request list proves.
TEST(NetHttpTransport, HeaderValuesWithControlCharactersAreNeverSent) {
  auto svc = FakeService::start();
  auto t = transport();
  auto req = post(svc->url() + "/a");
  req.bearer = "tok\r\nX-Injected: 1";
  EXPECT_EQ(t->send(req).error(), "device token holds characters not allowed in a header");
  // The token is made valid again so that the entity tag is the only reason left for a refusal; a
  // lone line feed is enough.
  req.bearer = "tok";
  req.if_none_match = "\"v\nX: 1\"";
  EXPECT_FALSE(t->send(req).has_value());
  EXPECT_TRUE(svc->requests().empty());
  // The user agent belongs to the transport and not to a request, so it is checked once in
  // create() and no transport comes into being.
  EXPECT_EQ(HttpTransport::create("UA\r\nX: 1", tls()).error(),
            "user agent holds control characters");
}

TEST(NetHttpTransport, RedirectsKeepTheTokenOnlyOnTheHostAsked) {
  auto svc = FakeService::start();
  // A different loopback address counts as a different host, yet plain http between the two is
  // still allowed, so the redirect is followed and only the token's handling differs.
  auto other = FakeService::start("127.0.0.2");
  svc->on("/same", redirect(307, "/final"));
  svc->on("/final", ScriptedReply(200, "ok"));
  svc->on("/away", redirect(308, other->url() + "/final"));
  // 307 and 308 repeat the method and the body, while 303 turns the POST into a GET without one.
  svc->on("/see-other", redirect(303, "/final"));
  other->on("/final", ScriptedReply(200, "ok"));
  auto t = transport();

  for (const char* path : {"/same", "/away", "/see-other"}) {
    auto r = t->send(post(svc->url() + path, R"({"n":1})"));
    ASSERT_TRUE(r.has_value()) << path << ": " << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.value(), "ok");
  }
  const auto here = svc->requests();
  // The five records are /same, /final, /away, /see-other, /final. The target of /away was asked
  // on the other service, so index 1 is the 307's target and index 4 the 303's.
  ASSERT_EQ(here.size(), 5u);
  EXPECT_EQ(here[1].path, "/final");
  EXPECT_EQ(here[1].method, "POST");
  EXPECT_EQ(here[1].body, R"({"n":1})");
  EXPECT_EQ(here[1].header("authorization"), "Bearer tok-123");
  EXPECT_EQ(here[4].method, "GET");
  EXPECT_EQ(here[4].body, "");
  EXPECT_EQ(here[4].header("authorization"), "Bearer tok-123");

  const auto there = other->requests();
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(there[0].method, "POST");
  EXPECT_EQ(there[0].body, R"({"n":1})");
  // The token is dropped when the host changes, although the method, the body and the user agent
  // travel on.
  EXPECT_EQ(there[0].header("authorization"), std::nullopt);
  EXPECT_EQ(there[0].header("user-agent"), "KorvaleBroadcaster/1.2.3");
}

// A refused redirect makes send() fail with a fixed text; the 3xx is not handed back as a reply.
TEST(NetHttpTransport, RedirectsThatAreRefused) {
  auto svc = FakeService::start();
  auto other = FakeService::start("127.0.0.2");
  // Plain http is accepted only between loopback hosts, and this target is not one. The ftp target
  // below is on loopback but fails by its scheme.
  svc->on("/plain", redirect(302, "http://svc.example/x"));
  svc->on("/ftp", redirect(307, "ftp://127.0.0.1/x"));
  svc->on("/login", redirect(307, other->url() + "/login"));
  // With kMaxRedirects at 10 the loop sets up /hop0 to /hop10, each pointing to the next, and
  // /hop11 answers 200. Starting at /hop0 takes 11 redirects, one too many; starting at /hop1
  // takes exactly 10.
  for (int i = 0; i <= HttpTransport::kMaxRedirects; ++i) {
    svc->on("/hop" + std::to_string(i), redirect(302, "/hop" + std::to_string(i + 1)));
  }
  svc->on("/hop" + std::to_string(HttpTransport::kMaxRedirects + 1), ScriptedReply(200, "end"));
  auto t = transport();

  EXPECT_EQ(t->send(post(svc->url() + "/plain")).error(),
            "redirect to a non-https address refused");
  EXPECT_EQ(t->send(post(svc->url() + "/ftp")).error(), "redirect to a non-https address refused");
  auto login = post(svc->url() + "/login", R"({"password":"pw"})");
  // A 307 would repeat the password to the other host. With this flag the call fails instead, and
  // the other service must have seen no request.
  login.body_holds_secret = true;
  EXPECT_EQ(t->send(login).error(), "redirect to another host refused");
  EXPECT_TRUE(other->requests().empty());

  EXPECT_EQ(t->send(post(svc->url() + "/hop0")).error(), "too many redirects (more than 10)");
  auto ten = t->send(post(svc->url() + "/hop1"));
  ASSERT_TRUE(ten.has_value()) << ten.error();
  EXPECT_EQ(ten->body.value(), "end");
}

// A client that follows no redirect: the 3xx comes back as the reply, its target is never
// asked; its body cap and the reply's Retry-After header come back with it.
TEST(NetHttpTransport, APolicyWithoutRedirectsAndWithASmallerCap) {
  auto svc = FakeService::start();
  svc->on("/moved", redirect(302, "/final").header("Retry-After", "30"));
  svc->on("/final", ScriptedReply(200, "ok"));
  // One byte over the 1 MiB cap, against exactly the cap in the next script, to pin down the edge
  // from both sides.
  svc->on("/big", ScriptedReply(200, std::string(1024 * 1024 + 1, ' ')));
  svc->on("/at-cap", ScriptedReply(429, std::string(1024 * 1024, ' ')));
  // The policy is filled by position: follow_redirects is false, max_body is 1048576. The empty
  // braces before it keep the default timeouts.
  auto created = HttpTransport::create("UA", tls(), {}, HttpPolicy{false, 1024 * 1024});
  ASSERT_TRUE(created.has_value()) << created.error();
  const auto& t = *created;

  auto moved = t->send(post(svc->url() + "/moved"));
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->retry_after, "30");
  EXPECT_TRUE(svc->requests("/final").empty());

  auto big = t->send(post(svc->url() + "/big"));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->body.error(), "reply body larger than 1 MiB");
  // A reply without the header gives no value, which a caller can tell apart from an empty one.
  EXPECT_EQ(big->retry_after, std::nullopt);
  auto at_cap = t->send(post(svc->url() + "/at-cap"));
  ASSERT_TRUE(at_cap.has_value());
  EXPECT_EQ(at_cap->status, 429);
  EXPECT_EQ(at_cap->body.value().size(), 1024u * 1024u);
}

// What a call sets for itself wins over the transport's own: the body's type (none when empty,
// refused when it would add a header), the body cap, the time for the whole exchange.
TEST(NetHttpTransport, ACallsOwnTypeAndLimitsWin) {
  using namespace std::chrono_literals;
  auto svc = FakeService::start();
  svc->on("/a", ScriptedReply(200, std::string(2048, 'x')));
  // The path given here is relative to the API prefix; the request further down asks for it as
  // /api/v3/broadcaster/slow/.
  svc->on_api("slow/", ScriptedReply(200, "late"));
  auto t = transport();

  // An empty `sent` means that the header must be absent, not that it is empty.
  const struct {
    std::string type;
    std::optional<std::string> sent;
  } types[] = {{"application/json", "application/json"},
               {"text/plain; charset=utf-8", "text/plain; charset=utf-8"},
               {"", std::nullopt}};
  for (const auto& c : types) {
    auto req = post(svc->url() + "/a", "body");
    req.content_type = c.type;
    ASSERT_TRUE(t->send(req).has_value()) << c.type;
    EXPECT_EQ(svc->requests().back().header("content-type"), c.sent) << c.type;
    EXPECT_EQ(svc->requests().back().body, "body") << c.type;
  }
  auto injected = post(svc->url() + "/a", "body");
  injected.content_type = "text/plain\r\nX-Injected: 1";
  EXPECT_EQ(t->send(injected).error(), "content type holds characters not allowed in a header");
  // Only the three calls of the table are on record, so the refused request never reached the
  // service.
  EXPECT_EQ(svc->requests().size(), std::size(types));

  auto capped = post(svc->url() + "/a");
  // The body has 2048 bytes, twice this cap but far below the transport's 4 MiB, so only the
  // call's own limit can refuse it. The text names this cap in bytes, where whole mebibytes are
  // named in MiB.
  capped.max_body = 1024;
  auto small = t->send(capped);
  ASSERT_TRUE(small.has_value()) << small.error();
  EXPECT_EQ(small->status, 200);
  EXPECT_EQ(small->body.error(), "reply body larger than 1024 bytes");

  // The reply is held back until release(), so the 200 ms of the call end the exchange rather than
  // the transport's 20 s. The release comes before the assertions, since a failing ASSERT leaves
  // the test at once.
  svc->hold("slow/");
  auto quick = post(svc->url() + "/api/v3/broadcaster/slow/");
  quick.timeout = 200ms;
  auto late = t->send(quick);
  svc->release("slow/");
  ASSERT_FALSE(late.has_value());
  // The first letter is left out so that the check accepts both "Timed out" and "timed out".
  EXPECT_THAT(late.error(), HasSubstr("imed out"));
  EXPECT_THAT(late.error(), Not(HasSubstr(svc->url())));
}

TEST(NetHttpTransport, HttpsTrustsOnlyTheGivenRootsAndChecksTheName) {
  const testkit::TestCa ca;
  const auto identity = ca.issue({"127.0.0.1", "localhost"});
  auto svc = FakeService::start_tls(identity);
  auto wrong_name = FakeService::start_tls(identity, "127.0.0.2");
  svc->on("/a", ScriptedReply(200, "secure"));
  wrong_name->on("/a", ScriptedReply(200, "secure"));

  auto trusted = transport(tls(&ca));
  auto ok = trusted->send(post(svc->url() + "/a"));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->body.value(), "secure");

  auto mismatch = trusted->send(post(wrong_name->url() + "/a"));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_THAT(mismatch.error(), Not(HasSubstr(wrong_name->url())));

  // The same server as in the successful call, but without the test CA among the roots.
  auto untrusted = transport(tls())->send(post(svc->url() + "/a"));
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_THAT(untrusted.error(), HasSubstr("certificate"));
  // Only the trusted call is on record: the other two fail in the handshake, before a request with
  // its token goes out.
  EXPECT_EQ(svc->requests().size(), 1u);
  EXPECT_TRUE(wrong_name->requests().empty());
}

TEST(NetHttpTransport, SuccessiveCallsTravelOnOneConnection) {
  const testkit::TestCa ca;
  auto svc = FakeService::start_tls(ca.issue({"127.0.0.1"}));
  svc->on("/beat", ScriptedReply(200, "{}"));
  auto t = transport(tls(&ca));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t->send(post(svc->url() + "/beat", "{}")).has_value());
  const auto got = svc->requests();
  ASSERT_EQ(got.size(), 3u);
  // The port is the client's end as the server sees it; equal ports mean that the three calls
  // shared one connection.
  EXPECT_EQ(got[0].remote_port, got[1].remote_port);
  EXPECT_EQ(got[1].remote_port, got[2].remote_port);
}

TEST(NetHttpTransport, IdleConnectionsAreClosedOnceOlderThanTheIdleAge) {
  using testkit::Step;
  // Content-Length tells the client where the reply ends, so the connection can stay open for the
  // next request.
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
  // Each connection answers two requests, then stays open until the client closes it.
  const testkit::Script two_calls = {Step::read_head(), Step::write(ok), Step::read_head(),
                                     Step::write(ok), Step::hold()};
  testkit::ScriptedServer server({two_calls, two_calls});
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/beat";
  HttpTimeouts timeouts;
  // The default is checked here because the next line shortens it to 1 s to keep the test quick.
  EXPECT_EQ(timeouts.idle, std::chrono::seconds(50)) << "idle connections are kept for 50 s";
  timeouts.idle = std::chrono::milliseconds(1000);
  auto t = transport(tls(), timeouts);

  ASSERT_TRUE(t->send(post(url)).has_value());
  ASSERT_TRUE(t->send(post(url)).has_value());
  // Both calls used one connection, so it was pooled; that rules out a client that simply closes
  // after each reply.
  EXPECT_EQ(server.connections(), 1u);
  // Nothing more is asked: the client closes the connection by itself, and none stays open.
  EXPECT_TRUE(server.wait_idle(std::chrono::seconds(15)));

  ASSERT_TRUE(t->send(post(url)).has_value());
  // The count covers closed connections too, so 2 means that the third call opened a fresh one and
  // played the second script.
  EXPECT_EQ(server.connections(), 2u);
}

// A kept-alive connection that the server closes once the next request has arrived, before any
// byte of its reply: libcurl would send the request again on a fresh connection, and the service
// may have acted on the first. A POST fails as the transport failure it is; a GET may go again.
TEST(NetHttpTransport, ARequestOnAClosedKeptAliveConnectionIsSentAgainOnlyWhenIdempotent) {
  using testkit::Step;
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
  for (const auto method : {HttpRequest::Method::post, HttpRequest::Method::get}) {
    const bool post_request = method == HttpRequest::Method::post;
    SCOPED_TRACE(post_request ? "POST" : "GET");
    // The first connection answers once, reads the next head and closes without a byte of reply.
    // The second stands ready to answer, so a repeated request would succeed and be seen.
    testkit::ScriptedServer server({
        {Step::read_head(), Step::write(ok), Step::read_head(), Step::close()},
        {Step::read_head(), Step::write(ok), Step::hold()},
    });
    auto request = post("http://127.0.0.1:" + std::to_string(server.port()) + "/beat");
    request.method = method;
    auto t = transport();
    ASSERT_TRUE(t->send(request).has_value());

    const auto second = t->send(request);
    // Counts request lines by their path and version, which are the same for POST and GET.
    const auto requests_in = [&](std::size_t connection) {
      std::size_t n = 0;
      const std::string received = server.received(connection);
      for (auto at = received.find("/beat HTTP/1.1"); at != std::string::npos;
           at = received.find("/beat HTTP/1.1", at + 1)) {
        ++n;
      }
      return n;
    };
    // Both requests arrived on the first connection, so the second call did reuse it and the
    // server had received it before closing.
    EXPECT_EQ(requests_in(0), 2u);
    if (post_request) {
      ASSERT_FALSE(second.has_value()) << second->status;
      EXPECT_EQ(second.error(),
                "the connection closed before the reply (the request is not sent again)");
      EXPECT_EQ(requests_in(1), 0u) << "the POST reached the server twice";
    } else {
      ASSERT_TRUE(second.has_value()) << second.error();
      EXPECT_EQ(second->status, 200);
      EXPECT_EQ(requests_in(1), 1u);
    }
  }
}

// A TLS server that closes a kept-alive connection while it idles (its close notification, then
// the end of the stream) before the next POST. libcurl's own check of a pooled TLS connection
// takes the waiting close notification for data and would send the POST on it, which then
// fails without being sent again; the POST goes out on a fresh connection instead, once.
TEST(NetHttpTransport, APostNeverGoesOnAPooledTlsConnectionTheServerHasClosed) {
  using testkit::Step;
  const testkit::TestCa ca;
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
  // Each connection serves one POST and then closes; three scripts are ready, one for each call.
  const testkit::Script one_call = {Step::read_head(), Step::write(ok), Step::close()};
  auto server = testkit::tls_server(ca.issue({"127.0.0.1"}), {one_call, one_call, one_call});
  const std::string url = "https://127.0.0.1:" + std::to_string(server->port()) + "/beat";
  auto t = transport(tls(&ca));
  for (std::size_t call = 1; call <= 3; ++call) {
    SCOPED_TRACE(call);
    const auto sent = t->send(post(url, "{}"));
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_EQ(sent->status, 200);
    // The number of connections grows by one with each call, so no POST was tried on the closed
    // one from the call before.
    EXPECT_EQ(server->connections(), call);
    // The server has played its script: the connection in the pool is closed at its end.
    ASSERT_TRUE(server->wait_idle(std::chrono::seconds(30)));
  }
  for (std::size_t c = 0; c < 3; ++c) {
    // The first and the last occurrence are both at position 0, so each connection received the
    // POST exactly once, as the first thing on it.
    EXPECT_EQ(server->received(c).find("POST /beat"), 0u) << c;
    EXPECT_EQ(server->received(c).rfind("POST /beat"), 0u) << "the POST went twice on " << c;
  }
}

// A server that hangs up in the middle of the reply head: the failure says what went wrong,
// whatever libcurl made of the bytes that did arrive.
TEST(NetHttpTransport, AReplyHeadCutShortIsAFailureThatSaysSo) {
  using testkit::Step;
  const std::string cut = "the connection closed in the middle of the reply head";
  const struct {
    const char* name;
    std::string sent;
    std::optional<std::string> error;  // none: libcurl's own text
  } cases[] = {
      {"nothing", "", std::nullopt},
      {"the status line alone", "HTTP/1.1 500 Internal Server Error\r\n", cut},
      {"part of a header", "HTTP/1.1 200 OK\r\nContent-Le", cut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::ScriptedServer server({{Step::read_head(), Step::write(c.sent), Step::close()}});
    const auto failed =
        transport()->send(post("http://127.0.0.1:" + std::to_string(server.port()) + "/beat"));
    ASSERT_FALSE(failed.has_value()) << failed->status;
    EXPECT_FALSE(failed.error().empty());
    // "No error" is libcurl's text for a successful result. It would surface here if a cut head
    // were described by a result code that reports success.
    EXPECT_NE(failed.error(), "No error");
    if (c.error) {
      EXPECT_EQ(failed.error(), *c.error);
    }
  }
}

TEST(NetHttpTransport, OneClientServesManyThreads) {
  const testkit::TestCa ca;
  auto svc = FakeService::start_tls(ca.issue({"127.0.0.1"}));
  svc->on("/beat", ScriptedReply(200, "{}"));
  auto t = transport(tls(&ca));
  std::atomic<int> ok{0};
  {
    // The threads join when the vector leaves this block, so the counter is final when it is read:
    // 6 threads with 10 calls each make 60.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back([&] {
        for (int n = 0; n < 10; ++n) {
          auto r = t->send(post(svc->url() + "/beat", "{}"));
          // Comparing the body with a string is false when it holds an error, so any failed call
          // shows as a count below 60.
          if (r && r->status == 200 && r->body == "{}") ++ok;
        }
      });
    }
  }
  EXPECT_EQ(ok.load(), 60);
}

}  // namespace
}  // namespace korvale::net
