/*
 * Feeds short streams to the renderer through string streams and compares the exact characters
 * that come out, cursor sequences included. One sample stream is rendered both with and without a
 * terminal, so the two expected texts show how the modes differ. The other tests cover how a
 * stream ends early, the text filter and the formatting of sizes.
 */
#include "buildfront/json_messages.h"

#include <gtest/gtest.h>

#include <sstream>

namespace stowbay::buildfront {
namespace {

// Covers the kinds of message the renderer tells apart: plain text, a status with an id but no
// progress, progress with and without sizes, and "aux". "aaa" is updated after "bbb" was added, so
// the cursor has to move up by more than one row.
constexpr char kPull[] =
    R"({"stream":"Step 1/2 : FROM alpine\n"})" "\n"
    R"({"status":"Pulling from library/alpine","id":"3"})" "\n"
    R"({"status":"Pulling fs layer","progressDetail":{},"id":"aaa"})" "\n"
    R"({"status":"Pulling fs layer","progressDetail":{},"id":"bbb"})" "\n"
    R"({"status":"Downloading","progressDetail":{"current":500,"total":1000},"progress":"50%","id":"aaa"})" "\n"
    R"({"status":"Pull complete","progressDetail":{},"id":"bbb"})" "\n"
    R"({"aux":{"ID":"sha256:abc"}})" "\n"
    R"({"stream":"Successfully built abc\n"})" "\n";

// Only the "Downloading" line is missing from the output. The other progress messages have an
// empty "progressDetail", yield no size text and print as plain lines.
TEST(DisplayJSONMessagesStream, PlainOutputLeavesProgressUpdatesOut) {
  std::istringstream in(kPull);
  std::ostringstream out;
  std::string aux;
  DisplayResult result = DisplayJSONMessagesStream(in, out, false, [&aux](const nlohmann::json& value) {
    aux = value.dump();
  });
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(out.str(),
            "Step 1/2 : FROM alpine\n"
            "3: Pulling from library/alpine\n"
            "aaa: Pulling fs layer\n"
            "bbb: Pulling fs layer\n"
            "bbb: Pull complete\n"
            "Successfully built abc\n");
  EXPECT_EQ(aux, R"({"ID":"sha256:abc"})");
}

TEST(DisplayJSONMessagesStream, TerminalOutputRedrawsEachLayerInPlace) {
  std::istringstream in(kPull);
  std::ostringstream out;
  // No `aux` callback is given here, so the "aux" message is dropped without a trace in the
  // output.
  EXPECT_TRUE(DisplayJSONMessagesStream(in, out, true).ok());
  // 500 of 1000 fills 25 of the 50 cells. The size is padded to eight characters, and the
  // message's own "50%" text gives way to the computed bar.
  const std::string bar = "[=========================>                        ]     500B/1kB";
  EXPECT_EQ(out.str(),
            "Step 1/2 : FROM alpine\n"
            "3: Pulling from library/alpine\n"
            // New ids get a line of their own; updates move up to it and back.
            "\n\x1b[1A\x1b[2K\raaa: Pulling fs layer \r\x1b[1B"
            "\n\x1b[1A\x1b[2K\rbbb: Pulling fs layer \r\x1b[1B"
            "\x1b[2A\x1b[2K\raaa: Downloading " + bar + "\r\x1b[2B"
            "\x1b[1A\x1b[2K\rbbb: Pull complete \r\x1b[1B"
            "Successfully built abc\n");
}

// The first case has a message after the error, which must not be printed. The second has no code,
// which reads as 0, and the last ends without a line feed.
TEST(DisplayJSONMessagesStream, StopsAtTheFirstError) {
  struct Case {
    std::string stream;
    int code;
    std::string message;
    std::string printed;
  };
  const Case cases[] = {
      {"{\"stream\":\"Step 1/1\\n\"}\n{\"errorDetail\":{\"code\":2,\"message\":\"bad\"},\"error\":\"bad\"}\n"
       "{\"stream\":\"never\\n\"}\n",
       2, "bad", "Step 1/1\n"},
      {"{\"errorDetail\":{\"message\":\"line\\nbreak \\\"quoted\\\"\"}}\n", 0, "line\nbreak \"quoted\"", ""},
      // The old single "error" member counts as well.
      {"{\"error\":\"old style\"}", 0, "old style", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    std::istringstream in(c.stream);
    std::ostringstream out;
    DisplayResult result = DisplayJSONMessagesStream(in, out, false);
    // Must be an ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->Code, c.code);
    EXPECT_EQ(result.error->Message, c.message);
    EXPECT_EQ(out.str(), c.printed);
  }
}

// A line that does not parse is reported in `failure`, apart from errors the engine sent, and text
// printed before it stays.
TEST(DisplayJSONMessagesStream, AnUnreadableStreamIsAFailure) {
  std::istringstream in("{\"stream\":\"ok\\n\"}\nnot json\n");
  std::ostringstream out;
  DisplayResult result = DisplayJSONMessagesStream(in, out, false);
  EXPECT_FALSE(result.error);
  EXPECT_FALSE(result.failure.empty());
  EXPECT_EQ(out.str(), "ok\n");
}

// Stream, status and id each hold a control character, so a text that skipped the filter would
// show up in the comparison.
TEST(DisplayJSONMessagesStream, PassesTheEnginesTextsThroughTheFilter) {
  std::istringstream in(R"({"stream":"a\u001b[2Jb\n"})" "\n" R"({"status":"s\u0007","id":"i\u001b"})" "\n");
  std::ostringstream out;
  auto filter = [](std::string_view text) {
    std::string kept;
    for (char c : text) kept += (c == '\x1b' || c == '\x07') ? '?' : c;
    return kept;
  };
  EXPECT_TRUE(DisplayJSONMessagesStream(in, out, false, nullptr, filter).ok());
  EXPECT_EQ(out.str(), "a?[2Jb\ni?: s?\n");
}

// 1000 is the first value to move up a unit, and 1234567 shows rounding at the fourth digit.
TEST(HumanSize, UsesFourSignificantDigitsAndDecimalUnits) {
  const std::pair<double, const char*> cases[] = {
      {0, "0B"}, {512, "512B"}, {1000, "1kB"}, {2048, "2.048kB"}, {1234567, "1.235MB"}, {2.5e9, "2.5GB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(HumanSize(bytes), want) << bytes;
}

}  // namespace
}  // namespace stowbay::buildfront
