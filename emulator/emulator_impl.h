#pragma once

// What the emulator's source files share: the server's state (`Emulator::Impl`)
// and the helpers its services build their answers with. Each service lives in
// a file of its own (registry_api.cc, scan_api.cc, identity.cc, regions.cc,
// builds.cc, chartmuseum.cc); emulator.cc holds the server, the request
// recording, the state lock and the dispatch, and faults.cc the planned
// misbehaviour.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "emulator/certificates.h"
#include "emulator/emulator.h"

namespace stowbay::emulator {

using json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// Text and crypto helpers (support.cc)

bool StartsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);
// `path` equals `pattern`, or ends with it where a path segment begins.
bool PathMatches(std::string_view path, std::string_view pattern);
std::vector<std::string> Split(std::string_view text, char separator);
std::string Hex(const unsigned char* data, size_t size);
std::string Sha256Hex(std::string_view data);
// `bytes` random bytes as 2 x `bytes` lowercase hexadecimal digits.
std::string RandomHexBytes(size_t bytes);
// Standard base64 alphabet, without "=" padding.
std::string Base64(std::string_view data);
// A token of three dot-separated parts whose middle part is `claims`.
std::string MakeJWT(const json& claims, const std::string& key);
std::int64_t Now();
std::string RFC3339(std::int64_t seconds);
// Append `text` to `out` as a JSON string, quotes included.
void AppendJSONString(std::string& out, std::string_view text);

// ---------------------------------------------------------------------------
// Answers

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Send the body line by line, pausing briefly before each progress
  // update, as a progress stream arrives.
  bool stream_lines = false;
  // When set, the body is made while it is sent, in chunks: each call appends
  // the next piece to its argument, and one that appends nothing ends the
  // body; false cuts the answer short. It runs without the lock and takes it
  // itself.
  std::function<bool(std::string& piece)> stream{};
};

Answer JSONAnswer(int status, const json& body);
Answer NoContent(int status = 204);
// English texts of the codes the services answer with.
std::string ErrorText(const std::string& code);
json ErrorBody(const std::string& code, const std::string& message, int rc, const std::string& request_id);

// ---------------------------------------------------------------------------
// Image references

struct Reference {
  std::string host;
  std::string namespace_;
  std::string repository;
  std::string tag;
  std::string digest;
};

// Split "host/namespace/repository:tag@digest"; a host is a first component
// with a "." or ":" in it, or "localhost". A single path component is the
// namespace when `single_is_namespace`, else a public repository.
Reference ParseReference(std::string text, bool single_is_namespace);

struct ImageName {
  std::string namespace_;
  std::string repository;
  std::string tag;
  std::string Path() const { return namespace_.empty() ? repository : namespace_ + "/" + repository; }
};

ImageName SplitImageName(const std::string& name);
// Fill in what a seeded image left out.
void Normalize(Image& image, std::int64_t started);

// ---------------------------------------------------------------------------
// Scan results (scan_api.cc)

struct ScanResult {
  json report;
  std::int64_t active_vulnerabilities = 0;
  std::int64_t active_configuration_issues = 0;
  std::int64_t exempt_issues = 0;
  std::int64_t IssueCount() const { return active_vulnerabilities + active_configuration_issues; }
};

// The report of `image` with the exemptions applied; without `with_report`
// only the counts are filled in.
ScanResult Scan(const Image& image, const std::vector<Exemption>& exemptions, bool with_report = true);

// ---------------------------------------------------------------------------
// The emulator

struct AccessTokenInfo {
  std::int64_t expiry = 0;
  bool expired = false;
};

struct Emulator::Impl {
  Options options;
  TestCertificates certificates;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::string ca_file;
  std::filesystem::path temp_dir;  // ours to remove, when the CA file lives there
  std::int64_t started = Now();
  std::string signing_key = RandomHexBytes(16);
  bool stopped = false;
  // Set by `Stop`; streamed answers read it without the lock.
  std::atomic<bool> stopping_streams{false};

  mutable std::mutex mu;
  std::condition_variable wake;
  bool stopping = false;
  State state;
  std::vector<RecordedRequest> requests;
  std::vector<Fault> faults;
  std::map<std::string, AccessTokenInfo> access_tokens;
  std::set<std::string> refresh_tokens;
  std::optional<SessionTokens> last_refreshed;
  std::uint64_t serial = 0;
  std::uint64_t state_version = 0;

  std::string BaseURL() const { return "https://" + options.address + ":" + std::to_string(port); }
  std::string RegistryHost() const { return options.address + ":" + std::to_string(port); }
  std::vector<Region> DefaultRegions() const;

  // Everything below is called with `mu` held.
  std::string NextRequestID();
  Answer Error(int status, const std::string& code, std::string message = {});
  Answer NoOperation(const RecordedRequest& request);
  SessionTokens IssueTokensLocked(std::chrono::seconds lifetime, bool expired);
  std::string RegistryTokenText(const RegistryToken& token) const;
  void NormalizeState();

  // Request handling (emulator.cc)
  // `upload`, when given, fills in what was read of a build context.
  void Handle(const httplib::Request& req, std::string body, httplib::Response& res,
              const RecordedRequest* upload = nullptr);
  RecordedRequest Record(const httplib::Request& req, std::string body);
  std::optional<Fault> TakeFault(const RecordedRequest& request);
  Answer FaultAnswer(const Fault& fault, const std::string& target);
  Answer PlainFaultAnswer(const Fault& fault, const std::string& target);
  // Answer with the body of a kHugeBody or kEndlessBody fault (no lock needed).
  void StreamFault(const Fault& fault, httplib::Response& res);
  Answer Route(const RecordedRequest& request);

  // identity.cc
  std::optional<Answer> CheckSession(const RecordedRequest& request);
  Answer IAMToken(const RecordedRequest& request);
  // regions.cc
  Answer RegionDocument();
  // chartmuseum.cc
  Answer ChartUpload(const RecordedRequest& request);
  // Pass `req` with `body` on to the upstream registry and its answer back.
  void ForwardToRegistry(const httplib::Request& req, const std::string& body, httplib::Response& res);
  // registry_api.cc
  Answer Registry(const RecordedRequest& request, const std::string& op, const std::string& host);
  Answer ListImages(const RecordedRequest& request, const std::string& host);
  Answer InspectImage(const std::string& ref_text);
  Answer RemoveImage(const std::string& ref_text, const std::string& host);
  Answer TagImage(const RecordedRequest& request);
  Answer AddNamespace(const std::string& name);
  Answer RemoveNamespace(const std::string& name);
  Answer SetQuotas(const std::string& body);
  Answer SetPlan(const std::string& body);
  Answer SetAuth(const std::string& body);
  Answer ListTokens();
  Answer AddToken(const RecordedRequest& request);
  const Image* FindImage(const Reference& ref) const;
  bool Owns(const std::string& namespace_) const;
  // builds.cc
  // Read a build context upload from `content_reader` as it arrives.
  static RecordedRequest ReadBuildContext(const httplib::Request& req, const httplib::ContentReader& content_reader);
  Answer Build(const RecordedRequest& request, const std::string& host);
  // scan_api.cc
  Answer Scan(const RecordedRequest& request, const std::string& op);
  Answer ChangeExemption(const std::string& method, const std::string& rest);
};

}  // namespace stowbay::emulator
