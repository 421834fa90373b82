#pragma once

// A transport that sends an idempotent request (GET or HEAD) again when a
// busy or briefly unreachable service answers it: a status 429, 502, 503 or
// 504, or a connection refused, reset or closed before any byte of an
// answer. It waits as the answer's Retry-After says (seconds or an HTTP date,
// at most 60 s), or else 1 s, 2 s, 4 s, ... with full jitter, all within the
// request's one time limit. Other methods are sent once.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "kit/rest/http.h"

namespace stowbay::kit::rest {

struct RetryPolicy {
  // How many times a request may be sent again; 0 turns retries off.
  int retries = 3;
  // The pause before the first retry without a Retry-After; it doubles for
  // each further one, and a random share of it (full jitter) is taken.
  std::chrono::milliseconds first_pause{1000};
  // The longest pause a Retry-After may ask for.
  std::chrono::milliseconds longest_pause{60000};
  // Test seams: how to pause, what time it is, a random number in [0, 1).
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<double()> random;
};

// The policy with SB_HTTP_RETRIES (a whole number of retries, 0 to 10) in
// place of the default count when it is set.
RetryPolicy RetryPolicyFromEnvironment();

// The pause a Retry-After value asks for at `now`: whole seconds, or an HTTP
// date ("Sun, 06 Nov 1994 08:49:37 GMT"); a date in the past asks for none.
// None for anything else.
std::optional<std::chrono::milliseconds> ParseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

class RetryingTransport : public Transport {
 public:
  RetryingTransport(std::shared_ptr<Transport> rt, RetryPolicy policy);
  Result RoundTrip(HTTPRequest& request) override;

 private:
  std::shared_ptr<Transport> rt_;
  RetryPolicy policy_;
};

// Return a retrying transport around `rt` with the policy of the environment.
std::shared_ptr<Transport> NewRetryingTransport(std::shared_ptr<Transport> rt);

}  // namespace stowbay::kit::rest
