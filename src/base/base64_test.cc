/*
 * Checks both directions of the base64 conversion. A table drives the decoder through alphabets,
 * padding and line breaks, comparing either the bytes or the exact error text with its offset. The
 * encoder is checked on each possible length of the last group, then against the decoder over
 * every byte value.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace stowbay::base {
namespace {

TEST(DecodeBase64, FollowsAlphabetAndPadding) {
  struct Case {
    std::string text;
    Base64Alphabet alphabet;
    bool padded;
    std::string want;  // empty with `error` set: refused
    std::string error;
  };
  // The backslash in the expected "?\?>" keeps the literal from forming a trigraph. In "YQ==YQ=="
  // the padding is complete after byte 3, so the digit at byte 4 is the one refused.
  const Case cases[] = {
      {"", Base64Alphabet::URL, false, "", ""},
      {"YWJj", Base64Alphabet::URL, false, "abc", ""},
      {"YWI", Base64Alphabet::URL, false, "ab", ""},
      {"YQ", Base64Alphabet::URL, false, "a", ""},
      {"Pz8-", Base64Alphabet::URL, false, "?\?>", ""},
      {"Pz8+", Base64Alphabet::Standard, true, "?\?>", ""},
      {"Pz8-Pz8/", Base64Alphabet::Either, true, "?\?>?\??", ""},
      {"YW\nJj", Base64Alphabet::URL, false, "abc", ""},
      {"YQ==", Base64Alphabet::Standard, true, "a", ""},
      {"YWI=", Base64Alphabet::Standard, true, "ab", ""},
      // Padding where none belongs, or missing where it does.
      {"YQ==", Base64Alphabet::URL, false, "", "illegal base64 data at input byte 2"},
      {"YQ", Base64Alphabet::Standard, true, "", "illegal base64 data at input byte 2"},
      {"Y===", Base64Alphabet::Standard, true, "", "illegal base64 data at input byte 1"},
      {"YQ=x", Base64Alphabet::Standard, true, "", "illegal base64 data at input byte 3"},
      {"YQ==YQ==", Base64Alphabet::Standard, true, "", "illegal base64 data at input byte 4"},
      // The other alphabet's characters.
      {"Pz8+", Base64Alphabet::URL, false, "", "illegal base64 data at input byte 3"},
      {"Pz8-", Base64Alphabet::Standard, true, "", "illegal base64 data at input byte 3"},
      {"YW*j", Base64Alphabet::URL, false, "", "illegal base64 data at input byte 2"},
      // A lone last character holds less than a byte.
      {"YWJjZ", Base64Alphabet::URL, false, "", "illegal base64 data at input byte 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = DecodeBase64(c.text, c.alphabet, c.padded);
    // The error text decides which outcome is due, since an empty `want` is also the right result
    // for empty input.
    if (c.error.empty()) {
      // Stops the test here, because the next line may dereference only a result that holds a
      // value.
      ASSERT_TRUE(decoded) << decoded.error().message;
      EXPECT_EQ(*decoded, c.want);
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace stowbay::base

namespace stowbay::base {
namespace {

TEST(EncodeBase64, PadsAndRoundTrips) {
  EXPECT_EQ(EncodeBase64(""), "");
  EXPECT_EQ(EncodeBase64("f"), "Zg==");
  EXPECT_EQ(EncodeBase64("fo"), "Zm8=");
  EXPECT_EQ(EncodeBase64("foo"), "Zm9v");
  // The last two bytes have their high bit set: 0xff 0xfe becomes the values 63, 63 and 56, so
  // "//4=".
  EXPECT_EQ(EncodeBase64("user:p\xff\xfe"), "dXNlcjpw//4=");
  const std::string all = [] {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
  }();
  // The 256 bytes make 85 full groups and one byte over, so padding is covered as well. A failed
  // decoding falls back to the empty string and shows up as a mismatch.
  EXPECT_EQ(DecodeBase64(EncodeBase64(all), Base64Alphabet::Standard, true).value_or(""), all);
}

}  // namespace
}  // namespace stowbay::base
