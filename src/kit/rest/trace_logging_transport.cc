/*
 * Writes each exchange into the trace and passes the request on to the wrapped transport.
 * RoundTrip builds the request text with DumpRequest before sending and the response text with
 * DumpResponse afterwards, and both go through MaskCredentials before they are printed. The dump
 * is put together from the request's fields, not taken from the connection. Dumping can change the
 * request, since a streamed body is read into memory and becomes a plain one. If the printer
 * discards its output, none of this happens.
 */
#include "kit/rest/trace_logging_transport.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

#include "base/civil_date.h"
#include "kit/i18n/i18n.h"
#include "kit/rest/curl_transport.h"
#include "kit/terminal/color.h"
#include "kit/trace/printer.h"
#include "kit/trace/sanitize.h"

namespace stowbay::kit::rest {
namespace {

// The parts of an absolute URL that a request line and a Host line need.
struct Target {
  std::string host;
  std::string request_uri;
};

Target SplitURL(std::string_view url) {
  Target target;
  size_t scheme_end = url.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
  // User information never reaches the trace; it goes first, since a
  // password may hold a "#".
  rest.remove_prefix(trace::UserInformationLength(rest));
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  target.host = std::string(authority);
  target.request_uri = authority_end == std::string_view::npos ? "" : std::string(rest.substr(authority_end));
  if (target.request_uri.empty() || target.request_uri.front() == '?') {
    target.request_uri = "/" + target.request_uri;
  }
  return target;
}

void AppendHeaderLines(std::string& text, const Header& header) {
  for (const auto& [name, values] : header.All()) {
    // A name with several values gets one line for each, not a joined list.
    for (const std::string& value : values) text += name + ": " + value + "\r\n";
  }
}

// Reads the broken-down time as if it were UTC. The result is no true timestamp for local time,
// but the difference between two such values is the zone offset.
long long SecondsOf(const std::tm& tm) {
  return base::DaysFromCivil(tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday) * 86400 + tm.tm_hour * 3600LL +
         tm.tm_min * 60LL + tm.tm_sec;
}

}  // namespace

std::string FormatRFC3339(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  std::tm utc{};
  {
    // std::localtime and std::gmtime share static storage.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    local = *std::localtime(&seconds);
    utc = *std::gmtime(&seconds);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string out = text;
  // Whole dates take part, so an offset across midnight comes out right: local 01:30 against 20:00
  // UTC on the day before gives 330 minutes, printed as "+05:30".
  const long long offset_minutes = (SecondsOf(local) - SecondsOf(utc)) / 60;
  if (offset_minutes == 0) return out + "Z";
  // The sign is printed apart, so the division works on a positive number: -210 minutes gives 3
  // and 30, hence "-03:30".
  const long long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  std::snprintf(text, sizeof text, "%c%02lld:%02lld", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                magnitude % 60);
  return out + text;
}

base::Expected<std::string> DumpRequest(HTTPRequest& request, bool with_body) {
  if (with_body && request.body_reader) {
    // Read the streamed body whole and put it back as a plain body, so that
    // the request still sends every byte.
    std::string body;
    char buffer[64 * 1024];
    while (true) {
      auto read = request.body_reader(buffer, sizeof buffer);
      if (!read) {
        base::Error error = std::move(read).error();
        // Part of the body is already consumed, so a later read must not carry on from there. The
        // new reader reports the same error again, and a transport that reads it cannot take the
        // rest for a whole body.
        request.body_reader = [error](char*, size_t) -> base::Expected<size_t> { return error; };
        return error;
      }
      // A read of zero bytes marks the end of the body.
      if (*read == 0) break;
      body.append(buffer, *read);
    }
    // With the reader gone, the request counts as one with a plain body, and the dump below shows
    // a Content-Length for it.
    request.body_reader = nullptr;
    request.body = std::move(body);
  }
  const Target target = SplitURL(request.url);
  std::string text = (request.method.empty() ? "GET" : request.method) + " " + target.request_uri +
                     " HTTP/1.1\r\nHost: " + target.host + "\r\n";
  AppendHeaderLines(text, request.header);
  // A reader is still here only when the body was not asked for. This line is added for the dump
  // alone and not to the request's headers.
  if (request.body_reader) {
    text += "Transfer-Encoding: chunked\r\n";
  } else if (request.body && !request.header.Has("Content-Length")) {
    text += "Content-Length: " + std::to_string(request.body->size()) + "\r\n";
  }
  text += "\r\n";
  if (with_body && request.body) text += *request.body;
  return text;
}

std::string DumpResponse(const HTTPResponse& response) {
  std::string text = response.proto + " " + response.status + "\r\n";
  AppendHeaderLines(text, response.header);
  text += "\r\n";
  if (!response.body_streamed) text += response.body;
  return text;
}

TraceLoggingTransport::TraceLoggingTransport(std::shared_ptr<Transport> rt, trace::Printer* printer)
    : rt_(rt ? std::move(rt) : DefaultTransport()), printer_(printer) {}

trace::Printer& TraceLoggingTransport::printer() const {
  return printer_ != nullptr ? *printer_ : trace::Logger();
}

Result TraceLoggingTransport::RoundTrip(HTTPRequest& request) {
  // The printer is looked up once, so both halves of an exchange go to the same one.
  trace::Printer& out = printer();
  // With the trace off, form no dumps: a dump costs a copy of every body, and
  // a streamed request body would have to be read whole for it.
  if (out.Discards()) return rt_->RoundTrip(request);
  // Taken before the dump, so the elapsed time also includes reading a streamed request body.
  const auto start = std::chrono::system_clock::now();

  // A multipart body is left unread, so an upload is still streamed and not held in memory for the
  // trace.
  const bool multipart = request.header.Get("Content-Type").find("multipart/form-data") != std::string::npos;
  auto dump = DumpRequest(request, !multipart);
  if (!dump) {
    // A failed dump does not stop the request: it is still sent below, and the caller gets
    // whatever result the wrapped transport gives.
    out.Print(i18n::T("An error occurred while dumping request:\n{{.Error}}\n",
                      {{"Error", dump.error().message}}));
  } else {
    out.Printf("\n%s [%s]\n%s\n", terminal::HeaderColor(i18n::T("REQUEST:")), FormatRFC3339(start),
               trace::MaskCredentials(*dump));
    if (multipart) out.Println(kMultipartHidden);
  }

  Result result = rt_->RoundTrip(request);

  // A result with an error gets no response entry, even if it also holds a response.
  if (result.response && !result.error) {
    const auto end = std::chrono::system_clock::now();
    const double elapsed_ms = std::chrono::duration<double, std::milli>(end - start).count();
    out.Printf("\n%s [%s] %s %.0fms\n%s\n", terminal::HeaderColor(i18n::T("RESPONSE:")), FormatRFC3339(end),
               terminal::HeaderColor(i18n::T("Elapsed:")), elapsed_ms,
               trace::MaskCredentials(DumpResponse(*result.response)));
  }
  return result;
}

std::shared_ptr<Transport> NewTraceLoggingTransport(std::shared_ptr<Transport> rt) {
  return std::make_shared<TraceLoggingTransport>(std::move(rt));
}

}  // namespace stowbay::kit::rest
