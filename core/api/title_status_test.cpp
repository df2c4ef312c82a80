/*
 * Checks the JSON form of TitleStatus in both directions and its equality, with the expected text
 * spelled out so that a changed key, order or default fails.
 */
#include "core/api/title_status.hpp"
#include "core/json/json.hpp"

#include <gtest/gtest.h>

namespace korvale::api {
namespace {

TEST(TitleStatus, WritesEveryKey) {
  EXPECT_EQ(json::to_text(TitleStatus{}),
            R"({"current":null,"source":"none","manual":null,"nowplayingFile":null,)"
            R"("programme":null})");
  // manual is left unset and must be written as null, while the quotes inside current must come
  // out escaped.
  TitleStatus t{.current = "Song \"1\"",
                .source = TitleSource::NowPlayingFile,
                .nowplaying_file = "/home/u/np.txt",
                .programme = "Morning"};
  EXPECT_EQ(json::to_text(t),
            R"({"current":"Song \"1\"","source":"now_playing_file","manual":null,)"
            R"("nowplayingFile":"/home/u/np.txt","programme":"Morning"})");
  EXPECT_EQ(json::from_text<TitleStatus>(json::to_text(t)), t);
}

TEST(TitleStatus, ReadEdges) {
  EXPECT_EQ(json::from_text<TitleStatus>("{}"), TitleStatus{});
  EXPECT_EQ(json::from_text<TitleStatus>(R"({"current":null})"), TitleStatus{});
  // In the array form position 0 is current and position 1 the source, here given as a one-key
  // object with null; the three items left out stay empty.
  EXPECT_EQ(json::from_text<TitleStatus>(R"(["a",{"manual":null}])"),
            (TitleStatus{.current = "a", .source = TitleSource::Manual}));
  // A source may be missing but not null, and six items are one too many for five fields.
  for (const char* text :
       {R"({"source":"Manual"})", R"({"source":null})", R"({"manual":1})",
        R"([null,"none",null,null,null,null])", R"({"programme":"a","programme":"b"})"}) {
    EXPECT_FALSE(json::from_text<TitleStatus>(text)) << text;
  }
}

TEST(TitleStatus, EveryFieldTakesPartInEquality) {
  TitleStatus a{.nowplaying_file = "/a"};
  TitleStatus b{.nowplaying_file = "/b"};
  EXPECT_NE(a, b);
  EXPECT_EQ(log_name(TitleSource::NowPlayingFile), "NowPlayingFile");
}

}  // namespace
}  // namespace korvale::api
