// The image registry below "/v2/": requests are passed on to a real registry
// over plain HTTP and its answers come back unchanged.

#include <strings.h>

#include <string>

#include "emulator/emulator_impl.h"

namespace stowbay::emulator {

namespace {

bool Same(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// Hop-by-hop headers and those the server library sets itself.
bool PassesThrough(const std::string& name) {
  return !Same(name, "Connection") &&
         !Same(name, "Content-Length") &&
         !Same(name, "Transfer-Encoding") &&
         !Same(name, "Keep-Alive") &&
         !Same(name, "REMOTE_ADDR") &&
         !Same(name, "REMOTE_PORT") &&
         !Same(name, "LOCAL_ADDR") &&
         !Same(name, "LOCAL_PORT");
}

}  // namespace

void Emulator::Impl::ForwardToRegistry(const httplib::Request& req, const std::string& body, httplib::Response& res) {
  httplib::Client upstream(options.registry_upstream);
  upstream.set_keep_alive(false);
  upstream.set_read_timeout(60, 0);
  httplib::Request forwarded;
  forwarded.method = req.method;
  forwarded.path = req.target;
  for (const auto& [name, value] : req.headers) {
    if (PassesThrough(name)) forwarded.headers.emplace(name, value);
  }
  forwarded.body = body;
  if (!body.empty() || req.method == "PUT" || req.method == "PATCH" || req.method == "POST") {
    forwarded.headers.emplace("Content-Length", std::to_string(body.size()));
  }
  httplib::Response answer;
  httplib::Error error = httplib::Error::Success;
  if (!upstream.send(forwarded, answer, error)) {
    res.status = 502;
    res.set_content("registry unreachable: " + httplib::to_string(error), "text/plain");
    return;
  }
  res.status = answer.status;
  std::string content_type;
  for (const auto& [name, value] : answer.headers) {
    if (Same(name, "Content-Type")) {
      content_type = value;
    } else if (PassesThrough(name)) {
      res.set_header(name, value);
    }
  }
  if (req.method == "HEAD") {
    // No body, but the length of the one a GET would bring.
    if (answer.has_header("Content-Length")) res.set_header("Content-Length", answer.get_header_value("Content-Length"));
    if (!content_type.empty()) res.set_header("Content-Type", content_type);
    return;
  }
  res.set_content(answer.body, content_type);
}

}  // namespace stowbay::emulator
