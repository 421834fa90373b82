/*
 * Checks how token answers and error bodies are decoded by going through the public decoders of
 * the IAM and UAA clients, not through the member-reading functions themselves. Each table row is
 * a raw JSON body with the fields or the error text it must give. Successful rows compare decoded
 * fields, failing rows compare the exact message, so rewording a decoder error breaks these tests.
 */
#include "kit/authentication/json_fields.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/authentication/iam_client.h"
#include "kit/authentication/uaa_client.h"

namespace stowbay::kit::authentication {
namespace {

TEST(TokenAnswer, MembersAreReadAsGoReadsThem) {
  struct Case {
    const char* name;
    const char* body;
    const char* access_token;
    std::int64_t expiration;
  };
  // A member missing from the body leaves its field at the default, so rows without an expiration
  // expect 0. In the Kelvin row the bytes E2 84 AA are U+212A, and the literal is split after them
  // because the e of "en" is a hex digit that would otherwise be read as part of the \xAA escape.
  const Case cases[] = {
      {"exact keys", R"({"access_token":"a","expiration":5})", "a", 5},
      {"letter case aside", R"({"ACCESS_TOKEN":"a","Expiration":5})", "a", 5},
      {"a repeated key: the later wins", R"({"access_token":"a","access_token":"b"})", "b", 0},
      {"two spellings: the later wins", R"({"access_token":"a","Access_Token":"b","expiration":1,"EXPIRATION":2})",
       "b", 2},
      {"the exact spelling does not win by itself", R"({"Access_Token":"b","access_token":"a"})", "a", 0},
      {"null leaves the earlier value", R"({"access_token":"a","ACCESS_TOKEN":null})", "a", 0},
      {"the Kelvin sign folds to k", "{\"access_to\xE2\x84\xAA" "en\":\"k\"}", "k", 0},
      {"other keys are ignored", R"({"access_tokens":"x","access":"y","nested":{"access_token":"z"}})", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto token = iam::DecodeToken(c.body);
    ASSERT_TRUE(token.has_value()) << token.error().message;
    EXPECT_EQ(token->AccessToken, c.access_token);
    EXPECT_EQ(token->Expiry, c.expiration);
  }
}

TEST(TokenAnswer, WrongKindsAndShapesFail) {
  struct Case {
    const char* body;
    const char* error;
  };
  // The second row fails although its later access_token is a string: a wrong kind is an error at
  // the member where it occurs, and a later good member does not repair it. An empty expected text
  // marks malformed JSON, where only the failure is checked.
  const Case cases[] = {
      {R"({"access_token":1})", "json: cannot read number into the text member \"access_token\""},
      {R"({"access_token":1,"access_token":"a"})", "json: cannot read number into the text member \"access_token\""},
      {R"({"Expiration":1.5})", "json: cannot read 1.5 into the whole-number member \"expiration\""},
      {R"(["access_token"])", "json: cannot read array into the token answer"},
      {R"({"access_token":)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto token = iam::DecodeToken(c.body);
    ASSERT_FALSE(token.has_value());
    if (*c.error != '\0') {
      EXPECT_EQ(token.error().message, c.error);
    }
  }
}

TEST(TokenAnswer, ErrorBodiesFollowTheSameRules) {
  auto iam_error = iam::DecodeAPIError(
      R"({"errorcode":"BXNIM0415E","ErrorMessage":"first","errorMessage":"second",)"
      R"("requirements":{"code":"c1"},"Requirements":{"error":"e2"}})");
  ASSERT_TRUE(iam_error.has_value()) << iam_error.error().message;
  EXPECT_EQ(iam_error->ErrorCode, "BXNIM0415E");
  EXPECT_EQ(iam_error->ErrorMessage, "second");
  // A record given twice is read into what the earlier left.
  EXPECT_EQ(iam_error->Requirements.ErrorCode, "c1");
  EXPECT_EQ(iam_error->Requirements.ErrorMessage, "e2");

  // Both keys differ in letter case from the names the UAA decoder asks for, "error" and
  // "error_description".
  auto uaa_error = uaa::DecodeAPIError(R"({"Error":"invalid_grant","ERROR_DESCRIPTION":"expired"})");
  ASSERT_TRUE(uaa_error.has_value()) << uaa_error.error().message;
  EXPECT_EQ(uaa_error->ErrorCode, "invalid_grant");
  EXPECT_EQ(uaa_error->Description, "expired");
}

}  // namespace
}  // namespace stowbay::kit::authentication
