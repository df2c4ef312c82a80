/*
 * Pins the JSON form of a server profile and the values derived from it. The reading tests cover
 * both the object and the array form, with missing, unknown, repeated and badly typed entries. The
 * remaining tests check exact equality, the format rule, the stream id fallback and the listener
 * address. Profiles are built with designated initializers, so each case names only the fields
 * that differ from the defaults.
 */
#include "core/api/server_profile.hpp"
#include "core/json/json.hpp"

#include <gtest/gtest.h>

namespace korvale::api {
namespace {

TEST(ServerProfile, DefaultIsWrittenWithAll18KeysInOrder) {
  EXPECT_EQ(json::to_text(ServerProfile{}),
            R"({"id":"","name":"","enabled":true,"kind":"icecast","host":"","port":8000,)"
            R"("tls":false,"mount":"","username":"source","streamId":null,"format":"mp3",)"
            R"("bitrate":128,"public":false,"stationName":"","description":"","genre":"",)"
            R"("url":"","listenUrl":null})");
}

// The numbers sit at the top of their ranges, 65535 for 16 bits and 4294967295 for 32, so a
// narrower or signed conversion on the way would show. Every field differs from its default, so
// one left out of the field list would be noticed.
TEST(ServerProfile, RoundTripsEveryField) {
  ServerProfile p{.id = "0b5c",
                  .name = "Home",
                  .enabled = false,
                  .kind = ServerKind::Shoutcast2,
                  .host = "::1",
                  .port = 65535,
                  .tls = true,
                  .mount = "/x",
                  .username = "dj",
                  .stream_id = 4294967295u,
                  .format = "MP3",
                  .bitrate = 4294967295u,
                  .is_public = true,
                  .station_name = "S",
                  .description = "D",
                  .genre = "G",
                  .url = "https://s.example",
                  .listen_url = ""};
  auto back = json::from_text<ServerProfile>(json::to_text(p, json::Layout::pretty));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, p);
  // The array form carries no keys: its values must follow the order of json_fields(), so moving a
  // field there changes what an array means.
  auto from_array = json::from_value<ServerProfile>(*json::parse(
      R"(["0b5c","Home",false,"shoutcast2","::1",65535,true,"/x","dj",4294967295,"MP3",)"
      R"(4294967295,true,"S","D","G","https://s.example",""])"));
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_array, p);
}

TEST(ServerProfile, MissingKeysTakeTheDefaultProfile) {
  EXPECT_EQ(json::from_text<ServerProfile>("{}"), ServerProfile{});
  EXPECT_EQ(json::from_text<ServerProfile>("[]"), ServerProfile{});
  EXPECT_EQ(json::from_text<ServerProfile>(R"({"name":"Home"})"), ServerProfile{.name = "Home"});
  // Null is accepted for the optional stream id and leaves it unset. An enum may also be given as
  // an object whose single key is the value's name and whose content is null.
  EXPECT_EQ(json::from_text<ServerProfile>(R"({"streamId":null,"kind":{"shoutcast2":null}})"),
            ServerProfile{.kind = ServerKind::Shoutcast2});
  auto empty_listen = json::from_text<ServerProfile>(R"({"listenUrl":""})");
  ASSERT_TRUE(empty_listen);
  // An empty string stays a set value here; it is effective_listen_url() that later treats it as
  // blank.
  EXPECT_EQ(empty_listen->listen_url, std::optional<std::string>(""));
}

TEST(ServerProfile, RefusesBadValues) {
  // Among the less obvious refusals: 8e3 equals 8000 but is not written as an integer, 4294967296
  // is one past the 32-bit range, enum names are case-sensitive, and null does not stand for a
  // default in a field that is not optional. A repeated key fails even with equal values. The long
  // array has 19 elements for 18 fields.
  for (const char* text :
       {R"({"port":70000})", R"({"port":-1})", R"({"port":8000.5})", R"({"port":"8000"})",
        R"({"port":8e3})", R"({"bitrate":4294967296})", R"({"kind":"Icecast"})",
        R"({"kind":"shoutcast3"})", R"({"kind":null})", R"({"name":null})", R"({"enabled":"true"})",
        R"({"streamId":-1})", R"({"listenUrl":1})", R"({"host":"a","host":"a"})",
        R"(["","",true,"icecast","",8000,false,"","source",null,)"
        R"("mp3",128,false,"","","","",null,1])",
        R"("profile")"}) {
    EXPECT_FALSE(json::from_text<ServerProfile>(text)) << text;
  }
  EXPECT_NE(json::from_text<ServerProfile>("3").error().message.find("struct ServerProfile"),
            std::string::npos);
  // The input spells "Icecast" with a capital, so finding "icecast" in the message proves that the
  // accepted names are listed and not just the given one echoed.
  auto kinds = json::from_text<ServerProfile>(R"({"kind":"Icecast"})").error().message;
  for (const char* k : {"icecast", "shoutcast1", "shoutcast2"}) {
    EXPECT_NE(kinds.find(k), std::string::npos) << kinds;
  }
}

TEST(ServerProfile, PasswordIsSkippedAndNeverWritten) {
  constexpr const char* kSecret = "hunter2-Secret";
  auto p = json::from_text<ServerProfile>(
      R"({"name":"Home","password":"hunter2-Secret","passwd":{"password":"hunter2-Secret"}})");
  ASSERT_TRUE(p);
  // Equality with a profile that has only a name shows that the secret reached no other field,
  // neither from the plain key nor from the nested object.
  EXPECT_EQ(*p, ServerProfile{.name = "Home"});
  std::string text = json::to_text(std::vector{*p});
  EXPECT_EQ(text.find(kSecret), std::string::npos);
  EXPECT_EQ(text.find("password"), std::string::npos);
}

// Nothing is normalized before comparing: hosts differ by letter case, and an empty listen address
// differs from an unset one although both lead to the same derived address.
TEST(ServerProfile, EqualityIsExact) {
  EXPECT_NE(ServerProfile{.host = "Host"}, ServerProfile{.host = "host"});
  EXPECT_NE(ServerProfile{.listen_url = ""}, ServerProfile{});
}

TEST(ServerProfile, StreamableAndSid) {
  for (const char* f : {"mp3", "MP3", "mP3"}) {
    EXPECT_TRUE(streamable(ServerProfile{.format = f})) << f;
  }
  // The texts with a space fail on length, while "aac" and "mp4" have the right length and fail on
  // a character.
  for (const char* f : {"", "mp3 ", " mp3", "aac", "mp4"}) {
    EXPECT_FALSE(streamable(ServerProfile{.format = f})) << f;
  }
  EXPECT_EQ(sid(ServerProfile{}), 1u);
  EXPECT_EQ(sid(ServerProfile{.stream_id = 0}), 1u);
  EXPECT_EQ(sid(ServerProfile{.stream_id = 7}), 7u);
}

TEST(ServerProfile, EffectiveListenUrl) {
  struct Case {
    ServerProfile profile;
    std::optional<std::string> url;
  };
  const ServerKind ice = ServerKind::Icecast;
  const ServerKind sc1 = ServerKind::Shoutcast1;
  const ServerKind sc2 = ServerKind::Shoutcast2;
  // The cases follow the order of decisions. A listen address that is not blank wins even with
  // port 0 and no host, while a blank one falls through to the derived address. An Icecast profile
  // without a mount gets no trailing slash, TLS changes the scheme but not the port, and Shoutcast
  // 1 ignores the mount.
  const Case cases[] = {
      {{.kind = ice, .host = "radio.example", .mount = "/live"}, "http://radio.example:8000/live"},
      {{.kind = ice, .host = "radio.example", .tls = true, .mount = "/live"},
       "https://radio.example:8000/live"},
      {{.kind = ice, .host = "radio.example", .port = 8443}, "http://radio.example:8443"},
      {{.kind = ice, .host = "2001:db8::1", .mount = "/a"}, "http://[2001:db8::1]:8000/a"},
      {{.kind = sc1, .host = "10.0.0.2", .mount = "/ignored"}, "http://10.0.0.2:8000/;"},
      {{.kind = sc2, .host = "h"}, "http://h:8000/stream/1/"},
      {{.kind = sc2, .host = "h", .stream_id = 0}, "http://h:8000/stream/1/"},
      {{.kind = sc2, .host = "h", .stream_id = 7}, "http://h:8000/stream/7/"},
      {{.kind = sc1, .host = "  h "}, "http://  h :8000/;"},  // only the emptiness test trims
      {{.kind = ice, .host = "   "}, std::nullopt},
      {{.kind = sc2, .host = "h", .port = 0}, std::nullopt},
      {{.kind = ice, .port = 0, .listen_url = "  https://l.example/x \t"}, "https://l.example/x"},
      {{.kind = ice, .host = "h", .mount = "/m", .listen_url = "   "}, "http://h:8000/m"},
      {{.kind = ice, .host = "h", .mount = "/m", .listen_url = ""}, "http://h:8000/m"},
  };
  for (const auto& c : cases) {
    // The profile's JSON in the failure message tells which case failed, as the cases have no
    // names.
    EXPECT_EQ(effective_listen_url(c.profile), c.url) << json::to_text(c.profile);
  }
}

}  // namespace
}  // namespace korvale::api
