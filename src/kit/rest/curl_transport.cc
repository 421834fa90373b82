#include "kit/rest/curl_transport.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include <curl/curl.h>

#include "base/strings.h"
#include "kit/rest/curl_library.h"
#include "kit/trace/sanitize.h"
#include "platform/environment.h"

namespace stowbay::kit::rest {
namespace {

// Don't reserve more than this up front from a Content-Length the server
// claims; larger bodies still grow as they arrive.
constexpr size_t kMaxReserve = 64 * 1024 * 1024;

// Owns one easy handle.
class CurlEasy {
 public:
  explicit CurlEasy(const CurlLibrary& curl) : curl_(curl), handle_(curl.easy_init()) {}
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;
  ~CurlEasy() {
    if (handle_ != nullptr) curl_.easy_cleanup(handle_);
  }
  CURL* get() const { return handle_; }

 private:
  const CurlLibrary& curl_;
  CURL* handle_;
};

// Owns a header list.
class CurlSlist {
 public:
  explicit CurlSlist(const CurlLibrary& curl) : curl_(curl) {}
  CurlSlist(const CurlSlist&) = delete;
  CurlSlist& operator=(const CurlSlist&) = delete;
  ~CurlSlist() { curl_.slist_free_all(list_); }

  bool Append(const std::string& line) {
    curl_slist* grown = curl_.slist_append(list_, line.c_str());
    if (grown == nullptr) return false;
    list_ = grown;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  const CurlLibrary& curl_;
  curl_slist* list_ = nullptr;
};

// State of one transfer shared with the callbacks.
struct Transfer {
  HTTPRequest* request = nullptr;
  HTTPResponse response;
  bool head_complete = false;  // the final head was handed to the router
  BodyWriter writer;
  std::optional<std::string> callback_error;
  // Body bytes received of the final response, and the most accepted.
  size_t body_bytes = 0;
  size_t body_limit = 0;
  bool too_large = false;
  // An allocation failed in a callback: thrown again once libcurl has
  // returned, since no exception may pass through its frames.
  bool out_of_memory = false;
};

// The text of a body that went past `limit` bytes.
std::string TooLargeText(size_t limit) {
  return "response body larger than " + std::to_string(limit) + " bytes";
}


// Header lines end in CR LF, and a folded one may begin with white space.
std::string Trim(std::string_view text) {
  return std::string(base::TrimRight(base::TrimLeft(text, " \t"), " \t\r\n"));
}

size_t ReadHeader(Transfer* transfer, char* data, size_t size, size_t count) {
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim 1xx answer):
    // only the last one counts.
    HTTPResponse& response = transfer->response;
    response.header = Header();
    // libcurl skips the bodies of redirects it follows; should one slip
    // through, it must not end up in front of the final body.
    if (!response.body_streamed) response.body.clear();
    transfer->body_bytes = 0;
    std::string status_line = Trim(line);
    size_t space = status_line.find(' ');
    response.proto = status_line.substr(0, space);
    if (response.proto == "HTTP/1.1" || response.proto == "HTTP/1.0") {
      // keep as sent
    } else if (response.proto == "HTTP/2") {
      response.proto = "HTTP/2.0";
    }
    response.status = space == std::string::npos ? "" : Trim(status_line.substr(space + 1));
    response.status_code = std::atoi(response.status.c_str());
    return line.size();
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name = Trim(line.substr(0, colon));
    std::string value = Trim(line.substr(colon + 1));
    if (Header::CanonicalKey(name) == "Content-Length") {
      size_t length = std::strtoull(value.c_str(), nullptr, 10);
      transfer->response.body.reserve(std::min({length, kMaxReserve, transfer->body_limit}));
    }
    transfer->response.header.Add(name, std::move(value));
  }
  return line.size();
}

size_t ReadBody(Transfer* transfer, char* data, size_t size, size_t count) {
  const size_t length = size * count;
  if (!transfer->head_complete) {
    transfer->head_complete = true;
    if (transfer->request->route_response_body) {
      transfer->writer = transfer->request->route_response_body(transfer->response);
      transfer->response.body_streamed = static_cast<bool>(transfer->writer);
    }
    if (transfer->request->max_body_size == 0 && transfer->response.body_streamed) {
      transfer->body_limit = SIZE_MAX;
    }
  }
  if (length > transfer->body_limit - transfer->body_bytes) {
    transfer->too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  transfer->body_bytes += length;
  if (transfer->writer) {
    auto written = transfer->writer(std::string_view(data, length));
    if (!written) {
      transfer->callback_error = written.error().message;
      return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    return length;
  }
  (void)AppendWithinLimit(transfer->response.body, std::string_view(data, length), transfer->body_limit);
  return length;
}

size_t WriteRequestBody(Transfer* transfer, char* buffer, size_t size, size_t count) {
  auto read = transfer->request->body_reader(buffer, size * count);
  if (!read) {
    transfer->callback_error = read.error().message;
    return CURL_READFUNC_ABORT;
  }
  return *read;
}

// The callbacks libcurl calls: a failed allocation (in the response's
// decoder, say) ends the transfer instead of unwinding through libcurl.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  try {
    return ReadHeader(transfer, data, size, count);
  } catch (const std::bad_alloc&) {
    transfer->out_of_memory = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  try {
    return ReadBody(transfer, data, size, count);
  } catch (const std::bad_alloc&) {
    transfer->out_of_memory = true;
    return 0;
  }
}

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  try {
    return WriteRequestBody(transfer, buffer, size, count);
  } catch (const std::bad_alloc&) {
    transfer->out_of_memory = true;
    return CURL_READFUNC_ABORT;
  }
}

// Whether the transfer ended for want of memory: in a callback, in libcurl,
// or in OpenSSL under it, whose reason text libcurl passes on.
bool OutOfMemory(const Transfer& transfer, CURLcode code, std::string_view message) {
  return transfer.out_of_memory || code == CURLE_OUT_OF_MEMORY ||
         message.find(":malloc failure") != std::string_view::npos;
}

// "GET" -> "Get", as Go's client names the method in its errors.
std::string MethodWord(const std::string& method) {
  std::string word = method.empty() ? "GET" : method;
  for (size_t i = 1; i < word.size(); ++i) {
    word[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(word[i])));
  }
  return word;
}

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(CurlTransportOptions options) : options_(options) {}

  Result RoundTrip(HTTPRequest& request) override;

 private:
  CurlTransportOptions options_;
};

Result CurlTransport::RoundTrip(HTTPRequest& request) {
  // The error texts are shown to the user: no password in them.
  const std::string context = MethodWord(request.method) + " \"" + trace::MaskUserInformation(request.url) + "\": ";
  auto fail = [&](Error::Kind kind, const std::string& message) {
    Result result;
    result.error = Error{kind, context + message};
    return result;
  };

  // libcurl is loaded by the first request, not at start-up; without it
  // every request fails the same way.
  auto library = LoadCurlLibrary();
  if (!library) return fail(Error::Kind::kTransport, library.error().message);
  const CurlLibrary& lib = **library;

  CurlEasy easy(lib);
  if (easy.get() == nullptr) return fail(Error::Kind::kTransport, "cannot create a transfer");
  CURL* curl = easy.get();
  Transfer transfer;
  transfer.request = &request;
  transfer.body_limit = request.max_body_size > 0 ? request.max_body_size : kDefaultMaxBodySize;
  char error_buffer[CURL_ERROR_SIZE] = {};

  lib.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(curl, CURLOPT_MAXREDIRS, options_.max_redirects);
  lib.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  // Certificates are always verified. The trusted roots follow the variables
  // that OpenSSL and Go tools honour, so a private installation's CA works
  // the same for every program of the user.
  lib.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string ca_file = platform::GetEnv("SSL_CERT_FILE");
  const std::string ca_dir = platform::GetEnv("SSL_CERT_DIR");
  if (!ca_file.empty()) lib.easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  if (!ca_dir.empty()) lib.easy_setopt(curl, CURLOPT_CAPATH, ca_dir.c_str());

  // An empty proxy switches off the proxy variables of the environment.
  if (!options_.proxy_from_environment) lib.easy_setopt(curl, CURLOPT_PROXY, "");
  if (request.timeout.count() > 0) {
    lib.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  }
  if (options_.connect_timeout.count() > 0) {
    lib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout.count()));
  }
  if (options_.tcp_keepalive.count() > 0) {
    lib.easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    lib.easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options_.tcp_keepalive.count()));
    lib.easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options_.tcp_keepalive.count()));
  }

  // Method and body.
  const std::string method = request.method.empty() ? "GET" : request.method;
  const bool has_body = request.body_reader || request.body.has_value();
  if (method == "HEAD") {
    lib.easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.body_reader) {
    lib.easy_setopt(curl, CURLOPT_POST, 1L);
    lib.easy_setopt(curl, CURLOPT_READFUNCTION, OnRead);
    lib.easy_setopt(curl, CURLOPT_READDATA, &transfer);
    if (options_.upload_buffer_size > 0) {
      lib.easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, options_.upload_buffer_size);
    }
  } else if (request.body.has_value() || method == "POST") {
    const std::string& body = request.body ? *request.body : std::string();
    lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    lib.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
  } else {
    lib.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  if (method != "GET" && method != "HEAD" && method != "POST") {
    lib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET" && has_body) {
    lib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
  }

  // Headers exactly as the request holds them: libcurl's own Accept,
  // Content-Type and Expect defaults are switched off, an empty value is
  // still sent.
  if (auto checked = CheckHeaderValues(request.header); !checked) {
    return fail(Error::Kind::kRequest, checked.error().message);
  }
  CurlSlist headers(lib);
  for (const auto& [name, values] : request.header.All()) {
    for (const std::string& value : values) {
      if (!headers.Append(value.empty() ? name + ";" : name + ": " + value)) {
        return fail(Error::Kind::kTransport, "out of memory");
      }
    }
  }
  if (!request.header.Has("Accept")) headers.Append("Accept:");
  if (has_body && !request.header.Has("Content-Type")) headers.Append("Content-Type:");
  headers.Append("Expect:");
  lib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

  lib.easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  lib.easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  lib.easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = lib.easy_perform(curl);
  if (code != CURLE_OK) {
    // Out of memory is the same error wherever it happens.
    if (OutOfMemory(transfer, code, error_buffer)) throw std::bad_alloc();
    if (transfer.too_large) return fail(Error::Kind::kTooLarge, TooLargeText(transfer.body_limit));
    if (transfer.callback_error && (code == CURLE_WRITE_ERROR || code == CURLE_ABORTED_BY_CALLBACK ||
                                    code == CURLE_READ_ERROR)) {
      Result result = fail(code == CURLE_WRITE_ERROR ? Error::Kind::kWrite : Error::Kind::kRequest,
                           *transfer.callback_error);
      // The writer refused part of a streamed body: the head did arrive.
      if (code == CURLE_WRITE_ERROR) result.response = std::move(transfer.response);
      return result;
    }
    if (code == CURLE_TOO_MANY_REDIRECTS) {
      return fail(Error::Kind::kTransport,
                  "stopped after " + std::to_string(options_.max_redirects) + " redirects");
    }
    std::string message = error_buffer[0] != '\0' ? error_buffer : lib.easy_strerror(code);
    if (code == CURLE_OPERATION_TIMEDOUT) {
      return fail(Error::Kind::kTimeout, "request timed out (" + message + ")");
    }
    Result failed = fail(Error::Kind::kTransport, message);
    failed.error->no_answer = transfer.response.status.empty() &&
                              (code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR ||
                               code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING);
    return failed;
  }
  long status = 0;
  lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status_code = static_cast<int>(status);
  if (transfer.response.status.empty()) transfer.response.status = std::to_string(status);
  if (!transfer.head_complete && request.route_response_body) {
    // A response without body bytes still shows its head to the router.
    transfer.head_complete = true;
    BodyWriter writer = request.route_response_body(transfer.response);
    transfer.response.body_streamed = static_cast<bool>(writer);
  }
  Result result;
  result.response = std::move(transfer.response);
  return result;
}

}  // namespace

std::shared_ptr<Transport> NewCurlTransport(const CurlTransportOptions& options) {
  return std::make_shared<CurlTransport>(options);
}

std::shared_ptr<Transport> DefaultTransport() {
  static const std::shared_ptr<Transport> transport = NewCurlTransport();
  return transport;
}

}  // namespace stowbay::kit::rest
