// The emulator's core: the HTTPS server, request recording, fault injection,
// the state lock and the dispatch to the services.

#include "emulator/emulator.h"

#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/ascii.h"
#include "emulator/emulator_impl.h"

namespace stowbay::emulator {

// ---------------------------------------------------------------------------
// Recorded requests

std::string RecordedRequest::Header(const std::string& name) const {
  // Names are compared without regard to case, and the first match wins when a header was sent
  // several times. A missing header and an empty one both give an empty string.
  for (const auto& [key, value] : headers) {
    if (base::AsciiLower(key) == base::AsciiLower(name)) return value;
  }
  return {};
}

// Tells a header that was sent empty from one that was not sent, which Header cannot do.
bool RecordedRequest::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return base::AsciiLower(header.first) == base::AsciiLower(name); });
}

// An absent parameter reads as empty; use HasParam where the difference matters.
std::string RecordedRequest::Param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

bool RecordedRequest::HasParam(const std::string& name) const { return params.count(name) > 0; }

// ---------------------------------------------------------------------------
// The emulator

std::string Emulator::Impl::NextRequestID() {
  // Gives the text the shape of a version 4 UUID while keeping it countable. With serial 0x1234
  // the last three groups are 4001, 8234 and 000000001234. The counter is shared with
  // NormalizeState and is not atomic, so callers must hold mu, as Handle does around Route.
  ++serial;
  char text[64];
  std::snprintf(text, sizeof text, "%08llx-%04x-4%03x-8%03x-%012llx",
                static_cast<unsigned long long>(started & 0xffffffff), static_cast<unsigned>(port & 0xffff),
                static_cast<unsigned>(serial >> 12 & 0xfff), static_cast<unsigned>(serial & 0xfff),
                static_cast<unsigned long long>(serial));
  return text;
}

Answer Emulator::Impl::Error(int status, const std::string& code, std::string message) {
  // Callers may leave the message empty to get the standard text for the code.
  if (message.empty()) message = ErrorText(code);
  return JSONAnswer(status, ErrorBody(code, message, status, NextRequestID()));
}

Answer Emulator::Impl::NoOperation(const RecordedRequest& request) {
  const std::string text = "The emulator has no operation " + request.method + " " + request.path + ".";
  return JSONAnswer(404, ErrorBody("EMU0404E", text, 404, NextRequestID()));
}

void Emulator::Impl::NormalizeState() {
  // Runs under mu before each routed request and around Update, Read and Snapshot, so code that
  // adds images or tokens may leave details out.
  for (Image& image : state.images) Normalize(image, started);
  for (RegistryToken& token : state.registry_tokens) {
    if (token.id.empty()) {
      // Only tokens without an id get one, so existing ids stay the same however often this runs.
      // The serial in the hashed text keeps two tokens with equal descriptions apart. The first 32
      // hex digits are cut into groups of 8, 4, 4, 4 and 12.
      std::string hex = Sha256Hex("token:" + std::to_string(++serial) + token.description);
      token.id = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
                 hex.substr(20, 12);
    }
  }
}

RecordedRequest Emulator::Impl::Record(const httplib::Request& req, std::string body) {
  RecordedRequest record;
  record.method = req.method;
  record.path = req.path;
  size_t question = req.target.find('?');
  // Taken from the target as it was sent, while req.path has been decoded by the library. For
  // /a%2Fb?x=1 this keeps /a%2Fb, and the query becomes x=1. Without a question mark, npos makes
  // substr take the whole target.
  record.raw_path = req.target.substr(0, question);
  if (question != std::string::npos) record.query = req.target.substr(question + 1);
  httplib::Params params;
  if (!record.query.empty()) httplib::detail::parse_query_text(record.query, params);
  // Form fields land in the same collection as query parameters, so services need not care how a
  // value was sent.
  if (StartsWith(req.get_header_value("Content-Type"), "application/x-www-form-urlencoded")) {
    httplib::detail::parse_query_text(body, params);
  }
  record.params.insert(params.begin(), params.end());
  for (const auto& [name, value] : req.headers) {
    // Added by the server, not sent by the client.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") {
      continue;
    }
    record.headers.emplace_back(name, value);
  }
  // Moved only now because the form parsing above still reads it.
  record.body = std::move(body);
  return record;
}

namespace {

// Bodies above this size are handed to the server without a copy.
constexpr size_t kLargeBody = 1 << 20;

// Decides which requests raise state_version in Handle.
bool ChangesNothing(const std::string& method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

}  // namespace

// Every handler set up in Start ends here. The request is recorded, a waiting fault may be taken,
// the answer is made under mu, and then it is written to `res` in one of four ways: as a stream,
// line by line, with an announced length, or as plain content. The lock is never held while the
// answer is sent. `upload` is set only for build contexts, whose body was consumed while it
// arrived.
void Emulator::Impl::Handle(const httplib::Request& req, std::string body, httplib::Response& res,
                            const RecordedRequest* upload) {
  // Forwarded registry calls leave before the recording, the fault lookup and the version count
  // below.
  if (!options.registry_upstream.empty() && (req.path == "/v2" || StartsWith(req.path, "/v2/"))) {
    ForwardToRegistry(req, body, res);
    return;
  }
  RecordedRequest request = Record(req, std::move(body));
  if (upload) {
    request.archive_entries = upload->archive_entries;
    request.upload_bytes = upload->upload_bytes;
    request.archive_texts = upload->archive_texts;
    request.archive_error = upload->archive_error;
  }
  std::optional<Fault> fault;
  {
    // One lock covers all three steps, so faults are handed out in the order in which requests are
    // recorded. The request is visible to Requests() before its answer exists, even when that
    // answer is delayed or cut.
    std::lock_guard lock(mu);
    requests.push_back(request);
    fault = TakeFault(request);
    if (!ChangesNothing(request.method)) ++state_version;
  }
  // These answers never reach Route, so the requested operation is not carried out.
  if (fault && (fault->kind == Fault::Kind::kHugeBody || fault->kind == Fault::Kind::kEndlessBody)) {
    StreamFault(*fault, res);
    return;
  }
  Answer answer;
  if (fault && fault->kind == Fault::Kind::kDelay) {
    std::unique_lock lock(mu);
    // Waiting releases mu, so other requests go on meanwhile. Stop sets `stopping` and wakes this
    // wait, so a long delay does not hold up shutdown. Afterwards the request is routed as usual.
    wake.wait_for(lock, fault->delay, [this] { return stopping; });
  }
  // The remaining kinds replace the operation altogether. A delayed or cut request still goes
  // through Route, so its changes to the state stay even though the client may not see a full
  // answer.
  if (fault && fault->kind != Fault::Kind::kDelay && fault->kind != Fault::Kind::kCut) {
    std::lock_guard lock(mu);
    answer = FaultAnswer(*fault, req.target);
  } else {
    std::lock_guard lock(mu);
    NormalizeState();
    answer = Route(request);
  }

  const bool cut = fault && fault->kind == Fault::Kind::kCut;
  if (answer.stream && cut) {
    // Cutting needs the whole length: make the body first.
    for (size_t before = 0;; before = answer.body.size()) {
      // The stream appends to the body; it is finished when it returns false or adds nothing.
      if (!answer.stream(answer.body) || answer.body.size() == before) break;
    }
    // With the stream cleared, the code below treats this as an ordinary body and reaches the
    // branch that cuts it.
    answer.stream = nullptr;
  }
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  if (answer.stream) {
    // The library calls the provider after Handle has returned, so what it needs must be owned by
    // the lambda. An empty piece marks the end, and a false return breaks the answer off.
    auto piece = std::make_shared<std::string>();
    res.set_chunked_content_provider(answer.content_type,
                                     [stream = std::move(answer.stream), piece](size_t, httplib::DataSink& sink) {
                                       piece->clear();
                                       if (!stream(*piece)) return false;
                                       if (piece->empty()) {
                                         sink.done();
                                         return true;
                                       }
                                       return sink.write(piece->data(), piece->size());
                                     });
    return;
  }
  if (answer.stream_lines) {
    auto shared = std::make_shared<std::string>(std::move(answer.body));
    // The position must survive from one call to the next, and the shared pointer lets the lambda
    // change it without being mutable.
    auto offset = std::make_shared<size_t>(0);
    res.set_chunked_content_provider(answer.content_type, [shared, offset](size_t, httplib::DataSink& sink) {
      if (*offset >= shared->size()) {
        sink.done();
        return true;
      }
      size_t end = shared->find('\n', *offset);
      // Each call sends one line with its newline; a last line without one runs to the end of the
      // body. The text "a\nbc" goes out as "a\n" and then "bc".
      end = end == std::string::npos ? shared->size() : end + 1;
      // Progress updates take a moment each, as a download would.
      if (std::string_view(*shared).substr(*offset, end - *offset).find("\"current\"") != std::string_view::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      const bool written = sink.write(shared->data() + *offset, end - *offset);
      *offset = end;
      return written;
    });
    return;
  }
  if ((cut && answer.body.size() >= 2) || answer.body.size() > kLargeBody) {
    // Announce the whole length; a cut answer sends half and then drops the
    // connection.
    auto shared = std::make_shared<std::string>(std::move(answer.body));
    // A cut body of 9 bytes announces 9 and sends 4. Bodies shorter than 2 bytes have no half to
    // send and skip this branch.
    const size_t end = cut ? shared->size() / 2 : shared->size();
    res.set_content_provider(shared->size(), answer.content_type,
                             [shared, end](size_t offset, size_t length, httplib::DataSink& sink) {
                               // Reached only by cut answers: the library still expects bytes, and
                               // the refusal makes it drop the connection. For a whole body, `end`
                               // equals the announced length and the library stops asking first.
                               if (offset >= end) return false;
                               sink.write(shared->data() + offset, std::min(length, end - offset));
                               return true;
                             });
    return;
  }
  if (!answer.body.empty() || !answer.content_type.empty()) res.set_content(answer.body, answer.content_type);
}

// Runs with mu held and expects a normalized state. The fixed paths are tested before the general
// /api/ pattern, because /api/charts would otherwise be taken for a version named charts.
Answer Emulator::Impl::Route(const RecordedRequest& request) {
  const std::string& path = request.path;
  const std::string& method = request.method;
  // Image names are "repository:tag" texts, so their registry host carries no
  // port: a second ":" would make them unreadable for the image list.
  std::string host = state.image_host;
  if (host.empty()) {
    host = request.Header("Host");
    if (host.empty()) host = options.address;
    const size_t colon = host.rfind(':');
    const size_t bracket = host.rfind(']');
    // Cuts localhost:8443 to localhost and [::1]:8443 to [::1]. In a bare [::1] the last colon
    // lies before the bracket, so nothing is cut.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) host.resize(colon);
  }

  if (method == "GET" && StartsWith(path, "/static/vexregions")) return RegionDocument();
  if (path == "/identity/token") {
    if (method != "POST")
      return JSONAnswer(405, {{"errorCode", "TWNIM0405E"}, {"errorMessage", "Method not allowed."}});
    return IAMToken(request);
  }
  if (method == "GET" && path == "/health") return JSONAnswer(200, {{"healthy", true}});
  if (method == "POST" && path == "/api/charts") return ChartUpload(request);

  // "/api/<version>/..." or "/va/api/<version>/...".
  std::string rest = path;
  bool va_prefix = false;
  if (StartsWith(rest, "/va/api/")) {
    va_prefix = true;
    // Drops "/va" and keeps the slash of "/api/".
    rest = rest.substr(3);
  }
  if (StartsWith(rest, "/api/")) {
    // Searching from position 5 skips "/api/" and finds the slash after the version:
    // /api/v3/report/x gives the operation /report/x. With nothing after the version, the
    // operation is empty and the request ends in NoOperation.
    size_t end = rest.find('/', 5);
    std::string op = end == std::string::npos ? "" : rest.substr(end);
    const bool scan_op = StartsWith(op, "/report/") || StartsWith(op, "/exempt/") || StartsWith(op, "/exemptions/");
    // Scan operations are accepted with and without the /va prefix, registry operations only
    // without it.
    if (!op.empty() && (scan_op || !va_prefix)) {
      // The session is checked once here, before either service sees the request.
      if (auto refused = CheckSession(request)) return *refused;
      return scan_op ? Scan(request, op) : Registry(request, op, host);
    }
  }
  return NoOperation(request);
}

// Public interface

Emulator::Emulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Stop may have been called already; a second call returns at once.
Emulator::~Emulator() { Stop(); }

// The order matters: certificates come before the server that uses them, handlers and socket
// options before binding, and the CA file before the thread starts. When Start returns an
// emulator, its port is known and clients can load the CA file.
base::Expected<std::unique_ptr<Emulator>> Emulator::Start(const Options& options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  std::vector<std::string> dns_names = {"localhost"};
  dns_names.insert(dns_names.end(), options.extra_host_names.begin(), options.extra_host_names.end());
  std::vector<std::string> ips = {"127.0.0.1"};
  if (options.address != "127.0.0.1" && options.address != "localhost") ips.push_back(options.address);
  impl->certificates = SB_TRY(MakeTestCertificates(dns_names, ips));

  impl->server = std::make_unique<httplib::SSLServer>(impl->certificates.server_certificate.get(),
                                                      impl->certificates.server_key.get());
  if (!impl->server->is_valid()) return base::MakeError("cannot set up the TLS server");
  // The handlers and the server thread keep this raw pointer. It stays valid when the unique_ptr
  // moves into the Emulator, since the Impl itself does not move, and Stop joins the thread before
  // the Impl is destroyed.
  Impl* self = impl.get();
  auto handler = [self](const httplib::Request& req, httplib::Response& res) { self->Handle(req, req.body, res); };
  // Requests with a body read it themselves: the library would refuse a
  // form-encoded body above 8 KiB (a chart sent by a client that labels every
  // POST as a form).
  auto reading_handler = [self](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& content_reader) {
    if (req.method == "POST" && EndsWith(req.path, "/builds")) {
      // A build context can be large: read it as it arrives, keep nothing.
      const RecordedRequest upload = Impl::ReadBuildContext(req, content_reader);
      self->Handle(req, std::string(), res, &upload);
      return;
    }
    std::string body;
    auto append = [&body](const char* data, size_t size) {
      body.append(data, size);
      return true;
    };
    if (req.is_multipart_form_data()) {
      // The library only hands out the parts: record their contents in order.
      content_reader([](const httplib::MultipartFormData&) { return true; }, append);
    } else {
      content_reader(append);
    }
    self->Handle(req, std::move(body), res);
  };
  impl->server->Get(".*", handler);
  impl->server->Options(".*", handler);
  impl->server->Post(".*", reading_handler);
  impl->server->Put(".*", reading_handler);
  impl->server->Patch(".*", reading_handler);
  impl->server->Delete(".*", reading_handler);
  // A request without Content-Length and Transfer-Encoding has no body, but
  // the server library would wait for one until the connection closes; answer
  // such requests before it tries.
  impl->server->set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
    // Requests that announce a body go on to the handlers above. The others, a plain GET among
    // them, are finished here, and Handled keeps the library from dispatching them a second time.
    if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    self->Handle(req, std::string(), res);
    return httplib::Server::HandlerResponse::Handled;
  });

  // The library's default shares the port between listeners (SO_REUSEPORT),
  // so a second emulator on a fixed port would quietly split the traffic with
  // the first; insist on having the port alone.
  impl->server->set_socket_options([](socket_t sock) {
    // Setting a callback replaces the library's default options. On Linux, SO_REUSEADDR still
    // allows a quick restart on a port with old connections in TIME_WAIT.
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  });

  // Answers go out in several writes (head, then body pieces): without this
  // each answer waits for the client's delayed acknowledgement.
  impl->server->set_tcp_nodelay(true);

  // Port 0 lets the system choose a free port. Both branches report failure as a value that is not
  // positive, so one check below covers them.
  if (options.port == 0) {
    impl->port = impl->server->bind_to_any_port(options.address);
  } else {
    impl->port = impl->server->bind_to_port(options.address, options.port) ? options.port : -1;
  }
  if (impl->port <= 0) {
    return base::MakeError("cannot listen on " + options.address + ":" + std::to_string(options.port));
  }

  std::error_code ec;
  // Without a chosen path the CA goes into a new temporary folder that Stop removes. A file named
  // in the options is overwritten and stays after Stop, because temp_dir is then empty.
  if (options.ca_file.empty()) {
    impl->temp_dir = std::filesystem::temp_directory_path(ec) / ("stowbay-emulator-" + RandomHexBytes(8));
    std::filesystem::create_directories(impl->temp_dir, ec);
    if (ec) return base::MakeError("cannot create " + impl->temp_dir.string() + ": " + ec.message());
    impl->ca_file = (impl->temp_dir / "ca.pem").string();
  } else {
    impl->ca_file = options.ca_file;
  }
  {
    std::ofstream out(impl->ca_file, std::ios::binary | std::ios::trunc);
    out << impl->certificates.ca_pem;
    // Flushing here brings write errors to light while Start can still report them.
    if (!out.flush()) return base::MakeError("cannot write the CA file " + impl->ca_file);
  }

  impl->state.regions = impl->DefaultRegions();
  // The port is bound already, so early connections queue until the accept loop takes them.
  impl->thread = std::thread([self] {
#if defined(SIGPIPE)
    // TLS writes to a connection the client already dropped raise SIGPIPE;
    // block it on the server's threads (the pool inherits this mask) so that
    // such a write fails with EPIPE instead of ending the whole process.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
#endif
    self->server->listen_after_bind();
  });
  // Stopping a server that has not begun its accept loop does nothing, and the
  // loop would then run for ever; so return only once it runs.
  for (int i = 0; i < 1000 && !impl->server->is_running(); ++i) {
    // 1000 rounds of 2 ms bound the wait to roughly two seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::unique_ptr<Emulator>(new Emulator(std::move(impl)));
}

void Emulator::Stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  impl_->stopping_streams = true;
  {
    std::lock_guard lock(impl_->mu);
    // Set under mu so that a delayed request cannot check the flag, miss the change and then sleep
    // through the wake-up. The lock is released before the join below, because handlers that are
    // still running need mu to finish.
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->server->stop();
  // The folder is deleted only after the server thread has ended.
  if (impl_->thread.joinable()) impl_->thread.join();
  if (!impl_->temp_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(impl_->temp_dir, ec);
  }
}

int Emulator::Port() const { return impl_->port; }
std::string Emulator::BaseURL() const { return impl_->BaseURL(); }
std::string Emulator::RegistryHost() const { return impl_->RegistryHost(); }
std::string Emulator::RegionsURL() const { return impl_->BaseURL() + "/static/vexregions/regions.json"; }
std::string Emulator::RegistryEndpoint() const { return impl_->BaseURL() + "/api"; }
std::string Emulator::CAFile() const { return impl_->ca_file; }
std::vector<Region> Emulator::DefaultRegions() const { return impl_->DefaultRegions(); }

SessionTokens Emulator::IssueTokens(bool expired) {
  std::lock_guard lock(impl_->mu);
  return impl_->IssueTokensLocked(impl_->options.access_token_lifetime, expired);
}

void Emulator::ExpireAccessTokens() {
  std::lock_guard lock(impl_->mu);
  // The entries stay in the table and only their flag changes, so tokens issued later are not
  // affected.
  for (auto& [token, info] : impl_->access_tokens) info.expired = true;
}

std::optional<SessionTokens> Emulator::LastRefreshed() const {
  std::lock_guard lock(impl_->mu);
  return impl_->last_refreshed;
}

// Returns a copy, so the caller can inspect it at leisure while requests go on changing the live
// state.
State Emulator::Snapshot() const {
  std::lock_guard lock(impl_->mu);
  impl_->NormalizeState();
  return impl_->state;
}

// The callback runs with mu held, so requests wait until it returns and never see a half-made
// change. The version rises by one for each call, whatever the callback did.
void Emulator::Update(const std::function<void(State&)>& change) {
  std::lock_guard lock(impl_->mu);
  change(impl_->state);
  impl_->NormalizeState();
  ++impl_->state_version;
}

// Avoids the copy that Snapshot makes, which counts with a hundred thousand images. The reference
// is only protected during the callback and must not be kept.
void Emulator::Read(const std::function<void(const State&)>& look) const {
  std::lock_guard lock(impl_->mu);
  impl_->NormalizeState();
  look(impl_->state);
}

void Emulator::SeedImages(std::size_t count) {
  Update([count](State& state) { emulator::SeedImages(state, count); });
}

// Rises with each Update and with each recorded request other than GET, HEAD and OPTIONS, before
// that request is routed. A higher number therefore means that something may have changed, not
// that it did.
std::uint64_t Emulator::StateVersion() const {
  std::lock_guard lock(impl_->mu);
  return impl_->state_version;
}

std::vector<RecordedRequest> Emulator::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

// Copies the matching requests in the order in which they were recorded.
std::vector<RecordedRequest> Emulator::RequestsTo(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<RecordedRequest> found;
  for (const RecordedRequest& request : impl_->requests) {
    if (PathMatches(request.path, path)) found.push_back(request);
  }
  return found;
}

void Emulator::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

void Emulator::InjectFault(Fault fault) {
  std::lock_guard lock(impl_->mu);
  // Faults wait in this list until Handle asks TakeFault for one that applies to a request.
  impl_->faults.push_back(std::move(fault));
}

void Emulator::ClearFaults() {
  // Drops the faults still waiting; one that a request has already taken runs its course.
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
}

}  // namespace stowbay::emulator
