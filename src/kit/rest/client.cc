/*
 * Turns a `Request` description into an HTTP message, sends it through a transport and routes the
 * answer into the caller's sinks. `Build` merges the query, picks the body and sets the matching
 * content type; `Do` then fills in default headers, checks them, sends, and sorts the response by
 * status. `Do` reports a failure in the `Result`, where the error kind tells a request that could
 * not be built from a bad status, an empty body or a failed decode. Building leaves the
 * description unchanged, but streams it refers to are read and do not rewind.
 */
#include "kit/rest/client.h"

#include <fstream>
#include <sstream>
#include <utility>

#include <curl/curl.h>

#include "base/json_text.h"
#include "base/random_hex.h"
#include "kit/rest/curl_library.h"
#include "kit/rest/curl_transport.h"
#include "kit/rest/url_escape.h"
#include "kit/trace/sanitize.h"

namespace stowbay::kit::rest {
namespace {

// Accepts both letter cases. The -1 for any other character must be tested before the digits are
// combined.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undo `QueryEscape`; none for a broken "%" escape.
std::optional<std::string> QueryUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      // Two characters must follow the "%": in "%41" the test is 2 >= 3 and passes on, in "%4" it
      // is 2 >= 2 and the text is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = HexValue(text[i + 1]);
      int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%2B" gives 2 * 16 + 11 = 43, the character "+". It is appended directly, so it is not
      // turned into a space as a bare "+" is.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Parse a query as a browser form: pairs separated by "&", a pair without
// "=" has an empty value; pairs that don't decode are dropped.
void ParseQueryInto(std::string_view query, std::map<std::string, std::vector<std::string>>& values) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // The ";" test runs on the raw pair, so an encoded "%3B" inside a value is kept.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // The split is at the first "=": "a=b=c" has the value "b=c". Without one, `substr(0, npos)`
    // takes the whole pair as the name.
    size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) continue;
    values[*key].push_back(std::move(*value));
  }
}

// Only the verdict of curl's parser is used; the parsed handle is dropped, and `MergeQuery` goes
// on with the original text.
base::Expected<void> ValidateURL(const std::string& raw_url) {
  const CurlLibrary* curl = SB_TRY(LoadCurlLibrary());
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl->url(), curl->url_cleanup);
  // The error texts are shown to the user: no password in them.
  const std::string shown = trace::MaskUserInformation(raw_url);
  if (!url) return base::MakeError("parse \"" + shown + "\": out of memory");
  // The flags keep the check lenient: schemes this curl cannot transfer and spaces in the URL are
  // not errors here.
  CURLUcode code = curl->url_set(url.get(), CURLUPART_URL, raw_url.c_str(),
                                 CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
  if (code != CURLUE_OK) {
    return base::MakeError("parse \"" + shown + "\": " + curl->url_strerror(code));
  }
  return {};
}

// Merge `params` into the query of `raw_url`: its own values first, then the
// builder's, all re-encoded in name order.
base::Expected<std::string> MergeQuery(const std::string& raw_url,
                                       const std::map<std::string, std::vector<std::string>>& params) {
  SB_TRY(ValidateURL(raw_url));
  std::string_view rest = raw_url;
  std::string fragment;
  // The fragment has to come off before the search for "?", because a "?" after "#" belongs to the
  // fragment.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = std::string(rest.substr(hash));
    rest = rest.substr(0, hash);
  }
  std::map<std::string, std::vector<std::string>> values;
  std::string_view base = rest;
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    base = rest.substr(0, question);
    ParseQueryInto(rest.substr(question + 1), values);
  }
  for (const auto& [name, list] : params) {
    auto& target = values[name];
    target.insert(target.end(), list.begin(), list.end());
  }
  return std::string(base) + "?" + EncodeForm(values) + fragment;
}

// Escape a name for a Content-Disposition parameter.
std::string EscapeQuotes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// File data is not searched for the boundary; its randomness is what keeps it from turning up
// inside a part.
std::string RandomBoundary() { return base::RandomHex(60); }

// Reads from the stream's current position to its end, so the same content is not there for a
// second build. A null `Content` gives an empty part.
base::Expected<std::string> ReadWhole(const File& file) {
  if (!file.Content) return std::string();
  std::ostringstream data;
  // Inserting a buffer that yields no characters sets the fail bit of `data`, and an empty file
  // would look like a read error; `peek` avoids that.
  if (file.Content->peek() != std::char_traits<char>::eof()) data << file.Content->rdbuf();
  const bool failed = file.Content->bad() || !data;
  // Closing comes before the error return, so the file is released on failure too.
  if (auto* stream = dynamic_cast<std::ifstream*>(file.Content.get())) stream->close();
  if (failed) return base::MakeError("cannot read the content of file \"" + file.Name + "\"");
  return data.str();
}

base::Expected<std::string> MultipartBody(
    const std::string& boundary, const std::map<std::string, std::vector<File>>& files,
    const std::map<std::string, std::vector<std::string>>& fields) {
  std::string body;
  // The line break in front of a delimiter belongs to the delimiter, not to the data before it, so
  // file bytes stay exact. The first delimiter has nothing before it and goes without.
  auto open_part = [&] { body += (body.empty() ? "--" : "\r\n--") + boundary + "\r\n"; };
  for (const auto& [field, list] : files) {
    for (const File& file : list) {
      std::string data = SB_TRY(ReadWhole(file));
      open_part();
      body += "Content-Disposition: form-data; name=\"" + EscapeQuotes(field) + "\"; filename=\"" +
              EscapeQuotes(file.Name) + "\"\r\n";
      body += "Content-Type: " + (file.Type.empty() ? std::string("application/octet-stream") : file.Type) +
              "\r\n\r\n";
      body += data;
    }
  }
  for (const auto& [field, values] : fields) {
    for (const std::string& value : values) {
      open_part();
      body += "Content-Disposition: form-data; name=\"" + EscapeQuotes(field) + "\"\r\n\r\n";
      body += value;
    }
  }
  // The trailing "--" after the boundary marks the end of the whole body.
  body += (body.empty() ? "--" : "\r\n--") + boundary + "--\r\n";
  return body;
}

// Write "<", ">" and "&" as \u escapes, as Go's encoder does; outside strings
// JSON has none of them.
std::string EscapeHTML(std::string json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

// Hand `body` to the decoder of `sink`: its text as it is, or the JSON value
// read from it (the whole body, or its first value).
base::Expected<void> DecodeBody(const ResponseSink& sink, const std::string& body, base::JsonInput input) {
  // A text decoder applies its own parsing rules, so `input` matters only for JSON. A sink with
  // neither decoder is an error, which `Do` relies on: without an error value, a bad status falls
  // through to the status error.
  if (sink.text_decoder()) return sink.text_decoder()(body);
  if (!sink.decoder()) return base::MakeError("no decoder for the body");
  auto document = base::ParseJsonText(body, input);
  if (!document) return std::move(document).error();
  return sink.decoder()(*document);
}

}  // namespace

std::string ErrorResponse::Error() const {
  return "Error response from server. Status code: " + std::to_string(StatusCode) +
         "; message: " + Message;
}

// Rebuilt from the status and raw body stored in `error`, so `Message` is the body alone, without
// the sentence that `Error` puts around it.
std::optional<ErrorResponse> AsErrorResponse(const rest::Error& error) {
  if (error.kind != Error::Kind::kStatus) return std::nullopt;
  return ErrorResponse{error.status_code, error.body};
}

// The three factories each fill one function and leave the others empty; `Do` and `DecodeBody`
// choose their path by which one is set.
ResponseSink ResponseSink::JSON(JSONDecoder decoder) {
  ResponseSink sink;
  sink.decoder_ = std::move(decoder);
  return sink;
}

ResponseSink ResponseSink::Text(TextDecoder decoder) {
  ResponseSink sink;
  sink.text_decoder_ = std::move(decoder);
  return sink;
}

ResponseSink ResponseSink::Writer(BodyWriter writer) {
  ResponseSink sink;
  sink.writer_ = std::move(writer);
  return sink;
}

Request& Request::Method(std::string method) {
  method_ = std::move(method);
  return *this;
}

Request& Request::MaxBodySize(size_t bytes) {
  max_body_size_ = bytes;
  return *this;
}

Request& Request::Add(std::string_view name, std::string value) {
  header_.Add(name, std::move(value));
  return *this;
}

Request& Request::Set(std::string_view name, std::string value) {
  header_.Set(name, std::move(value));
  return *this;
}

Request& Request::Query(const std::string& name, std::string value) {
  query_params_[name].push_back(std::move(value));
  return *this;
}

Request& Request::Field(const std::string& name, std::string value) {
  form_params_[name].push_back(std::move(value));
  return *this;
}

// Within the class `File` means this method, so the type has to be written `rest::File`.
Request& Request::File(const std::string& name, rest::File file) {
  files_[name].push_back(std::move(file));
  return *this;
}

// A constructor has no way to return an error, so a refused path value is kept here and reported
// by `Build`.
Request::Request(std::string_view base_url, const URLPath& path)
    : raw_url_(std::string(base_url) + path.text()), refused_value_(path.refused()) {}

// One body source wins, in this order: files (with the form fields as further parts), form fields
// alone, then the value given to `Body`, which is ignored if either of the others is present.
base::Expected<HTTPRequest> Request::Build() const {
  if (refused_value_) return base::MakeError("a value cannot be part of a URL path: \"" + *refused_value_ + "\"");
  HTTPRequest request;
  request.method = method_.empty() ? "GET" : method_;
  request.url = raw_url_;
  // Without added parameters the URL keeps its own spelling and order; merging would sort and
  // re-encode its query.
  if (!raw_url_.empty() && !query_params_.empty()) {
    request.url = SB_TRY(MergeQuery(raw_url_, query_params_));
  }

  // Work on a copy: the content type set below belongs to this one build, and a multipart boundary
  // differs in the next.
  Header header = header_;
  if (!files_.empty()) {
    const std::string boundary = RandomBoundary();
    request.body = SB_TRY(MultipartBody(boundary, files_, form_params_));
    // `Set` replaces a content type the caller gave, because the receiver can split the body only
    // by the boundary used in it.
    header.Set("Content-Type", "multipart/form-data; boundary=" + boundary);
  } else if (!form_params_.empty()) {
    request.body = EncodeForm(form_params_);
    header.Set("Content-Type", "application/x-www-form-urlencoded");
  } else if (const auto* text = std::get_if<std::string>(&body_)) {
    request.body = *text;
  } else if (const auto* stream = std::get_if<std::shared_ptr<std::istream>>(&body_)) {
    // The reader holds its own share of the stream, so the stream stays alive even if the
    // `Request` is gone before sending ends.
    std::shared_ptr<std::istream> source = *stream;
    request.body_reader = [source](char* buffer, size_t size) -> base::Expected<size_t> {
      if (!source) return size_t{0};
      source->read(buffer, static_cast<std::streamsize>(size));
      if (source->bad()) return base::MakeError("cannot read the request body");
      // A short read at the end sets the eof and fail bits but not the bad bit. Ten bytes read
      // through an 8-byte buffer give 8, then 2, then 0, which ends the body.
      return static_cast<size_t>(source->gcount());
    };
  } else if (!std::holds_alternative<std::monostate>(body_)) {
    // `dump` throws on text that is not valid UTF-8; the exception becomes an ordinary build
    // error.
    try {
      if (const auto* json = std::get_if<nlohmann::json>(&body_)) {
        request.body = EscapeHTML(json->dump());
      } else {
        request.body = EscapeHTML(std::get<nlohmann::ordered_json>(body_).dump());
      }
    } catch (const nlohmann::json::exception& e) {
      return base::MakeError(std::string("Invalid JSON request: ") + e.what());
    }
  }
  request.header = std::move(header);
  return request;
}

Request NewRequest(std::string url) { return Request(std::move(url)); }

// `Method` returns a reference to the temporary, so the return value is a copy made before the
// temporary ends.
Request GetRequest(std::string url) { return Request(std::move(url)).Method("GET"); }

Request PostRequest(std::string url) { return Request(std::move(url)).Method("POST"); }

std::string EncodeForm(const std::map<std::string, std::vector<std::string>>& values) {
  std::string out;
  // A name with an empty list adds nothing: a: 1, 2 and b without values give "a=1&a=2".
  for (const auto& [name, list] : values) {
    const std::string key = QueryEscape(name);
    for (const std::string& value : list) {
      if (!out.empty()) out += '&';
      out += key;
      out += '=';
      out += QueryEscape(value);
    }
  }
  return out;
}

Result Client::Do(const Request& request, const ResponseSink& success, const ResponseSink& error_value) const {
  Result result;
  auto built = request.Build();
  if (!built) {
    result.error = Error{Error::Kind::kRequest, std::move(built).error().message};
    return result;
  }
  HTTPRequest http = std::move(built).value();
  for (const auto& [name, values] : default_header.All()) {
    // The name is tested once, before its values are added. Testing per value would stop after the
    // first one, since the name would then be present.
    if (http.header.Has(name)) continue;
    for (const std::string& value : values) http.header.Add(name, value);
  }
  // These fallbacks come after the client's defaults, so the order of precedence is request,
  // client, then JSON.
  if (!http.header.Has("Accept")) http.header.Set("Accept", "application/json");
  if (!http.header.Has("Content-Type")) http.header.Set("Content-Type", "application/json");

  http.max_body_size = request.max_body_size();
  // Refused before anything is sent or traced.
  if (auto checked = CheckHeaderValues(http.header); !checked) {
    result.error = Error{Error::Kind::kRequest, std::move(checked).error().message};
    return result;
  }

  // Both a missing client and a client without a transport lead to the default transport; the time
  // limit is still taken from a client that has no transport.
  std::shared_ptr<Transport> transport = http_client ? http_client->transport : nullptr;
  if (!transport) transport = DefaultTransport();
  if (http_client) http.timeout = http_client->timeout;
  if (success.writer()) {
    // Copy a successful body into the writer as it arrives; any other body is
    // collected for the error handling below.
    BodyWriter writer = success.writer();
    http.route_response_body = [writer](const HTTPResponse& head) -> BodyWriter {
      if (head.status_code >= 200 && head.status_code <= 299) return writer;
      return nullptr;
    };
  }

  result = transport->RoundTrip(http);
  // An error from the transport is passed on as it is, even beside a response, so a partial answer
  // is never decoded.
  if (!result.response || result.error) return result;
  const HTTPResponse& response = *result.response;

  // Redirect statuses that reach this point count as failures too. When `error_value` accepts the
  // whole body, the result carries no error, so the caller has to look at the status or at its own
  // value. An empty body is not offered to the decoder and gives the status error.
  if (response.status_code < 200 || response.status_code > 299) {
    // A body that does not parse is not the caller's error shape: report the
    // raw answer below.
    if (!response.body.empty() && DecodeBody(error_value, response.body, base::JsonInput::kWhole)) return result;
    result.error = Error{Error::Kind::kStatus,
                         ErrorResponse{response.status_code, response.body}.Error(),
                         response.status_code, response.body};
    return result;
  }

  // This must come before the empty-body test: a streamed body went to the writer, and a caller
  // without a sink, for example after a 204, expects no body.
  if (success.empty() || success.writer()) return result;
  if (response.body.empty()) {
    result.error = Error{Error::Kind::kEmptyBody, "empty response body"};
    return result;
  }
  // Only the first JSON value counts; whatever follows it is not read.
  if (auto decoded = DecodeBody(success, response.body, base::JsonInput::kFirstValue); !decoded) {
    // The response stays in the result next to the error, so the caller can still read the status
    // and the raw body.
    result.error = Error{Error::Kind::kDecode, std::move(decoded).error().message};
  }
  return result;
}

Client NewClient() { return Client(); }

}  // namespace stowbay::kit::rest
