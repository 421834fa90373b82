#include "emulator/emulator.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "emulator/certificates.h"
#include "emulator/chart.h"

namespace stowbay::emulator {

namespace {

using json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// Text helpers

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// `path` equals `pattern`, or ends with it where a path segment begins.
bool PathMatches(std::string_view path, std::string_view pattern) {
  if (pattern.empty() || path == pattern) return true;
  if (!EndsWith(path, pattern)) return false;
  return pattern.front() == '/' || path[path.size() - pattern.size() - 1] == '/';
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string Hex(const unsigned char* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  return Hex(digest, size);
}

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> data(bytes);
  RAND_bytes(data.data(), static_cast<int>(bytes));
  return Hex(data.data(), bytes);
}

// Standard base64 alphabet, without "=" padding.
std::string Base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                             reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(size));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// A JSON text whose base64 form is the same in the standard and the URL
// alphabet: ASCII text only yields "+" or "/" (or "-" and "_") from the bytes
// ">", "?", "~" and DEL, which can only occur inside strings and are written as
// escapes here.
std::string TokenJSON(const json& value) {
  std::string text = value.dump(-1, ' ', true);
  std::string out;
  for (char c : text) {
    switch (c) {
      case '>':
        out += "\\u003e";
        break;
      case '?':
        out += "\\u003f";
        break;
      case '~':
        out += "\\u007e";
        break;
      case '\x7f':
        out += "\\u007f";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A token of three dot-separated parts whose middle part is `claims`.
std::string MakeJWT(const json& claims, const std::string& key) {
  json header = {{"kid", "emulator"}, {"alg", "HS256"}};
  std::string signed_part = Base64(TokenJSON(header)) + "." + Base64(TokenJSON(claims));
  std::string signature = Sha256Hex(key + signed_part);
  return signed_part + "." + signature;
}

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string RFC3339(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// ---------------------------------------------------------------------------
// Answers

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

Answer JSONAnswer(int status, const json& body) { return Answer{status, body.dump(), "application/json", {}}; }

Answer NoContent(int status = 204) { return Answer{status, "", "", {}}; }

// English texts of the codes the services answer with.
std::string ErrorText(const std::string& code) {
  static const std::map<std::string, std::string> kTexts = {
      {"SBG0002E", "You are not authorized to access the specified namespace."},
      {"SBG0003E", "Your request did not include a bearer token."},
      {"SBG0007E", "Your request did not include a target Account."},
      {"SBG0009E", "You are not authorized to access the specified account."},
      {"SBG0014E", "An error occurred when authenticating your request."},
      {"SBG0016E", "The provided authorization token has expired."},
      {"SBI0001I", "No namespaces were found for the targeted account."},
      {"SBI0101E", "The supplied image name was invalid."},
      {"SBI0103E", "The image was not found."},
      {"SBI0105E", "No vulnerability scan was found for your image."},
      {"SBN0003E", "The requested namespace is already in use in this registry."},
      {"SBN0007E", "The requested namespace is not valid."},
      {"SBN0009E", "Your account has reached the maximum number of allowed namespaces."},
      {"SBQ0103E", "The requested 'Storage' quota exceeds the pricing plan limit."},
      {"SBQ0104E", "The requested 'Traffic' quota exceeds the pricing plan limit."},
      {"SBQ0105E", "The requested quota document is not valid."},
      {"SBQ0106E", "The requested authorization options document is not valid."},
      {"SBQ0303E", "You cannot downgrade your pricing plan."},
      {"SBQ0305E", "The requested plan document is not valid."},
      {"SBQ0306E", "The pricing plan name provided is not valid."},
      {"SBQ0308E", "You cannot disable IAM Authorization."},
      {"SBT0010E", "The token description is too long."},
      {"SBT0102E", "The token was not found."},
  };
  auto it = kTexts.find(code);
  return it == kTexts.end() ? std::string() : it->second;
}

json ErrorBody(const std::string& code, const std::string& message, int rc, const std::string& request_id) {
  json body = {{"code", code}, {"message", message}};
  if (rc != 0) body["rc"] = rc;
  body["request-id"] = request_id;
  return body;
}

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
Reference ParseReference(std::string text, bool single_is_namespace) {
  Reference ref;
  size_t slash = text.find('/');
  if (slash != std::string::npos) {
    std::string first = text.substr(0, slash);
    if (first.find_first_of(".:") != std::string::npos || first == "localhost") {
      ref.host = first;
      text = text.substr(slash + 1);
    }
  }
  size_t at = text.find('@');
  if (at != std::string::npos) {
    ref.digest = text.substr(at + 1);
    text = text.substr(0, at);
  }
  size_t colon = text.rfind(':');
  size_t last_slash = text.rfind('/');
  if (colon != std::string::npos && (last_slash == std::string::npos || colon > last_slash)) {
    ref.tag = text.substr(colon + 1);
    text = text.substr(0, colon);
  }
  slash = text.find('/');
  if (slash == std::string::npos) {
    (single_is_namespace ? ref.namespace_ : ref.repository) = text;
  } else {
    ref.namespace_ = text.substr(0, slash);
    ref.repository = text.substr(slash + 1);
  }
  return ref;
}

struct ImageName {
  std::string namespace_;
  std::string repository;
  std::string tag;
  std::string Path() const { return namespace_.empty() ? repository : namespace_ + "/" + repository; }
};

ImageName SplitImageName(const std::string& name) {
  Reference ref = ParseReference(name, false);
  return ImageName{ref.namespace_, ref.repository, ref.tag.empty() ? "latest" : ref.tag};
}

// Fill in what a seeded image left out.
void Normalize(Image& image, std::int64_t started) {
  ImageName name = SplitImageName(image.name);
  image.name = name.Path() + ":" + name.tag;
  if (image.id.empty()) image.id = "sha256:" + Sha256Hex("image:" + image.name);
  if (image.digest.empty()) image.digest = "sha256:" + Sha256Hex("manifest:" + name.Path() + "@" + image.id);
  if (image.created == 0) image.created = started - 86400;
  if (image.size == 0) image.size = 27'000'000 + static_cast<std::int64_t>(image.name.size()) * 1'000'003;
}

// ---------------------------------------------------------------------------
// Exemptions and scan results

bool ScopeCovers(const Exemption& exemption, const ImageName& image) {
  if (!exemption.namespace_.empty() && exemption.namespace_ != image.namespace_) return false;
  if (!exemption.repository.empty() && exemption.repository != image.repository) return false;
  if (!exemption.tag.empty() && exemption.tag != image.tag) return false;
  return true;
}

bool IsExempt(const std::vector<Exemption>& exemptions, const ImageName& image, const std::string& type,
              const std::string& id) {
  return std::any_of(exemptions.begin(), exemptions.end(), [&](const Exemption& e) {
    return e.issue_type == type && e.issue_id == id && ScopeCovers(e, image);
  });
}

struct ScanResult {
  json report;
  std::int64_t active_vulnerabilities = 0;
  std::int64_t active_configuration_issues = 0;
  std::int64_t exempt_issues = 0;
  std::int64_t IssueCount() const { return active_vulnerabilities + active_configuration_issues; }
};

ScanResult Scan(const Image& image, const std::vector<Exemption>& exemptions) {
  ImageName name = SplitImageName(image.name);
  ScanResult result;
  json vulnerabilities = json::array();
  for (const Vulnerability& v : image.vulnerabilities) {
    bool cve_exempt = IsExempt(exemptions, name, "cve", v.cve_id);
    std::int64_t exempt_notices = 0;
    json notices = json::array();
    for (const SecurityNotice& n : v.security_notices) {
      bool notice_exempt = cve_exempt || IsExempt(exemptions, name, "sn", n.notice_id);
      if (notice_exempt) ++exempt_notices;
      json packages = json::array();
      for (const PackageFix& p : n.vulnerable_packages) {
        packages.push_back({{"description", p.description},
                            {"corrective_action", p.corrective_action},
                            {"fix_version", p.fix_version},
                            {"installed_version", p.installed_version},
                            {"package_name", p.package_name}});
      }
      notices.push_back({{"notice_id", n.notice_id},
                         {"notice", n.notice},
                         {"notice_exempt", notice_exempt},
                         {"summary", n.summary},
                         {"vulnerable_packages", packages}});
    }
    const auto total = static_cast<std::int64_t>(v.security_notices.size());
    std::string status = "active";
    if (cve_exempt || (total > 0 && exempt_notices == total)) {
      status = "exempt";
    } else if (exempt_notices > 0) {
      status = "partial";
    }
    (status == "exempt" ? result.exempt_issues : result.active_vulnerabilities) += 1;
    vulnerabilities.push_back({{"cve_id", v.cve_id},
                               {"summary", v.summary},
                               {"cve_exempt", cve_exempt},
                               {"exempt_status", status},
                               {"security_notice_count", total - exempt_notices},
                               {"exempt_security_notice_count", exempt_notices},
                               {"total_security_notice_count", total},
                               {"security_notices", notices}});
  }
  json configuration_issues = json::array();
  for (const ConfigurationIssue& c : image.configuration_issues) {
    bool exempt = IsExempt(exemptions, name, "configuration", c.type);
    (exempt ? result.exempt_issues : result.active_configuration_issues) += 1;
    json meta = json::object();
    for (const auto& [key, value] : c.meta) meta[key] = value;
    configuration_issues.push_back({{"type", c.type},
                                    {"exempt", exempt},
                                    {"description", c.description},
                                    {"corrective_action", c.corrective_action},
                                    {"meta", meta}});
  }
  std::string status = image.report_status;
  if (status.empty()) {
    status = result.IssueCount() > 0 ? "FAIL" : result.exempt_issues > 0 ? "WARN" : "OK";
  }
  result.report = {{"id", image.id.substr(image.id.find(':') + 1)},
                   {"scan_time", image.created + 300},
                   {"status", status},
                   {"vulnerabilities", vulnerabilities},
                   {"configuration_issues", configuration_issues}};
  return result;
}

json ExemptionJSON(const Exemption& e, const std::string& account_id) {
  std::string scope_type = "account";
  if (!e.tag.empty()) {
    scope_type = "image";
  } else if (!e.repository.empty()) {
    scope_type = "repository";
  } else if (!e.namespace_.empty()) {
    scope_type = "namespace";
  }
  return {{"issue_type", e.issue_type},
          {"issue_id", e.issue_id},
          {"account_id", account_id},
          {"scope",
           {{"scope_type", scope_type}, {"namespace", e.namespace_}, {"repository", e.repository}, {"tag", e.tag}}}};
}

struct ExemptionType {
  const char* identifier;
  const char* display_name;
  const char* validation_regex;
};

const std::vector<ExemptionType>& ExemptionTypes() {
  static const std::vector<ExemptionType> kTypes = {
      {"cve", "CVE", "^CVE-[0-9]{4}-[0-9]{4,}$"},
      {"sn", "Security Notice", "^[A-Za-z0-9][A-Za-z0-9:._-]*$"},
      {"configuration", "Configuration Issue ID", "^application_configuration:[A-Za-z0-9._-]+$"},
  };
  return kTypes;
}

}  // namespace

// ---------------------------------------------------------------------------
// Recorded requests and faults

std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (Lower(key) == Lower(name)) return value;
  }
  return {};
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return Lower(header.first) == Lower(name); });
}

std::string RecordedRequest::Param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

bool RecordedRequest::HasParam(const std::string& name) const { return params.count(name) > 0; }

Fault Fault::Unauthorized(std::string path) {
  Fault fault;
  fault.kind = Kind::kUnauthorized;
  fault.path = std::move(path);
  fault.status = 401;
  return fault;
}

Fault Fault::Error(std::string path, int status, std::string code, std::string message, std::string request_id) {
  Fault fault;
  fault.kind = Kind::kErrorBody;
  fault.path = std::move(path);
  fault.status = status;
  fault.code = std::move(code);
  fault.message = std::move(message);
  fault.request_id = std::move(request_id);
  return fault;
}

Fault Fault::NotJSON(std::string path, int status, std::string body) {
  Fault fault;
  fault.kind = Kind::kNotJSON;
  fault.path = std::move(path);
  fault.status = status;
  fault.body = std::move(body);
  return fault;
}

Fault Fault::EmptyErrors(std::string path, int status) {
  Fault fault;
  fault.kind = Kind::kEmptyErrors;
  fault.path = std::move(path);
  fault.status = status;
  return fault;
}

Fault Fault::EmptyBody(std::string path, int status) {
  Fault fault;
  fault.kind = Kind::kEmptyBody;
  fault.path = std::move(path);
  fault.status = status;
  return fault;
}

Fault Fault::Delay(std::string path, std::chrono::milliseconds delay) {
  Fault fault;
  fault.kind = Kind::kDelay;
  fault.path = std::move(path);
  fault.delay = delay;
  return fault;
}

Fault Fault::Redirect(std::string path, std::string location) {
  Fault fault;
  fault.kind = Kind::kRedirect;
  fault.path = std::move(path);
  fault.status = 302;
  fault.body = std::move(location);
  return fault;
}

Fault Fault::Cut(std::string path) {
  Fault fault;
  fault.kind = Kind::kCut;
  fault.path = std::move(path);
  return fault;
}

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
  std::string signing_key = RandomHex(16);
  bool stopped = false;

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

  std::string BaseURL() const { return "https://" + options.address + ":" + std::to_string(port); }
  std::string RegistryHost() const { return options.address + ":" + std::to_string(port); }

  std::vector<Region> DefaultRegions() const {
    const std::string host = RegistryHost();
    auto region = [&](std::string name, std::vector<std::string> aliases) {
      return Region{std::move(name), {host}, std::move(aliases), host, false};
    };
    return {region("us-south", {"ng", "dallas", "usa"}),
            region("uk-south", {"eu-gb", "london", "uk"}),
            region("eu-central", {"eu-de", "frankfurt", "germany"}),
            region("ap-south", {"au-syd", "sydney", "australia"}),
            region("international", {"global"}),
            region("ap-north", {"jp-tok", "japan", "tokyo"})};
  }

  std::string NextRequestID() {
    ++serial;
    char text[64];
    std::snprintf(text, sizeof text, "%08llx-%04x-4%03x-8%03x-%012llx",
                  static_cast<unsigned long long>(started & 0xffffffff), static_cast<unsigned>(port & 0xffff),
                  static_cast<unsigned>(serial >> 12 & 0xfff), static_cast<unsigned>(serial & 0xfff),
                  static_cast<unsigned long long>(serial));
    return text;
  }

  Answer Error(int status, const std::string& code, std::string message = {}) {
    if (message.empty()) message = ErrorText(code);
    return JSONAnswer(status, ErrorBody(code, message, status, NextRequestID()));
  }

  // Tokens (called with `mu` held).
  SessionTokens IssueTokensLocked(std::chrono::seconds lifetime, bool expired) {
    const Identity& id = state.identity;
    const std::int64_t now = Now();
    const std::int64_t expiry = now + lifetime.count();
    json claims = {{"iam_id", id.iam_id},
                   {"id", id.iam_id},
                   {"realmid", "IAM"},
                   {"jti", RandomHex(16)},
                   {"identifier", id.iam_id},
                   {"given_name", id.name.substr(0, id.name.find(' '))},
                   {"family_name", id.name.find(' ') == std::string::npos ? "" : id.name.substr(id.name.find(' ') + 1)},
                   {"name", id.name},
                   {"email", id.email},
                   {"sub", id.email},
                   {"account", {{"valid", true}, {"bss", id.account_id}, {"ims", id.ims_account_id}}},
                   {"iat", now},
                   {"exp", expiry},
                   {"iss", BaseURL() + "/identity"},
                   {"grant_type", "urn:orvane:params:oauth:grant-type:apikey"},
                   {"scope", "orvane openid"},
                   {"client_id", options.iam_client_id}};
    SessionTokens tokens{MakeJWT(claims, signing_key), "emu-refresh-" + RandomHex(24)};
    access_tokens[tokens.access_token] = AccessTokenInfo{expiry, expired};
    refresh_tokens.insert(tokens.refresh_token);
    return tokens;
  }

  std::string RegistryTokenText(const RegistryToken& token) const {
    json claims = {{"jti", token.id},
                   {"iss", "stowbay-emulator"},
                   {"sub", state.identity.account_id},
                   {"readonly", token.read_only}};
    if (token.expiry != 0) claims["exp"] = token.expiry;
    return MakeJWT(claims, signing_key);
  }

  void NormalizeState() {
    for (Image& image : state.images) Normalize(image, started);
    for (RegistryToken& token : state.registry_tokens) {
      if (token.id.empty()) {
        std::string hex = Sha256Hex("token:" + std::to_string(++serial) + token.description);
        token.id = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
                   hex.substr(20, 12);
      }
    }
  }

  // -------------------------------------------------------------------------
  // Request handling

  void Handle(const httplib::Request& req, std::string body, httplib::Response& res);
  RecordedRequest Record(const httplib::Request& req, std::string body);
  std::optional<Fault> TakeFault(const RecordedRequest& request);
  Answer FaultAnswer(const Fault& fault, const std::string& target);
  Answer Route(const RecordedRequest& request);
  std::optional<Answer> CheckSession(const RecordedRequest& request);
  Answer RegionDocument();
  Answer IAMToken(const RecordedRequest& request);
  Answer ChartUpload(const RecordedRequest& request);
  Answer Registry(const RecordedRequest& request, const std::string& op, const std::string& host);
  Answer Scan(const RecordedRequest& request, const std::string& op);
  Answer ListImages(const RecordedRequest& request, const std::string& host);
  Answer InspectImage(const std::string& ref_text);
  Answer RemoveImage(const std::string& ref_text, const std::string& host);
  Answer TagImage(const RecordedRequest& request);
  Answer AddNamespace(const std::string& name);
  Answer RemoveNamespace(const std::string& name);
  Answer SetQuotas(const std::string& body);
  Answer SetPlan(const std::string& body);
  Answer SetAuth(const std::string& body);
  Answer AddToken(const RecordedRequest& request);
  Answer Build(const RecordedRequest& request, const std::string& host);
  Answer ChangeExemption(const std::string& method, const std::string& rest);
  const Image* FindImage(const Reference& ref) const;
  bool Owns(const std::string& namespace_) const {
    return std::find(state.namespaces.begin(), state.namespaces.end(), namespace_) != state.namespaces.end();
  }
};

RecordedRequest Emulator::Impl::Record(const httplib::Request& req, std::string body) {
  RecordedRequest record;
  record.method = req.method;
  record.path = req.path;
  size_t question = req.target.find('?');
  if (question != std::string::npos) record.query = req.target.substr(question + 1);
  httplib::Params params;
  if (!record.query.empty()) httplib::detail::parse_query_text(record.query, params);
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
  record.body = std::move(body);
  return record;
}

std::optional<Fault> Emulator::Impl::TakeFault(const RecordedRequest& request) {
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (!it->method.empty() && it->method != request.method) continue;
    if (!PathMatches(request.path, it->path)) continue;
    Fault fault = *it;
    if (it->times > 0 && --it->times == 0) faults.erase(it);
    return fault;
  }
  return std::nullopt;
}

Answer Emulator::Impl::FaultAnswer(const Fault& fault, const std::string& target) {
  switch (fault.kind) {
    case Fault::Kind::kUnauthorized:
      return Error(401, "SBG0016E");
    case Fault::Kind::kErrorBody:
      if (!fault.body.empty()) return Answer{fault.status, fault.body, "application/json", {}};
      return JSONAnswer(fault.status, ErrorBody(fault.code, fault.message, fault.status,
                                                fault.request_id.empty() ? NextRequestID() : fault.request_id));
    case Fault::Kind::kNotJSON:
      return Answer{fault.status,
                    fault.body.empty() ? "<html><head><title>" + std::to_string(fault.status) +
                                             "</title></head><body>Service unavailable</body></html>\n"
                                       : fault.body,
                    "text/html",
                    {}};
    case Fault::Kind::kEmptyErrors:
      return JSONAnswer(fault.status, json{{"errors", json::array()}});
    case Fault::Kind::kEmptyBody:
      return NoContent(fault.status);
    case Fault::Kind::kRedirect: {
      Answer answer = NoContent(fault.status);
      answer.headers.emplace_back("Location", fault.body.empty() ? target : fault.body);
      return answer;
    }
    case Fault::Kind::kDelay:
    case Fault::Kind::kCut:
      break;
  }
  return NoContent(500);
}

void Emulator::Impl::Handle(const httplib::Request& req, std::string body, httplib::Response& res) {
  RecordedRequest request = Record(req, std::move(body));
  std::optional<Fault> fault;
  {
    std::lock_guard lock(mu);
    requests.push_back(request);
    fault = TakeFault(request);
  }
  Answer answer;
  if (fault && fault->kind == Fault::Kind::kDelay) {
    std::unique_lock lock(mu);
    wake.wait_for(lock, fault->delay, [this] { return stopping; });
  }
  if (fault && fault->kind != Fault::Kind::kDelay && fault->kind != Fault::Kind::kCut) {
    std::lock_guard lock(mu);
    answer = FaultAnswer(*fault, req.target);
  } else {
    std::lock_guard lock(mu);
    NormalizeState();
    answer = Route(request);
  }

  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  if (fault && fault->kind == Fault::Kind::kCut && answer.body.size() >= 2) {
    // Announce the whole length, send half and then drop the connection.
    auto body = std::make_shared<std::string>(std::move(answer.body));
    const size_t half = body->size() / 2;
    res.set_content_provider(body->size(), answer.content_type,
                             [body, half](size_t offset, size_t length, httplib::DataSink& sink) {
                               if (offset >= half) return false;
                               sink.write(body->data() + offset, std::min(length, half - offset));
                               return true;
                             });
    return;
  }
  if (!answer.body.empty() || !answer.content_type.empty()) res.set_content(answer.body, answer.content_type);
}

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
    rest = rest.substr(3);
  }
  if (StartsWith(rest, "/api/")) {
    size_t end = rest.find('/', 5);
    std::string op = end == std::string::npos ? "" : rest.substr(end);
    const bool scan_op = StartsWith(op, "/report/") || StartsWith(op, "/exempt/") || StartsWith(op, "/exemptions/");
    if (!op.empty() && (scan_op || !va_prefix)) {
      if (auto refused = CheckSession(request)) return *refused;
      return scan_op ? Scan(request, op) : Registry(request, op, host);
    }
  }
  return JSONAnswer(
      404, ErrorBody("EMU0404E", "The emulator has no operation " + method + " " + path + ".", 404, NextRequestID()));
}

std::optional<Answer> Emulator::Impl::CheckSession(const RecordedRequest& request) {
  const std::string authorization = request.Header("Authorization");
  if (authorization.empty()) return Error(400, "SBG0003E");
  size_t space = authorization.find(' ');
  if (space == std::string::npos || Lower(authorization.substr(0, space)) != "bearer") return Error(401, "SBG0014E");
  auto token = access_tokens.find(authorization.substr(space + 1));
  if (token == access_tokens.end()) return Error(401, "SBG0014E");
  if (token->second.expired || token->second.expiry <= Now()) return Error(401, "SBG0016E");
  const std::string account = request.Header("Account");
  if (account.empty()) return Error(400, "SBG0007E");
  if (account != state.identity.account_id) return Error(401, "SBG0009E");
  return std::nullopt;
}

Answer Emulator::Impl::RegionDocument() {
  if (state.region_document) {
    return Answer{state.region_document_status, *state.region_document, "application/json", {}};
  }
  json list = json::array();
  for (const Region& region : state.regions) {
    json entry = {{"name", region.name},
                  {"registryUrls", region.registry_urls},
                  {"aliases", region.aliases},
                  {"primaryDomain", region.primary_domain}};
    if (region.hidden) entry["hidden"] = true;
    list.push_back(entry);
  }
  return Answer{state.region_document_status, list.dump(), "application/json", {}};
}

Answer Emulator::Impl::IAMToken(const RecordedRequest& request) {
  auto iam_error = [&](int status, const std::string& code, const std::string& message) {
    return JSONAnswer(status, {{"context", {{"requestId", NextRequestID()}}},
                               {"errorCode", code},
                               {"errorMessage", message},
                               {"errorDetails", ""}});
  };
  const std::string expected = "Basic " + Base64(options.iam_client_id + ":" + options.iam_client_secret);
  std::string credentials = request.Header("Authorization");
  // The padding is optional for us; compare without it.
  while (!credentials.empty() && credentials.back() == '=') credentials.pop_back();
  if (credentials != expected) return iam_error(400, "TWNIM0415E", "Provided client id or secret is invalid.");
  if (request.Param("grant_type") != "refresh_token") {
    return iam_error(400, "TWNIM0401E", "Grant type is not supported: " + request.Param("grant_type"));
  }
  const std::string refresh_token = request.Param("refresh_token");
  if (refresh_tokens.count(refresh_token) == 0) {
    return iam_error(400, "TWNIM0407E", "Provided refresh token is invalid.");
  }
  SessionTokens tokens = IssueTokensLocked(options.access_token_lifetime, false);
  last_refreshed = tokens;
  return JSONAnswer(200, {{"access_token", tokens.access_token},
                          {"refresh_token", tokens.refresh_token},
                          {"token_type", "Bearer"},
                          {"expires_in", options.access_token_lifetime.count()},
                          {"expiration", Now() + options.access_token_lifetime.count()},
                          {"scope", "orvane openid"}});
}

Answer Emulator::Impl::ChartUpload(const RecordedRequest& request) {
  if (!options.chartmuseum_user.empty()) {
    const std::string expected = "Basic " + Base64(options.chartmuseum_user + ":" + options.chartmuseum_password);
    std::string credentials = request.Header("Authorization");
    while (!credentials.empty() && credentials.back() == '=') credentials.pop_back();
    if (credentials != expected) return JSONAnswer(401, {{"error", "unauthorized"}});
  }
  auto chart = ReadChartNameAndVersion(request.body);
  if (!chart) return JSONAnswer(500, {{"error", chart.error().message}});
  const std::string id = chart->first + "-" + chart->second;
  if (std::find(state.charts.begin(), state.charts.end(), id) != state.charts.end()) {
    return JSONAnswer(409, {{"error", "file already exists"}});
  }
  state.charts.push_back(id);
  return JSONAnswer(201, {{"saved", true}});
}

// ---------------------------------------------------------------------------
// Registry API

Answer Emulator::Impl::Registry(const RecordedRequest& request, const std::string& op, const std::string& host) {
  const std::string& method = request.method;
  if (op == "/namespaces" && method == "GET") {
    std::vector<std::string> names = state.namespaces;
    std::sort(names.begin(), names.end());
    return JSONAnswer(200, names);
  }
  if (StartsWith(op, "/namespaces/") && method == "PUT") return AddNamespace(op.substr(12));
  if (StartsWith(op, "/namespaces/") && method == "DELETE") return RemoveNamespace(op.substr(12));
  if (op == "/images" && method == "GET") return ListImages(request, host);
  if (op == "/images/tags" && method == "POST") return TagImage(request);
  if (StartsWith(op, "/images/") && EndsWith(op, "/json") && method == "GET") {
    return InspectImage(op.substr(8, op.size() - 8 - 5));
  }
  if (StartsWith(op, "/images/") && method == "DELETE") return RemoveImage(op.substr(8), host);
  if (op == "/quotas" && method == "GET") {
    const Quota& q = state.quota;
    json body = json::object();
    if (q.has_usage) body["usage"] = {{"traffic", q.traffic_usage}, {"store", q.store_usage}};
    body["limit"] = {{"traffic", q.traffic_limit}, {"store", q.store_limit}};
    return JSONAnswer(200, body);
  }
  if (op == "/quotas" && method == "PATCH") return SetQuotas(request.body);
  if (op == "/plans" && method == "GET") return JSONAnswer(200, {{"plan", state.plan}});
  if (op == "/plans" && method == "PATCH") return SetPlan(request.body);
  if (op == "/auth" && method == "PATCH") return SetAuth(request.body);
  if (op == "/auth" && method == "GET") return JSONAnswer(200, {{"iam_authz", state.iam_authz}});
  if (op == "/tokens" && method == "GET") {
    json tokens = json::array();
    for (const RegistryToken& t : state.registry_tokens) {
      json doc = {{"_id", t.id}, {"owner", state.identity.iam_id}, {"token", ""}};
      if (t.expiry != 0) doc["expiry"] = t.expiry;
      if (t.revoked) doc["revoked"] = true;
      if (!t.description.empty()) doc["secondary_owner"] = t.description;
      if (t.read_only) doc["readonly"] = true;
      tokens.push_back(doc);
    }
    return JSONAnswer(200, {{"tokens", tokens}});
  }
  if (op == "/tokens" && method == "POST") return AddToken(request);
  if (StartsWith(op, "/tokens/") && (method == "GET" || method == "DELETE")) {
    const std::string id = op.substr(8);
    auto it = std::find_if(state.registry_tokens.begin(), state.registry_tokens.end(),
                           [&](const RegistryToken& t) { return t.id == id; });
    if (it == state.registry_tokens.end()) return Error(404, "SBT0102E");
    if (method == "GET") return JSONAnswer(200, {{"token", RegistryTokenText(*it)}});
    state.registry_tokens.erase(it);
    return NoContent();
  }
  if (op == "/messages" && method == "GET") return JSONAnswer(200, state.notice);
  if (op == "/builds" && method == "POST") return Build(request, host);
  return JSONAnswer(404, ErrorBody("EMU0404E", "The emulator has no operation " + method + " " + request.path + ".",
                                   404, NextRequestID()));
}

const Image* Emulator::Impl::FindImage(const Reference& ref) const {
  const std::string tag = ref.tag.empty() && ref.digest.empty() ? "latest" : ref.tag;
  for (const Image& image : state.images) {
    ImageName name = SplitImageName(image.name);
    if (name.namespace_ != ref.namespace_ || name.repository != ref.repository) continue;
    if (image.public_image ? !ref.namespace_.empty() : !Owns(name.namespace_)) continue;
    if (!ref.digest.empty() ? image.digest == ref.digest : name.tag == tag) return &image;
  }
  return nullptr;
}

Answer Emulator::Impl::ListImages(const RecordedRequest& request, const std::string& host) {
  const bool include_public = request.Param("includeORVANE") == "true";
  const std::string namespace_filter = request.Param("namespace");
  const std::string repository_filter = request.Param("repository");
  if (state.namespaces.empty() && !include_public) return Error(404, "SBI0001I");
  if (!namespace_filter.empty() && !Owns(namespace_filter)) return Error(403, "SBG0002E");

  struct Group {
    const Image* first;
    std::vector<std::string> names;
  };
  std::vector<std::pair<std::string, Group>> groups;  // by digest, in seeding order
  for (const Image& image : state.images) {
    ImageName name = SplitImageName(image.name);
    if (image.public_image ? !include_public : !Owns(name.namespace_)) continue;
    if (!namespace_filter.empty() && name.namespace_ != namespace_filter) continue;
    if (!repository_filter.empty() && name.repository != repository_filter) continue;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == image.digest; });
    if (it == groups.end()) {
      groups.push_back({image.digest, Group{&image, {}}});
      it = std::prev(groups.end());
    }
    it->second.names.push_back(host + "/" + name.Path() + ":" + name.tag);
  }

  json list = json::array();
  for (const auto& [digest, group] : groups) {
    const Image& image = *group.first;
    ScanResult scan = emulator::Scan(image, state.exemptions);
    json repo_digests = json::array();
    repo_digests.push_back(host + "/" + SplitImageName(image.name).Path() + "@" + digest);
    json labels = json::object();
    for (const auto& [key, value] : image.labels) labels[key] = value;
    std::string vulnerable = image.vulnerable;
    if (vulnerable.empty()) vulnerable = scan.IssueCount() > 0 ? "true" : "false";
    list.push_back({{"Id", image.id},
                    {"ParentId", ""},
                    {"DigestTags", {{digest, group.names}}},
                    {"RepoTags", group.names},
                    {"RepoDigests", repo_digests},
                    {"Created", image.created},
                    {"Size", image.size},
                    {"VirtualSize", image.size},
                    {"Labels", labels},
                    {"Vulnerable", vulnerable},
                    {"VulnerabilityCount", scan.active_vulnerabilities},
                    {"ConfigurationIssueCount", scan.active_configuration_issues},
                    {"IssueCount", scan.IssueCount()},
                    {"ExemptIssueCount", scan.exempt_issues}});
  }
  return JSONAnswer(200, list);
}

Answer Emulator::Impl::InspectImage(const std::string& ref_text) {
  Reference ref = ParseReference(ref_text, false);
  if (ref.repository.empty()) return Error(400, "SBI0101E");
  const Image* image = FindImage(ref);
  if (!image) return Error(404, "SBI0103E");
  json labels = image->labels.empty() ? json(nullptr) : json::object();
  for (const auto& [key, value] : image->labels) labels[key] = value;
  auto config = [&] {
    return json{{"Hostname", ""},
                {"Domainname", ""},
                {"User", ""},
                {"AttachStdin", false},
                {"AttachStdout", false},
                {"AttachStderr", false},
                {"Tty", false},
                {"OpenStdin", false},
                {"StdinOnce", false},
                {"Env", image->env.empty() ? json(nullptr) : json(image->env)},
                {"Cmd", image->cmd.empty() ? json(nullptr) : json(image->cmd)},
                {"Image", ""},
                {"Volumes", nullptr},
                {"WorkingDir", ""},
                {"Entrypoint", nullptr},
                {"OnBuild", nullptr},
                {"Labels", labels}};
  };
  const std::string hash = image->id.substr(image->id.find(':') + 1);
  return JSONAnswer(
      200, {{"Id", image->id},
            {"Parent", ""},
            {"Comment", ""},
            {"Created", RFC3339(image->created)},
            {"Container", ""},
            {"ContainerConfig", config()},
            {"DockerVersion", "20.10.24"},
            {"Author", ""},
            {"Config", config()},
            {"Architecture", "amd64"},
            {"Os", "linux"},
            {"Size", image->size},
            {"VirtualSize", image->size},
            {"RootFS",
             {{"Type", "layers"},
              {"Layers", {"sha256:" + Sha256Hex("layer0:" + hash), "sha256:" + Sha256Hex("layer1:" + hash)}}}}});
}

Answer Emulator::Impl::RemoveImage(const std::string& ref_text, const std::string& host) {
  Reference ref = ParseReference(ref_text, false);
  if (ref.repository.empty()) return Error(400, "SBI0101E");
  if (!ref.namespace_.empty() && !Owns(ref.namespace_)) return Error(403, "SBG0002E");
  const Image* found = FindImage(ref);
  if (!found || found->public_image) return Error(404, "SBI0103E");
  const std::string path = SplitImageName(found->name).Path();
  std::string untagged;
  if (!ref.digest.empty()) {
    const std::string digest = found->digest;
    std::erase_if(state.images, [&](const Image& image) {
      return !image.public_image && SplitImageName(image.name).Path() == path && image.digest == digest;
    });
    untagged = host + "/" + path + "@" + digest;
  } else {
    untagged = host + "/" + found->name;
    const std::string name = found->name;
    std::erase_if(state.images, [&](const Image& image) { return !image.public_image && image.name == name; });
  }
  return JSONAnswer(200, {{"Untagged", untagged}});
}

Answer Emulator::Impl::TagImage(const RecordedRequest& request) {
  Reference from = ParseReference(request.Param("fromimage"), false);
  Reference to = ParseReference(request.Param("toimage"), false);
  if (from.repository.empty() || to.repository.empty() || to.namespace_.empty() || !to.digest.empty()) {
    return Error(400, "SBI0101E");
  }
  if (!Owns(to.namespace_)) return Error(403, "SBG0002E");
  const Image* source = FindImage(from);
  if (!source) return Error(404, "SBI0103E");
  Image copy = *source;
  copy.public_image = false;
  copy.name = to.namespace_ + "/" + to.repository + ":" + (to.tag.empty() ? "latest" : to.tag);
  copy.digest.clear();
  std::erase_if(state.images, [&](const Image& image) { return !image.public_image && image.name == copy.name; });
  Normalize(copy, started);
  state.images.push_back(copy);
  return NoContent(201);
}

Answer Emulator::Impl::AddNamespace(const std::string& name) {
  static const RE2 kValid("^[a-z0-9][a-z0-9_-]{2,28}[a-z0-9]$");
  if (!RE2::FullMatch(name, kValid)) return Error(400, "SBN0007E");
  if (Owns(name)) return JSONAnswer(200, {{"namespace", name}});
  if (std::find(state.foreign_namespaces.begin(), state.foreign_namespaces.end(), name) !=
      state.foreign_namespaces.end()) {
    return Error(409, "SBN0003E");
  }
  if (state.namespaces.size() >= 100) return Error(403, "SBN0009E");
  state.namespaces.push_back(name);
  return JSONAnswer(201, {{"namespace", name}});
}

Answer Emulator::Impl::RemoveNamespace(const std::string& name) {
  if (!Owns(name)) return Error(403, "SBG0002E");
  std::erase(state.namespaces, name);
  std::erase_if(state.images, [&](const Image& image) {
    return !image.public_image && SplitImageName(image.name).namespace_ == name;
  });
  std::erase_if(state.exemptions, [&](const Exemption& e) { return e.namespace_ == name; });
  return NoContent();
}

namespace {

// Read an unsigned 64-bit member, refusing other JSON types.
bool ReadUnsigned(const json& body, const char* key, std::uint64_t& out) {
  if (!body.contains(key)) return true;
  const json& value = body.at(key);
  if (!value.is_number_unsigned()) return false;
  out = value.get<std::uint64_t>();
  return true;
}

std::optional<json> ParseObject(const std::string& text) {
  json body = json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

}  // namespace

Answer Emulator::Impl::SetQuotas(const std::string& text) {
  auto body = ParseObject(text);
  std::uint64_t traffic = 0;
  std::uint64_t store = 0;
  if (!body || !ReadUnsigned(*body, "traffic", traffic) || !ReadUnsigned(*body, "store", store)) {
    return Error(400, "SBQ0105E");
  }
  // Free plan limits; 0 leaves a quota as it is.
  if (Lower(state.plan) == "free") {
    if (store != 0 && store > 512) return Error(403, "SBQ0103E");
    if (traffic != 0 && traffic > 5120) return Error(403, "SBQ0104E");
  }
  if (traffic != 0) state.quota.traffic_limit = traffic;
  if (store != 0) state.quota.store_limit = store;
  return NoContent();
}

Answer Emulator::Impl::SetPlan(const std::string& text) {
  auto body = ParseObject(text);
  if (!body || !body->contains("plan") || !body->at("plan").is_string()) return Error(400, "SBQ0305E");
  const std::string wanted = body->at("plan").get<std::string>();
  std::string plan;
  if (Lower(wanted) == "free") plan = "Free";
  if (Lower(wanted) == "standard") plan = "Standard";
  if (plan.empty()) return Error(403, "SBQ0306E");
  if (plan == "Free" && Lower(state.plan) != "free") return Error(403, "SBQ0303E");
  state.plan = plan;
  if (plan == "Standard") {
    state.quota.store_limit = kUnlimited;
    state.quota.traffic_limit = kUnlimited;
  }
  return NoContent();
}

Answer Emulator::Impl::SetAuth(const std::string& text) {
  auto body = ParseObject(text);
  if (!body || !body->contains("iam_authz") || !body->at("iam_authz").is_boolean()) return Error(400, "SBQ0106E");
  const bool wanted = body->at("iam_authz").get<bool>();
  if (!wanted && state.iam_authz) return Error(403, "SBQ0308E");
  state.iam_authz = wanted;
  return NoContent();
}

Answer Emulator::Impl::AddToken(const RecordedRequest& request) {
  RegistryToken token;
  token.description = request.Param("secondaryOwner");
  if (token.description.size() >= 200) return Error(400, "SBT0010E");
  token.read_only = request.Param("write") != "true";
  token.expiry = request.Param("permanent") == "true" ? 0 : Now() + 365 * 86400;
  state.registry_tokens.push_back(token);
  NormalizeState();
  return JSONAnswer(200, {{"token", RegistryTokenText(state.registry_tokens.back())}});
}

Answer Emulator::Impl::Build(const RecordedRequest& request, const std::string& host) {
  Reference ref = ParseReference(request.Param("t"), false);
  if (ref.repository.empty() || ref.namespace_.empty() || !ref.digest.empty()) return Error(400, "SBI0101E");
  if (!Owns(ref.namespace_)) return Error(403, "SBG0002E");
  Image image;
  image.name = ref.namespace_ + "/" + ref.repository + ":" + (ref.tag.empty() ? "latest" : ref.tag);
  image.id = "sha256:" + Sha256Hex("build:" + request.body + image.name + std::to_string(++serial));
  image.created = Now();
  image.size = 5'000'000 + static_cast<std::int64_t>(request.body.size()) * 3;
  std::erase_if(state.images, [&](const Image& i) { return !i.public_image && i.name == image.name; });
  Normalize(image, started);
  state.images.push_back(image);

  const std::string dockerfile = request.Param("dockerfile").empty() ? "Dockerfile" : request.Param("dockerfile");
  const std::string short_id = image.id.substr(7, 12);
  std::string body;
  for (const json& line : {json{{"stream", "Step 1/1 : building " + dockerfile + " from a context of " +
                                               std::to_string(request.body.size()) + " bytes\n"}},
                           json{{"aux", {{"ID", image.id}}}}, json{{"stream", "Successfully built " + short_id + "\n"}},
                           json{{"stream", "Successfully tagged " + host + "/" + image.name + "\n"}}}) {
    body += line.dump() + "\n";
  }
  return Answer{200, body, "application/json", {}};
}

// ---------------------------------------------------------------------------
// Scan API

Answer Emulator::Impl::Scan(const RecordedRequest& request, const std::string& op) {
  const std::string& method = request.method;
  const std::string& account = state.identity.account_id;
  if (StartsWith(op, "/report/image/") && method == "GET") {
    Reference ref = ParseReference(op.substr(14), false);
    if (ref.repository.empty()) return Error(400, "SBI0101E");
    const Image* image = FindImage(ref);
    if (!image) return Error(404, "SBI0103E");
    if (!image->has_report) return Error(404, "SBI0105E");
    return JSONAnswer(200, emulator::Scan(*image, state.exemptions).report);
  }
  if (op == "/exemptions/account" && method == "GET") {
    json list = json::array();
    for (const Exemption& e : state.exemptions) list.push_back(ExemptionJSON(e, account));
    return JSONAnswer(200, list);
  }
  if (op == "/exempt/types" && method == "GET") {
    json list = json::array();
    for (const ExemptionType& type : ExemptionTypes()) {
      list.push_back({{"identifier", type.identifier},
                      {"display_name", type.display_name},
                      {"validation_regex", type.validation_regex}});
    }
    return JSONAnswer(200, list);
  }
  if (StartsWith(op, "/exempt/image")) {
    const std::string rest = op.substr(13);
    std::vector<std::string> parts = Split(rest, '/');
    const bool issue_path = parts.size() >= 4 && parts[parts.size() - 3] == "issue";
    if (issue_path && (method == "POST" || method == "DELETE")) return ChangeExemption(method, rest);
    if (method == "GET" && (rest.empty() || rest[0] == '/')) {
      Reference scope = ParseReference(rest.empty() ? "" : rest.substr(1), true);
      json list = json::array();
      for (const Exemption& e : state.exemptions) {
        if (e.namespace_ == scope.namespace_ && e.repository == scope.repository && e.tag == scope.tag) {
          list.push_back(ExemptionJSON(e, account));
        }
      }
      return JSONAnswer(200, list);
    }
  }
  return JSONAnswer(404, ErrorBody("EMU0404E", "The emulator has no operation " + method + " " + request.path + ".",
                                   404, NextRequestID()));
}

Answer Emulator::Impl::ChangeExemption(const std::string& method, const std::string& rest) {
  // rest: "[/<scope>]/issue/<type>/<id>"
  size_t id_start = rest.rfind('/');
  size_t type_start = rest.rfind('/', id_start - 1);
  size_t issue_start = rest.rfind('/', type_start - 1);
  Exemption exemption;
  exemption.issue_id = rest.substr(id_start + 1);
  exemption.issue_type = rest.substr(type_start + 1, id_start - type_start - 1);
  const std::string scope_text = issue_start == 0 ? "" : rest.substr(1, issue_start - 1);
  Reference scope = ParseReference(scope_text, true);
  exemption.namespace_ = scope.namespace_;
  exemption.repository = scope.repository;
  exemption.tag = scope.tag;

  auto type = std::find_if(ExemptionTypes().begin(), ExemptionTypes().end(),
                           [&](const ExemptionType& t) { return exemption.issue_type == t.identifier; });
  if (type == ExemptionTypes().end()) {
    return JSONAnswer(400, ErrorBody("SWE0400E", "The issue type '" + exemption.issue_type + "' is not valid.", 400,
                                     NextRequestID()));
  }
  if (!RE2::FullMatch(exemption.issue_id, RE2(type->validation_regex))) {
    return JSONAnswer(
        400, ErrorBody("SWE0401E", "The issue ID '" + exemption.issue_id + "' is not valid.", 400, NextRequestID()));
  }
  if (!exemption.namespace_.empty() && !Owns(exemption.namespace_)) return Error(403, "SBG0002E");
  auto same = [&](const Exemption& e) {
    return e.issue_type == exemption.issue_type && e.issue_id == exemption.issue_id &&
           e.namespace_ == exemption.namespace_ && e.repository == exemption.repository && e.tag == exemption.tag;
  };
  auto it = std::find_if(state.exemptions.begin(), state.exemptions.end(), same);
  if (method == "DELETE") {
    if (it == state.exemptions.end()) {
      return JSONAnswer(404, ErrorBody("SWE0404E", "The exemption was not found.", 404, NextRequestID()));
    }
    state.exemptions.erase(it);
    return NoContent();
  }
  if (it != state.exemptions.end()) return JSONAnswer(200, ExemptionJSON(*it, state.identity.account_id));
  state.exemptions.push_back(exemption);
  return JSONAnswer(201, ExemptionJSON(exemption, state.identity.account_id));
}

// ---------------------------------------------------------------------------
// Public interface

Emulator::Emulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Emulator::~Emulator() { Stop(); }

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
  Impl* self = impl.get();
  auto handler = [self](const httplib::Request& req, httplib::Response& res) { self->Handle(req, req.body, res); };
  // Requests with a body read it themselves: the library would refuse a
  // form-encoded body above 8 KiB (a chart sent by a client that labels every
  // POST as a form).
  auto reading_handler = [self](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& content_reader) {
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
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  });

  if (options.port == 0) {
    impl->port = impl->server->bind_to_any_port(options.address);
  } else {
    impl->port = impl->server->bind_to_port(options.address, options.port) ? options.port : -1;
  }
  if (impl->port <= 0) {
    return base::MakeError("cannot listen on " + options.address + ":" + std::to_string(options.port));
  }

  std::error_code ec;
  if (options.ca_file.empty()) {
    impl->temp_dir = std::filesystem::temp_directory_path(ec) / ("stowbay-emulator-" + RandomHex(8));
    std::filesystem::create_directories(impl->temp_dir, ec);
    if (ec) return base::MakeError("cannot create " + impl->temp_dir.string() + ": " + ec.message());
    impl->ca_file = (impl->temp_dir / "ca.pem").string();
  } else {
    impl->ca_file = options.ca_file;
  }
  {
    std::ofstream out(impl->ca_file, std::ios::binary | std::ios::trunc);
    out << impl->certificates.ca_pem;
    if (!out.flush()) return base::MakeError("cannot write the CA file " + impl->ca_file);
  }

  impl->state.regions = impl->DefaultRegions();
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
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::unique_ptr<Emulator>(new Emulator(std::move(impl)));
}

void Emulator::Stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->server->stop();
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
  for (auto& [token, info] : impl_->access_tokens) info.expired = true;
}

std::optional<SessionTokens> Emulator::LastRefreshed() const {
  std::lock_guard lock(impl_->mu);
  return impl_->last_refreshed;
}

State Emulator::Snapshot() const {
  std::lock_guard lock(impl_->mu);
  impl_->NormalizeState();
  return impl_->state;
}

void Emulator::Update(const std::function<void(State&)>& change) {
  std::lock_guard lock(impl_->mu);
  change(impl_->state);
  impl_->NormalizeState();
}

std::vector<RecordedRequest> Emulator::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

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
  impl_->faults.push_back(std::move(fault));
}

void Emulator::ClearFaults() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
}

}  // namespace stowbay::emulator
