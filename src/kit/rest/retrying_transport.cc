/*
 * Repeats a GET or HEAD through the wrapped transport while its result looks temporary. RoundTrip
 * sends a copy of the request, RetryReason judges the result, and the pause comes from
 * ParseRetryAfter or else from a doubling backoff. One start time bounds the sends and pauses
 * together. Once no retry is due, the last result goes back as it came. Clock, sleep and
 * randomness are called through RetryPolicy, whose empty functions the constructor fills in.
 */
#include "kit/rest/retrying_transport.h"

#include <algorithm>
#include <array>
#include <random>
#include <thread>
#include <utility>

#include "base/civil_date.h"
#include "base/strings.h"
#include "kit/trace/printer.h"
#include "platform/environment.h"

namespace stowbay::kit::rest {
namespace {

using std::chrono::milliseconds;

constexpr uint64_t kMostRetries = 10;

bool IsIdempotent(const std::string& method) { return method == "GET" || method == "HEAD"; }

bool IsBusyStatus(int status) { return status == 429 || status == 502 || status == 503 || status == 504; }

// A Retry-After of more seconds counts as this many (the pause is capped far
// below it), so that the milliseconds cannot overflow.
constexpr uint64_t kLongestHintSeconds = 24 * 3600;

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") as seconds since 1970.
std::optional<int64_t> ParseHTTPDate(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "Www, DD Mmm YYYY HH:MM:SS GMT"
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  // The length and separator checks above keep these fixed offsets inside the text. The weekday
  // name is not looked at.
  const auto day = base::ParseDecimal(text.substr(5, 2));
  const auto year = base::ParseDecimal(text.substr(12, 4));
  const auto hour = base::ParseDecimal(text.substr(17, 2));
  const auto minute = base::ParseDecimal(text.substr(20, 2));
  const auto second = base::ParseDecimal(text.substr(23, 2));
  const auto month = std::find(kMonths.begin(), kMonths.end(), text.substr(8, 3));
  // Second 60 is let through for a leap second; it counts as the first second of the next minute.
  if (!day || !year || !hour || !minute || !second || month == kMonths.end() || *day < 1 || *day > 31 ||
      *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  // For the date above, 6 November 1994 is day 9075 and 08:49:37 is 31777 s, so the result is 9075
  // * 86400 + 31777 = 784111777.
  const int64_t days = base::DaysFromCivil(static_cast<int64_t>(*year), month - kMonths.begin() + 1,
                                           static_cast<int64_t>(*day));
  return days * 86400 + static_cast<int64_t>(*hour * 3600 + *minute * 60 + *second);
}

// Cuts to tenths instead of rounding: 1550 ms becomes "1.5s".
std::string SecondsText(milliseconds pause) {
  return std::to_string(pause.count() / 1000) + "." + std::to_string(pause.count() % 1000 / 100) + "s";
}

// Why `result` may be worth sending again, or empty when it is not.
std::string RetryReason(const Result& result) {
  // A response whose body was streamed is final even with a busy status.
  if (result.response && IsBusyStatus(result.response->status_code) && !result.response->body_streamed) {
    return "status " + std::to_string(result.response->status_code);
  }
  // A transport error alone is not enough: without no_answer, as for a certificate problem, the
  // error is final.
  if (!result.response && result.error && result.error->kind == Error::Kind::kTransport && result.error->no_answer) {
    return "no answer";
  }
  return "";
}

}  // namespace

RetryPolicy RetryPolicyFromEnvironment() {
  RetryPolicy policy;
  const std::string text = platform::GetEnv("SB_HTTP_RETRIES");
  // A count above the maximum is ignored, not clamped: "11" leaves the default of 3, while "0"
  // turns retries off.
  if (const auto count = base::ParseDecimal(text); count && *count <= kMostRetries) {
    policy.retries = static_cast<int>(*count);
  }
  return policy;
}

std::optional<milliseconds> ParseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now) {
  value = base::Trim(value);
  if (const auto seconds = base::ParseDecimal(value)) {
    return milliseconds(static_cast<int64_t>(std::min(*seconds, kLongestHintSeconds)) * 1000);
  }
  const std::optional<int64_t> date = ParseHTTPDate(value);
  if (!date) return std::nullopt;
  // The hint is a point in time, so the pause is its distance from `now`: a date 3 s ahead gives
  // 3000 ms.
  const int64_t now_ms = std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count();
  return milliseconds(std::max<int64_t>(0, *date * 1000 - now_ms));
}

RetryingTransport::RetryingTransport(std::shared_ptr<Transport> rt, RetryPolicy policy)
    : rt_(std::move(rt)), policy_(std::move(policy)) {
  // RoundTrip calls these three functions without checking them, so none may stay empty.
  if (!policy_.sleep) policy_.sleep = [](milliseconds pause) { std::this_thread::sleep_for(pause); };
  if (!policy_.now) policy_.now = [] { return std::chrono::system_clock::now(); };
  if (!policy_.random) {
    policy_.random = [] {
      // One generator per thread, so that concurrent requests share no generator state.
      thread_local std::mt19937_64 generator{std::random_device{}()};
      return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
    };
  }
}

Result RetryingTransport::RoundTrip(HTTPRequest& request) {
  // Here the wrapped transport gets the caller's own request; the loop below hands it copies, so
  // each attempt starts from the same request.
  if (policy_.retries <= 0 || !IsIdempotent(request.method)) return rt_->RoundTrip(request);
  const auto start = policy_.now();
  const milliseconds limit = request.timeout;
  milliseconds pause_without_hint = policy_.first_pause;
  for (int attempt = 0;; ++attempt) {
    HTTPRequest sent = request;
    const milliseconds spent = std::chrono::duration_cast<milliseconds>(policy_.now() - start);
    // A limit of 0 means none, so a used-up limit must become 1 ms and not 0.
    if (limit.count() > 0) sent.timeout = std::max(milliseconds(1), limit - spent);
    Result result = rt_->RoundTrip(sent);
    const std::string reason = RetryReason(result);
    // `attempt` counts from 0, so 3 retries allow 4 sends.
    if (reason.empty() || attempt >= policy_.retries) return result;

    milliseconds pause{0};
    std::optional<milliseconds> asked;
    if (result.response) asked = ParseRetryAfter(result.response->header.Get("Retry-After"), policy_.now());
    if (asked) {
      pause = std::min(*asked, policy_.longest_pause);
    } else {
      // With a random number of 0.5, the 1000 ms base gives a pause of 500 ms. The base doubles
      // only on this path; a Retry-After leaves it as it is.
      pause = milliseconds(static_cast<int64_t>(static_cast<double>(pause_without_hint.count()) * policy_.random()));
      pause_without_hint *= 2;
    }
    const milliseconds after_pause = std::chrono::duration_cast<milliseconds>(policy_.now() - start) + pause;
    // If the pause would use up the limit, waiting is pointless: with 10 s allowed and 30 s asked
    // for, the busy answer is returned at once.
    if (limit.count() > 0 && after_pause >= limit) return result;
    kit::trace::Logger().Printf("Retrying %v %v in %v after %v (retry %v of %v)", request.method, request.url,
                                SecondsText(pause), reason, attempt + 1, policy_.retries);
    policy_.sleep(pause);
  }
}

std::shared_ptr<Transport> NewRetryingTransport(std::shared_ptr<Transport> rt) {
  return std::make_shared<RetryingTransport>(std::move(rt), RetryPolicyFromEnvironment());
}

}  // namespace stowbay::kit::rest
