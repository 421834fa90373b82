#pragma once

// A transport that writes every request and response passing through it into
// the trace, as HTTP/1.1 text with credentials masked, and forwards the
// request to the transport it wraps.

#include <chrono>
#include <memory>
#include <string>

#include "base/expected.h"
#include "kit/rest/http.h"

namespace stowbay::kit::trace {
class Printer;
}

namespace stowbay::kit::rest {

// The line written after a multipart request dump instead of its body.
inline constexpr std::string_view kMultipartHidden = "[MULTIPART/FORM-DATA CONTENT HIDDEN]";

class TraceLoggingTransport : public Transport {
 public:
  // Wrap `rt` (the default transport when null) and write into `printer`
  // (the process-wide trace logger when null, looked up at every request).
  explicit TraceLoggingTransport(std::shared_ptr<Transport> rt = nullptr,
                                 trace::Printer* printer = nullptr);

  // Dump the request, send it through the wrapped transport, dump the
  // response when there is one, and answer the wrapped transport's result
  // unchanged. Dump failures go only into the trace.
  Result RoundTrip(HTTPRequest& request) override;

 private:
  trace::Printer& printer() const;

  std::shared_ptr<Transport> rt_;
  trace::Printer* printer_;
};

// Return a trace transport around `rt` (the default transport when null).
std::shared_ptr<Transport> NewTraceLoggingTransport(std::shared_ptr<Transport> rt = nullptr);

// Return the HTTP/1.1 text of `request`: request line, "Host" line, header
// lines, an empty line and, when `with_body`, the body. A streamed body is
// read whole and put back so that the request still sends it.
base::Expected<std::string> DumpRequest(HTTPRequest& request, bool with_body);

// Return the HTTP/1.1 text of `response`: status line, header lines, an empty
// line and the body (a streamed body is not shown).
std::string DumpResponse(const HTTPResponse& response);

// Return `time` as RFC 3339 local time to the second: "Z" for a zero offset,
// else a signed "hh:mm" offset.
std::string FormatRFC3339(std::chrono::system_clock::time_point time);

}  // namespace stowbay::kit::rest
