#include "core/engine/tasks/metadata_client.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/tcp/scripted_server.hpp"

namespace korvale::engine {
namespace {

using namespace std::chrono_literals;
using testkit::Script;
using testkit::ScriptedServer;
using testkit::Step;

std::shared_ptr<MetadataHttp> client() {
  static const auto tls = net::TlsContext::create(std::nullopt);
  EXPECT_TRUE(tls);
  auto made = make_metadata_http("KorvaleBroadcaster/1.4.0", tls->http_config(), 5s);
  EXPECT_TRUE(made) << made.error();
  return *made;
}

Script answer(std::string reply) { return {Step::read_head(), Step::write(std::move(reply))}; }

std::string base(const ScriptedServer& server) {
  return "http://127.0.0.1:" + std::to_string(server.port());
}

TEST(MetadataClient, IcecastUpdateWithTheSourceLogin) {
  ScriptedServer server({answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n<ok/>")});
  const MetadataRequest request{
      .url = base(server) + "/admin/metadata?mount=%2Flive&mode=updinfo&song=Late%20show",
      .basic_auth = MetadataRequest::BasicAuth{"source", "hackme"},
      .user_agent = std::nullopt,
      .timeout = 5s};
  const auto reply = client()->get(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "<ok/>");

  ASSERT_TRUE(server.wait_idle(10s));
  const auto sent = server.received(0);
  EXPECT_TRUE(sent.starts_with(
      "GET /admin/metadata?mount=%2Flive&mode=updinfo&song=Late%20show HTTP/1.1\r\n"))
      << sent;
  EXPECT_NE(sent.find("\r\nAuthorization: Basic c291cmNlOmhhY2ttZQ==\r\n"), std::string::npos);
  EXPECT_NE(sent.find("\r\nUser-Agent: KorvaleBroadcaster/1.4.0\r\n"), std::string::npos);
}

TEST(MetadataClient, ShoutcastUpdateWithItsOwnAgentAndNoLogin) {
  ScriptedServer server({answer("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")});
  const auto reply = client()->get({.url = base(server) + "/admin.cgi?pass=s3cret&mode=updinfo",
                                    .basic_auth = std::nullopt,
                                    .user_agent = "Mozilla/5.0 (compatible; KorvaleBroadcaster)",
                                    .timeout = 5s});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 404);
  ASSERT_TRUE(server.wait_idle(10s));
  const auto sent = server.received(0);
  EXPECT_NE(sent.find("\r\nUser-Agent: Mozilla/5.0 (compatible; KorvaleBroadcaster)\r\n"),
            std::string::npos);
  EXPECT_EQ(sent.find("Authorization"), std::string::npos);
}

TEST(MetadataClient, FollowsNoRedirectAndCapsTheBody) {
  ScriptedServer server(
      {answer(
           "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.2:1/steal\r\nContent-Length: 0\r\n\r\n"),
       answer("HTTP/1.1 200 OK\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'x'))});
  const MetadataRequest request{.url = base(server) + "/admin/metadata?song=A",
                                .basic_auth = MetadataRequest::BasicAuth{"source", "hackme"},
                                .user_agent = std::nullopt,
                                .timeout = 5s};
  const auto moved = client()->get(request);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->status, 302);

  const auto large = client()->get(request);
  ASSERT_TRUE(large) << large.error();
  EXPECT_EQ(large->status, 200);
  EXPECT_EQ(large->body, std::unexpected(std::string("reply body larger than 64 KiB")));
  EXPECT_EQ(server.connections(), 2u);
}

TEST(MetadataClient, FailuresNeverRepeatTheAddress) {
  ScriptedServer silent({{Step::read_head(), Step::delay(10s)}});
  const std::string secret_url =
      base(silent) + "/admin.cgi?sid=1&pass=s3cret-pass&mode=updinfo&song=A";
  const auto timed_out = client()->get({.url = secret_url,
                                        .basic_auth = std::nullopt,
                                        .user_agent = std::nullopt,
                                        .timeout = 300ms});
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().find("s3cret-pass"), std::string::npos) << timed_out.error();

  const auto bad = client()->get({.url = "http://127.0.0.1:99999/admin.cgi?pass=s3cret-pass",
                                  .basic_auth = std::nullopt,
                                  .user_agent = std::nullopt,
                                  .timeout = 5s});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().find("s3cret-pass"), std::string::npos) << bad.error();
}

}  // namespace
}  // namespace korvale::engine
