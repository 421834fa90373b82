#pragma once

// The transport that really sends: libcurl, HTTP/1.1, TLS verification always
// on. Trusted roots: the file in SSL_CERT_FILE and the directories in
// SSL_CERT_DIR when set (as OpenSSL and Go tools honour them), else the
// system's. Proxies come from the environment as libcurl reads them
// (http_proxy, HTTPS_PROXY, ALL_PROXY, NO_PROXY) unless switched off.
// Running out of memory, in libcurl, its TLS library or a callback such as
// a response's writer, ends the transfer and throws std::bad_alloc once
// libcurl has returned, as an allocation failing anywhere else does.

#include <chrono>
#include <memory>

#include "kit/rest/http.h"

namespace stowbay::kit::rest {

struct CurlTransportOptions {
  // Use the proxy settings of the environment; false sends directly.
  bool proxy_from_environment = true;
  // Limit for establishing the connection (TCP and TLS); zero: libcurl's own.
  std::chrono::milliseconds connect_timeout{0};
  // Keep-alive probes on idle connections after this long; zero: off.
  std::chrono::seconds tcp_keepalive{0};
  // Redirects followed before the request fails.
  long max_redirects = 10;
  // Bytes of a streamed request body taken per read; zero: libcurl's own
  // (64 KiB). Larger pieces make long uploads cheaper.
  long upload_buffer_size = 0;
};

// Return a new libcurl transport with `options`.
std::shared_ptr<Transport> NewCurlTransport(const CurlTransportOptions& options = {});

// Return the process's shared default transport: environment proxies, no
// time limit, no trace.
std::shared_ptr<Transport> DefaultTransport();

}  // namespace stowbay::kit::rest
