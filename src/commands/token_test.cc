/*
 * Checks how a token's identifier is read from its claims, with the exact error text for each way
 * that can fail, and how an expiry time is worded in the token list.
 */
#include "commands/token.h"

#include <gtest/gtest.h>

namespace stowbay::commands {
namespace {

// The "empty claims" case shows that empty parts still count towards the three: it gets past the
// split and fails only at the JSON step. The byte positions in the base64 errors count from the
// start of the middle part, not of the whole token.
TEST(DeriveTokID, ReadsTheJtiClaimOfTheMiddlePart) {
  struct Case {
    std::string name;
    std::string token;
    std::string want;  // the identifier, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"claims with jti", "h.eyJqdGkiOiJhYmMtMTIzIiwiaXNzIjoieCJ9.sig", "abc-123", true},
      {"URL alphabet", "h.eyJqdGkiOiJhfj8-In0.sig", "a~?>", true},
      {"no jti", "h.eyJpc3MiOiJ4In0.sig", "", true},
      {"signature not checked", "h.eyJqdGkiOiJhYmMtMTIzIiwiaXNzIjoieCJ9.", "abc-123", true},
      {"empty claims", "..", "Could not unmarshal the JWT claims. error: unexpected end of JSON input", false},
      {"two parts", "h.eyJpc3MiOiJ4In0", "JWT did not have 3 sections", false},
      {"four parts", "h.eyJpc3MiOiJ4In0.s.t", "JWT did not have 3 sections", false},
      {"no dot", "token", "JWT did not have 3 sections", false},
      {"padding", "h.eyJpc3MiOiJ4In0=.sig",
       "Could not decode the JWT claims, error: illegal base64 data at input byte 15", false},
      {"standard alphabet", "h.eyJqdGkiOiJhfj8+In0.sig",
       "Could not decode the JWT claims, error: illegal base64 data at input byte 15", false},
      {"not JSON", "h.bm90IGpzb24.sig",
       "Could not unmarshal the JWT claims. error: invalid character 'o' at offset 1 of JSON input", false},
      {"not an object", "h.WzFd.sig",
       "Could not unmarshal the JWT claims. error: json: cannot unmarshal array into Go value of type "
       "types.TokenClaims",
       false},
      {"jti not a text", "h.eyJqdGkiOjV9.sig",
       "Could not unmarshal the JWT claims. error: json: cannot unmarshal number into Go struct field "
       "TokenClaims.jti of type string",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = deriveTokID(c.token);
    if (c.ok) {
      // ASSERT rather than EXPECT, since the next line dereferences the result; the error text is
      // evaluated only when the assertion fails.
      ASSERT_TRUE(id) << id.error().message;
      EXPECT_EQ(*id, c.want);
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().message, c.want);
    }
  }
}

TEST(ExpiryText, ShowsZeroForTokensThatDoNotExpire) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  EXPECT_EQ(expiryText(0, now), "0");
  EXPECT_EQ(expiryText(-5, now), "0");
  // 36 hours lie between one and two days, which reads "1 day" without rounding up; likewise 90
  // seconds below read "1 minute".
  EXPECT_EQ(expiryText(1'700'000'000 + 36 * 3600, now), "1 day from now");
  EXPECT_EQ(expiryText(1'700'000'000 - 90, now), "1 minute ago");
}

}  // namespace
}  // namespace stowbay::commands
