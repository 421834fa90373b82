#pragma once

// A small JSON-over-HTTP client: describe a request with `Request`, send it
// with `Client::Do`. The client does not retry, does not refresh tokens and
// does not interpret service errors.

#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "kit/rest/http.h"
#include "kit/rest/url_escape.h"

namespace stowbay::kit::rest {

// One file of a multipart body.
struct File {
  // File name sent in the part header.
  std::string Name;
  // The data; read whole when the body is built. An std::ifstream is closed
  // once the body is complete.
  std::shared_ptr<std::istream> Content;
  // Content type of the part; empty means "application/octet-stream".
  std::string Type;
};

// The failure of a status outside 200-299 whose body the caller's error value
// did not take.
struct ErrorResponse {
  int StatusCode = 0;
  std::string Message;

  // "Error response from server. Status code: <code>; message: <body>".
  std::string Error() const;
};

// Return the `ErrorResponse` that `error` carries, if it is one.
std::optional<ErrorResponse> AsErrorResponse(const Error& error);

// Fills a caller's value from a decoded JSON document.
using JSONDecoder = std::function<base::Expected<void>(const nlohmann::json& document)>;

// Fills a caller's value from the text of a body, which it parses itself:
// for JSON rules of its own, such as members read in document order.
using TextDecoder = std::function<base::Expected<void>(std::string_view body)>;

// Return a decoder that converts the document into `value` with nlohmann's
// conversions; a member of the wrong type is an error.
template <typename T>
JSONDecoder DecodeInto(T& value) {
  return [&value](const nlohmann::json& document) -> base::Expected<void> {
    try {
      document.get_to(value);
      return {};
    } catch (const nlohmann::json::exception& e) {
      return base::MakeError(e.what());
    }
  };
}

// Where `Client::Do` puts a body: nowhere (the body is not read), into a
// value decoded from JSON, to a decoder of its text, or (a 2xx body only)
// piece by piece into a writer.
class ResponseSink {
 public:
  ResponseSink() = default;
  static ResponseSink JSON(JSONDecoder decoder);
  static ResponseSink Text(TextDecoder decoder);
  static ResponseSink Writer(BodyWriter writer);
  template <typename T>
  static ResponseSink Into(T& value) {
    return JSON(DecodeInto(value));
  }

  bool empty() const { return !decoder_ && !text_decoder_ && !writer_; }
  const JSONDecoder& decoder() const { return decoder_; }
  const TextDecoder& text_decoder() const { return text_decoder_; }
  const BodyWriter& writer() const { return writer_; }

 private:
  JSONDecoder decoder_;
  TextDecoder text_decoder_;
  BodyWriter writer_;
};

// Describes one request; every `Client::Do` builds a fresh HTTP request from
// it, so a caller may change a header and send it again. A body given as a
// stream is consumed by the first send.
class Request {
 public:
  explicit Request(std::string raw_url) : raw_url_(std::move(raw_url)) {}
  // A request to `base_url` followed by `path`. When the path refused a
  // value, the request cannot be built and so is never sent.
  Request(std::string_view base_url, const URLPath& path);

  // Set the HTTP method (none is sent as "GET").
  Request& Method(std::string method);
  // Accept a response body of at most `bytes` bytes, collected or streamed
  // (see `HTTPRequest::max_body_size`); a longer one fails the request.
  Request& MaxBodySize(size_t bytes);
  // Add `value` to header `name`.
  Request& Add(std::string_view name, std::string value);
  // Replace all values of header `name` by `value`.
  Request& Set(std::string_view name, std::string value);
  // Append `value` to query parameter `name`.
  Request& Query(const std::string& name, std::string value);
  // Append `value` to form field `name`.
  Request& Field(const std::string& name, std::string value);
  // Append `file` to form field `name`.
  Request& File(const std::string& name, rest::File file);

  // Set the body: a text or byte string is sent unchanged, a stream as read,
  // any other value is encoded as JSON (record key order kept).
  template <typename T>
  Request& Body(T&& value) {
    using V = std::decay_t<T>;
    if constexpr (std::is_convertible_v<T, std::string_view>) {
      body_ = std::string(std::string_view(value));
    } else if constexpr (std::is_same_v<V, std::vector<char>> || std::is_same_v<V, std::vector<unsigned char>>) {
      body_ = std::string(value.begin(), value.end());
    } else if constexpr (std::is_convertible_v<V, std::shared_ptr<std::istream>>) {
      body_ = std::shared_ptr<std::istream>(std::forward<T>(value));
    } else if constexpr (std::is_same_v<V, nlohmann::json>) {
      body_ = std::forward<T>(value);
    } else {
      body_ = nlohmann::ordered_json(std::forward<T>(value));
    }
    return *this;
  }

  // Turn the description into the request to send: query parameters merged
  // into the URL, files as multipart, form fields form-encoded, or the body.
  base::Expected<HTTPRequest> Build() const;

  const std::string& method() const { return method_; }
  const std::string& raw_url() const { return raw_url_; }
  const rest::Header& header() const { return header_; }
  size_t max_body_size() const { return max_body_size_; }
  // The value the path refused, if it refused one.
  const std::optional<std::string>& refused_value() const { return refused_value_; }

 private:
  using BodyValue = std::variant<std::monostate, std::string, std::shared_ptr<std::istream>,
                                 nlohmann::json, nlohmann::ordered_json>;

  std::string method_;
  std::string raw_url_;
  std::optional<std::string> refused_value_;
  rest::Header header_;
  std::map<std::string, std::vector<std::string>> query_params_;
  std::map<std::string, std::vector<std::string>> form_params_;
  std::map<std::string, std::vector<rest::File>> files_;
  BodyValue body_;
  size_t max_body_size_ = 0;
};

// A request with no method (sent as "GET").
Request NewRequest(std::string url);
Request GetRequest(std::string url);
Request PostRequest(std::string url);

// Form-encode `values`: names in ascending byte order, values in order, both
// escaped as in an HTML form ("a b&c" -> "a+b%26c").
std::string EncodeForm(const std::map<std::string, std::vector<std::string>>& values);

class Client {
 public:
  // How requests are sent; absent: the default transport, no time limit.
  std::shared_ptr<rest::HTTPClient> http_client;
  // Headers added to every request that does not already carry the name.
  rest::Header default_header;

  // Build and send `request`. A 2xx body goes to `success` (a JSON decoder
  // reads its first value); another status's body is decoded through
  // `error_value` (JSON or text) when that takes it whole (then no error is
  // answered), else the answer carries an `ErrorResponse` (kind kStatus).
  Result Do(const Request& request, const ResponseSink& success = {}, const ResponseSink& error_value = {}) const;
};

// A client with the default transport and no default headers.
Client NewClient();

}  // namespace stowbay::kit::rest
