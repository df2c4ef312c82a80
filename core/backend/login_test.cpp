/*
 * Checks the login exchange in both directions: a LoginRequest written as JSON text, and reply
 * texts read into LoginReply and then turned by login_result into a LoginResult or an ApiError.
 * Decoding and judging are separate steps, so a body can decode well and still be refused for a
 * missing part. The last tests look at the fmt output, where secrets must not show.
 */
#include "core/backend/login.hpp"

#include <gtest/gtest.h>

#include "core/json/json.hpp"

namespace korvale::backend {
namespace {

using api::RadioRef;

LoginRequest request() {
  // The spaces at both ends show that the password is sent untrimmed; the quote and the backslash
  // make the writer escape.
  return {"ann", "  pa\"ss\\ ", std::nullopt, "studio-pc", "linux 6.1.0", "1.4.0"};
}

TEST(BackendLogin, RequestKeysInOrderAndRadioOnlyWhenNamed) {
  EXPECT_EQ(json::to_text(request()),
            R"({"username":"ann","password":"  pa\"ss\\ ","device_name":"studio-pc",)"
            R"("os":"linux 6.1.0","app_version":"1.4.0"})");
  LoginRequest with_radio = request();
  with_radio.radio = "radio-one";
  EXPECT_EQ(json::to_text(with_radio),
            R"({"username":"ann","password":"  pa\"ss\\ ","radio":"radio-one",)"
            R"("device_name":"studio-pc","os":"linux 6.1.0","app_version":"1.4.0"})");
}

TEST(BackendLogin, ReplyShapes) {
  using Result = std::expected<LoginResult, ApiError>;
  const Result missing =
      std::unexpected(ApiError::unexpected_reply("login reply without device_id/token/radio"));
  const LoginResult granted{LoginResult::LoggedIn{"dev-1", "tok", RadioRef{"r1", ""}}};
  struct Case {
    const char* body;
    Result want;
  };
  // Empty strings count as present, while null counts as absent. A choose_radio list wins even
  // over a complete login beside it. The last row is the array form, values in the order of
  // json_fields; its fourth element must be there, if only as null, because
  // kOptionalsHaveNoDefault is set.
  const Case cases[] = {
      {R"({"device_id":"dev-1","token":"tok","radio":{"codename":"r1"},"extra":1})", granted},
      {R"({"device_id":"","token":"","radio":{"codename":"","name":""}})",
       LoginResult{LoginResult::LoggedIn{"", "", RadioRef{"", ""}}}},
      {R"({"choose_radio":[{"codename":"a","name":"A"},{"codename":"b"}],"device_id":"d",)"
       R"("token":"t","radio":{"codename":"r"}})",
       LoginResult{LoginResult::ChooseRadio{{RadioRef{"a", "A"}, RadioRef{"b", ""}}}}},
      {R"({"choose_radio":[]})", LoginResult{LoginResult::ChooseRadio{}}},
      {R"({"device_id":"dev-1","token":"tok","radio":null})", missing},
      {R"({"device_id":"dev-1","radio":{"codename":"r1"}})", missing},
      {R"({})", missing},
      {R"(["dev-1","tok",{"codename":"r1"},null])", granted},
  };
  for (const Case& c : cases) {
    auto reply = json::from_text<LoginReply>(c.body);
    ASSERT_TRUE(reply.has_value()) << c.body << ": " << reply.error().message;
    EXPECT_EQ(login_result(std::move(*reply)), c.want) << c.body;
  }
}

TEST(BackendLogin, RepliesThatDoNotDecode) {
  // The three-element array lacks just choose_radio and is refused, though the same reply as an
  // object without that key decodes.
  for (const char* body :
       {R"({"device_id":"a","device_id":"b"})",
        R"({"device_id":1,"token":"t","radio":{"codename":"r"}})",
        R"({"radio":{"name":"no codename"}})",
        R"({"choose_radio":[{"codename":"a"},{"name":"b"}]})", R"("text")",
        R"({"choose_radio":{}})", R"(["dev-1","tok",{"codename":"r1"}])", "[]"}) {
    EXPECT_FALSE(json::from_text<LoginReply>(body).has_value()) << body;
  }
}

TEST(BackendLogin, AMistypedTokenIsNotQuotedInTheError) {
  const auto r =
      json::from_text<LoginReply>(R"({"device_id":"d","token":98765,"radio":{"codename":"r"}})");
  ASSERT_FALSE(r);
  // Column 30 is the last digit of 98765, which takes columns 26 to 30. The message names the type
  // found and not the value, which would show what was sent as the token.
  EXPECT_EQ(r.error().message, "invalid type: integer, expected a string at line 1 column 30");
}

TEST(BackendLogin, DebugFormsHideTheSecrets) {
  const std::string req = fmt::format("{}", request());
  EXPECT_EQ(req.find("pa\\\"ss"), std::string::npos) << req;
  EXPECT_NE(req.find("<redacted>"), std::string::npos);
  EXPECT_NE(req.find("ann"), std::string::npos);
  const std::string res = fmt::format(
      "{}", LoginResult{LoginResult::LoggedIn{"dev-1", "tok-secret", RadioRef{"r1", ""}}});
  EXPECT_EQ(res.find("tok-secret"), std::string::npos) << res;
  EXPECT_NE(res.find("dev-1"), std::string::npos);
}

TEST(BackendLogin, DebugFormsOfBrokenUtf8) {
  // An incomplete sequence at the end of a text once took the escaping formatter past it.
  const LoginRequest req{"ann\xE8", "pw", "r\xC3", "pc\xE8", "linux\xF0\x9F", "2.0\xE8"};
  // Each cut sequence gives one U+FFFD however many of its bytes are there: \xF0\x9F is half of a
  // four-byte character and becomes a single mark.
  EXPECT_EQ(fmt::format("{}", req),
            "LoginRequest { username: \"ann\uFFFD\", password: <redacted>, radio: \"r\uFFFD\", "
            "device_name: \"pc\uFFFD\", os: \"linux\uFFFD\", app_version: \"2.0\uFFFD\" }");
  EXPECT_EQ(
      fmt::format("{}", LoginResult{LoginResult::LoggedIn{"d\xE8", "tok", RadioRef{"r\xE8", ""}}}),
      "LoggedIn { device_id: \"d\uFFFD\", token: <redacted>, radio: \"r\uFFFD\" }");
  EXPECT_EQ(fmt::format("{}", LoginResult{LoginResult::ChooseRadio{{RadioRef{"a\xE8", ""}}}}),
            "ChooseRadio { radios: [\"a\uFFFD\"] }");
}

}  // namespace
}  // namespace korvale::backend
