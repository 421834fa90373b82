/*
 * Tests the retry loop and the Retry-After parser without a network or real waiting.
 * ScriptedTransport stands in for the wrapped transport and hands out prepared results. The
 * policy's sleep function only moves a local clock forward, and its now function reads that clock,
 * so pauses and remaining time limits come out exact. Send runs one request in this setup and
 * gathers what the table of cases compares; the time limit test builds the same setup by hand.
 */
#include "kit/rest/retrying_transport.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace stowbay::kit::rest {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Answers from a script, one per request, and remembers each request's time
// limit.
class ScriptedTransport : public Transport {
 public:
  // The script needs at least one answer, since RoundTrip reads the front without a check.
  explicit ScriptedTransport(std::deque<Result> answers) : answers_(std::move(answers)) {}
  Result RoundTrip(HTTPRequest& request) override {
    limits.push_back(request.timeout);
    Result next = answers_.front();
    // The last answer stays in place and is repeated, so a script of a single 503 describes a
    // service that stays busy.
    if (answers_.size() > 1) answers_.pop_front();
    return next;
  }
  std::vector<milliseconds> limits;

 private:
  std::deque<Result> answers_;
};

// Without `retry_after` the header is left out, which sends the retry loop to its own backoff.
Result Status(int code, std::string retry_after = "") {
  Result result;
  result.response = HTTPResponse{};
  result.response->status_code = code;
  if (!retry_after.empty()) result.response->header.Set("Retry-After", std::move(retry_after));
  return result;
}

Result NoAnswer() {
  Result result;
  result.error = Error{Error::Kind::kTransport, "Connection refused"};
  // This flag is what makes the error worth a retry; Broken leaves it unset to get a final one.
  result.error->no_answer = true;
  return result;
}

Result Broken() {
  Result result;
  result.error = Error{Error::Kind::kTransport, "SSL certificate problem"};
  return result;
}

const auto kEpoch = std::chrono::system_clock::time_point(seconds(784111777));  // Sun, 06 Nov 1994 08:49:37 GMT

struct Outcome {
  int final_status = 0;  // 0: an error
  int requests = 0;
  std::vector<milliseconds> pauses;
};

// The default limit of 0 means no time limit, so those cases depend on the retry count alone.
Outcome Send(std::string method, std::deque<Result> answers, int retries = 3, milliseconds limit = milliseconds(0)) {
  auto inner = std::make_shared<ScriptedTransport>(std::move(answers));
  Outcome run;
  auto clock = kEpoch;
  RetryPolicy policy;
  policy.retries = retries;
  // The lambdas hold references to `run` and `clock`, which is sound because the transport is used
  // only inside this function.
  policy.sleep = [&](milliseconds pause) {
    run.pauses.push_back(pause);
    clock += pause;
  };
  policy.now = [&] { return clock; };
  // A fixed 0.5 halves every backoff base: 1000, 2000 and 4000 ms become pauses of 500, 1000 and
  // 2000 ms.
  policy.random = [] { return 0.5; };
  RetryingTransport transport(inner, policy);
  HTTPRequest request;
  request.method = std::move(method);
  request.url = "https://registry.example/api/v1/images";
  request.timeout = limit;
  const Result result = transport.RoundTrip(request);
  run.final_status = result.response ? result.response->status_code : 0;
  // The inner transport records one limit per call, so the length of the list is the number of
  // requests.
  run.requests = static_cast<int>(inner->limits.size());
  return run;
}

TEST(RetryingTransport, RetriesIdempotentRequestsOfABusyService) {
  // The dated case is 3 s after kEpoch, hence its 3 s pause. In the last case a 30 s hint does not
  // fit into the 10 s limit, so the 503 comes back after one request and no pause.
  const struct {
    const char* name;
    std::string method;
    std::deque<Result> answers;
    int retries;
    milliseconds limit;
    int want_status;
    int want_requests;
    std::vector<milliseconds> want_pauses;
  } cases[] = {
      {"503, 503, then 200 with jittered doubling pauses", "GET", {Status(503), Status(503), Status(200)}, 3,
       milliseconds(0), 200, 3, {milliseconds(500), milliseconds(1000)}},
      {"429 with Retry-After seconds", "GET", {Status(429, "2"), Status(200)}, 3, milliseconds(0), 200, 2,
       {seconds(2)}},
      {"Retry-After as an HTTP date", "HEAD", {Status(503, "Sun, 06 Nov 1994 08:49:40 GMT"), Status(204)}, 3,
       milliseconds(0), 204, 2, {seconds(3)}},
      {"Retry-After is capped at a minute", "GET", {Status(503, "3600"), Status(200)}, 3, milliseconds(0), 200, 2,
       {seconds(60)}},
      {"502 and 504 and a refused connection", "GET", {Status(502), Status(504), NoAnswer(), Status(200)}, 3,
       milliseconds(0), 200, 4, {milliseconds(500), milliseconds(1000), milliseconds(2000)}},
      {"at most three retries", "GET", {Status(503)}, 3, milliseconds(0), 503, 4,
       {milliseconds(500), milliseconds(1000), milliseconds(2000)}},
      {"no retries when turned off", "GET", {Status(503), Status(200)}, 0, milliseconds(0), 503, 1, {}},
      {"DELETE is never repeated", "DELETE", {Status(503), Status(200)}, 3, milliseconds(0), 503, 1, {}},
      {"POST is never repeated", "POST", {NoAnswer(), Status(200)}, 3, milliseconds(0), 0, 1, {}},
      {"other statuses are final", "GET", {Status(500), Status(200)}, 3, milliseconds(0), 500, 1, {}},
      {"404 is final", "GET", {Status(404), Status(200)}, 3, milliseconds(0), 404, 1, {}},
      {"a failure after an answer began is final", "GET", {Broken(), Status(200)}, 3, milliseconds(0), 0, 1, {}},
      {"no pause beyond the time limit", "GET", {Status(503, "30"), Status(200)}, 3, seconds(10), 503, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Send(c.method, c.answers, c.retries, c.limit);
    EXPECT_EQ(run.final_status, c.want_status);
    EXPECT_EQ(run.requests, c.want_requests);
    EXPECT_EQ(run.pauses, c.want_pauses);
  }
}

// The scripted answers take no time on the clock, so only the pauses use up the limit: 10 s, then
// 10 - 2 = 8 s, then 8 - 3 = 5 s. `random` can stay unset because both busy answers carry a hint.
TEST(RetryingTransport, EveryAttemptGetsWhatIsLeftOfTheOneTimeLimit) {
  auto inner = std::make_shared<ScriptedTransport>(std::deque<Result>{Status(503, "2"), Status(503, "3"), Status(200)});
  auto clock = kEpoch;
  RetryPolicy policy;
  policy.sleep = [&](milliseconds pause) { clock += pause; };
  policy.now = [&] { return clock; };
  RetryingTransport transport(inner, policy);
  HTTPRequest request;
  request.timeout = seconds(10);
  EXPECT_EQ(transport.RoundTrip(request).response->status_code, 200);
  EXPECT_EQ(inner->limits, (std::vector<milliseconds>{seconds(10), seconds(8), seconds(5)}));
}

TEST(ParseRetryAfter, SecondsAndDates) {
  EXPECT_EQ(ParseRetryAfter("0", kEpoch), milliseconds(0));
  EXPECT_EQ(ParseRetryAfter(" 120 ", kEpoch), seconds(120));
  EXPECT_EQ(ParseRetryAfter("Sun, 06 Nov 1994 08:50:37 GMT", kEpoch), seconds(60));
  EXPECT_EQ(ParseRetryAfter("Sun, 06 Nov 1994 08:49:00 GMT", kEpoch), milliseconds(0));  // in the past
  // With `now` at the start of 1970 the pause equals the parsed date itself, so this and the leap
  // day below check the calendar arithmetic directly.
  EXPECT_EQ(ParseRetryAfter("Thu, 01 Jan 1970 00:00:10 GMT", std::chrono::system_clock::time_point()), seconds(10));
  EXPECT_EQ(ParseRetryAfter("Tue, 29 Feb 2000 00:00:00 GMT", std::chrono::system_clock::time_point()),
            seconds(951782400));
  // The "UTC" text has the right length and separators and fails only on its ending; the two after
  // it fail on the month name and the day range.
  for (const char* bad : {"", "-1", "1.5", "soon", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 06 Foo 1994 08:49:37 GMT",
                          "Sun, 32 Nov 1994 08:49:37 GMT"}) {
    EXPECT_FALSE(ParseRetryAfter(bad, kEpoch)) << bad;
  }
}

}  // namespace
}  // namespace stowbay::kit::rest
