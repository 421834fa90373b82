#pragma once

// The HTTP layer under the REST client: one request, one response, and the
// transport that turns the first into the second. Transports stack: the
// trace transport wraps the libcurl one, tests inject their own.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"

namespace stowbay::kit::rest {

// Header lines, name -> values, names kept in canonical form ("content-type"
// becomes "Content-Type"). Iteration is in ascending name order.
class Header {
 public:
  using Map = std::map<std::string, std::vector<std::string>>;

  // Return `name` with its first letter and every letter after "-" in upper
  // case and all other letters in lower case.
  static std::string CanonicalKey(std::string_view name);

  // Append `value` to the values of `name`.
  void Add(std::string_view name, std::string value);
  // Replace all values of `name` by `value`.
  void Set(std::string_view name, std::string value);
  // Remove `name` and its values.
  void Del(std::string_view name);
  bool Has(std::string_view name) const;
  // Return the first value of `name`, or "" when it has none.
  std::string Get(std::string_view name) const;
  // Return all values of `name` (empty when absent).
  std::vector<std::string> Values(std::string_view name) const;
  const Map& All() const { return values_; }
  bool Empty() const { return values_.empty(); }

 private:
  Map values_;
};

// Fail when a name or value of `header` holds a control character other
// than a horizontal tab: a line break would send the rest of the value as a
// header line of its own.
base::Expected<void> CheckHeaderValues(const Header& header);

// Reads the next piece of a streamed request body into `buffer` (at most
// `size` bytes) and returns how many bytes it wrote; 0 means the end.
using BodyReader = std::function<base::Expected<size_t>(char* buffer, size_t size)>;

// Receives one piece of a response body as it arrives. An error stops the
// transfer; the transport then answers that error.
using BodyWriter = std::function<base::Expected<void>(std::string_view chunk)>;

struct HTTPResponse;

// Decides, once the status line and headers of the final response are in,
// where its body goes: a writer receives the body as it arrives; an empty
// writer lets the transport collect it into `HTTPResponse::body`.
using ResponseRouter = std::function<BodyWriter(const HTTPResponse& head)>;

// The most bytes of a response body collected into memory when the request
// sets no limit of its own.
inline constexpr size_t kDefaultMaxBodySize = size_t{256} * 1024 * 1024;

// Append `chunk` to `body`, a body being collected that may hold `limit`
// bytes; false, with `body` unchanged, when the chunk does not fit. Once the
// body passes 1 MiB it gets room for the rest of its limit (at most 256 MiB
// at once) in one step, so that it is not copied again: a body read up to its
// limit holds about that much memory, not up to twice as much while being
// moved into a larger buffer.
bool AppendWithinLimit(std::string& body, std::string_view chunk, size_t limit);

// One request as it goes on the wire.
struct HTTPRequest {
  std::string method = "GET";
  // Absolute URL, sent as given.
  std::string url;
  Header header;
  // The body, when there is one. A `body_reader` takes precedence and is sent
  // with chunked transfer encoding while it is being read.
  std::optional<std::string> body;
  BodyReader body_reader;
  // Overall limit for the whole exchange, body included; zero means none.
  std::chrono::milliseconds timeout{0};
  // Optional: stream the response body instead of collecting it.
  ResponseRouter route_response_body;
  // The most response body bytes accepted, collected or streamed; past it the
  // transfer stops with an error of kind kTooLarge. Zero: a collected body
  // may take `kDefaultMaxBodySize`, a streamed one has no limit.
  size_t max_body_size = 0;
};

// One response. `body` holds the whole body unless the request routed it
// elsewhere (`body_streamed`).
struct HTTPResponse {
  int status_code = 0;
  // Status text as in Go's net/http, for example "200 OK".
  std::string status;
  // Protocol of the status line, for example "HTTP/1.1".
  std::string proto = "HTTP/1.1";
  Header header;
  std::string body;
  bool body_streamed = false;
};

// What went wrong with a request, at any stage.
struct Error {
  enum class Kind {
    kRequest,        // the request could not be built (URL, JSON body, file parts)
    kTransport,      // no usable response: connection, TLS, redirects, protocol
    kTimeout,        // the time limit ran out
    kStatus,         // a status outside 200-299 that the caller's error value did not take
    kRead,           // the response body could not be read
    kDecode,         // a 2xx body that did not decode into the success value
    kEmptyBody,      // a 2xx body that was empty although a success value was given
    kWrite,          // the success writer refused the body
    kTooLarge,       // the response body exceeded the request's size limit
  };
  Error() = default;
  Error(Kind error_kind, std::string text, int status = 0, std::string response_body = {})
      : kind(error_kind), message(std::move(text)), status_code(status), body(std::move(response_body)) {}

  Kind kind = Kind::kTransport;
  std::string message;
  // For kStatus: the response's status and body (the `ErrorResponse`).
  int status_code = 0;
  std::string body;
  // kTransport: no byte of an answer arrived (the connection was refused,
  // reset or closed first), so the server cannot have sent a response.
  bool no_answer = false;

  bool IsTimeout() const { return kind == Kind::kTimeout; }
};

// A response and/or an error. A transport answers exactly one of the two;
// `Client::Do` may answer both (a response whose body it could not use).
struct Result {
  std::optional<HTTPResponse> response;
  std::optional<Error> error;

  bool ok() const { return !error.has_value(); }
};

// Sends requests. Implementations must be usable from several threads at
// once (each call is independent).
class Transport {
 public:
  virtual ~Transport() = default;
  // Send `request` and answer its response or a transport error. The request
  // may be consumed (a streamed body is read).
  virtual Result RoundTrip(HTTPRequest& request) = 0;
};

// How requests of one client are sent: the transport and the time limit of
// each request (zero: none).
struct HTTPClient {
  std::shared_ptr<Transport> transport;
  std::chrono::milliseconds timeout{0};
};

}  // namespace stowbay::kit::rest
