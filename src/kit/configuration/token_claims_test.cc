#include <gtest/gtest.h>

#include "kit/configuration/core_config.h"
#include "kit/configuration/models.h"
#include "kit/configuration/test_support.h"

namespace stowbay::kit::configuration {
namespace {

// Base64 of `text` without padding, in the URL alphabet when `url`.
std::string Encode(const std::string& text, bool url = true) {
  const char* alphabet = url ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    uint32_t v = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8) | uint8_t(text[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  if (text.size() - i == 1) {
    uint32_t v = uint8_t(text[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (text.size() - i == 2) {
    uint32_t v = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
  }
  return out;
}

std::string Token(const std::string& claims, bool url = true) {
  return "Bearer " + Encode(R"({"alg":"none"})") + "." + Encode(claims, url) + ".sig";
}

TEST(TokenClaims, DecodesIAMClaims) {
  IAMTokenInfo info = NewIAMTokenInfo(Token(
      R"({"iam_id":"IBMid-1","email":"a@b.c","sub":"a@b.c","sub_type":"user",)"
      R"("account":{"bss":"acct","ims":"123","valid":true},"exp":1700000000,"name":"A B"})"));
  EXPECT_EQ(info.IAMID, "IBMid-1");
  EXPECT_EQ(info.UserEmail, "a@b.c");
  EXPECT_EQ(info.Accounts.AccountID, "acct");
  EXPECT_EQ(info.Accounts.IMSAccountID, "123");
  EXPECT_TRUE(info.Accounts.Valid);
  EXPECT_EQ(info.Expiry, 1700000000);
  EXPECT_EQ(info.Fullname, "A B");
}

TEST(TokenClaims, BadTokensGiveNoClaims) {
  struct Case {
    const char* name;
    std::string token;
  } cases[] = {
      {"no dots", "Bearer abc"},
      {"one dot", "Bearer a.b"},
      {"empty", ""},
      {"claims not base64", "Bearer a.!!!!.c"},
      {"length mod 4 is 1", "Bearer a.abcde.c"},
      {"claims not JSON", "Bearer a." + Encode("not json") + ".c"},
      {"claims not an object", Token("[1,2]")},
      {"exp not whole", Token(R"({"email":"a@b.c","exp":1.5})")},
      {"email not a string", Token(R"({"email":5})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IAMTokenInfo info = NewIAMTokenInfo(c.token);
    EXPECT_EQ(info.UserEmail, "");
    EXPECT_EQ(info.Expiry, 0);
    EXPECT_EQ(NewUAATokenInfo(c.token).Email, "");
  }
}

TEST(TokenClaims, BothBase64AlphabetsAreRead) {
  // "???" and ">>>" encode to "Pz8/" and "Pj4+" in the standard alphabet,
  // "Pz8_" and "Pj4-" in the URL alphabet.
  const std::string claims = R"({"email":"???>>>"})";
  const std::string email = std::string(3, '?') + ">>>";
  EXPECT_EQ(NewUAATokenInfo(Token(claims, true)).Email, email);
  EXPECT_EQ(NewUAATokenInfo(Token(claims, false)).Email, email);
}

TEST(TokenClaims, ContextAnswersFromClaims) {
  testing::TempDir dir;
  testing::WriteText(dir.Path("tw.json"),
                     R"({"IAMToken": ")" +
                         Token(R"({"email":"","sub":"x","sub_type":"ServiceId"})") + R"("})");
  testing::WriteText(dir.Path("cf.json"),
                     R"({"ConfigVersion": 3, "AccessToken": ")" +
                         Token(R"({"email":"cf@example.com","user_name":"u","user_id":"g"})") +
                         R"("})");
  auto config = NewCoreConfigFromPath(dir.Path("cf.json"), dir.Path("tw.json"), nullptr);
  EXPECT_EQ(config->UserDisplayText(), "x");
  EXPECT_TRUE(config->IsLoggedInWithServiceID());
  EXPECT_EQ(config->UserEmail(), "cf@example.com");
  EXPECT_EQ(config->CFConfig().Username(), "u");
  EXPECT_EQ(config->CFConfig().UserGUID(), "g");

  config->SetIAMToken("Bearer nodots");
  EXPECT_EQ(config->UserDisplayText(), "");
  EXPECT_FALSE(config->IsLoggedInWithServiceID());
  EXPECT_TRUE(config->IsLoggedIn());
}

}  // namespace
}  // namespace stowbay::kit::configuration
