#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"

// An in-memory stand-in for the registry service, the scan service, the IAM
// token service, the region list document and a ChartMuseum, served over HTTPS
// with a certificate from a test CA generated at start.
//
// Addresses served (all under `BaseURL()`):
//   GET  /static/vexregions/<any name>        region list document
//   POST /identity/token                      IAM refresh-token grant
//   *    /api/<version>/...                   registry API (namespaces, images, quotas, plans,
//                                             auth, tokens, messages, builds)
//   *    /va/api/<version>/... or /api/<version>/...
//                                             scan API (report, exempt, exemptions)
//   GET  /health, POST /api/charts            ChartMuseum
//   *    /v2/...                              passed on to `Options::registry_upstream` when set
// The version segment is not checked, so any "registry-api-version" works.
//
// To point the plugin at it: SSL_CERT_FILE=`CAFile()`, SB_REGIONS_URL=`RegionsURL()`,
// IAM_ENDPOINT=`BaseURL()` (or the host record's IAM endpoint), and a host session
// whose IAM token is "Bearer " + `IssueTokens().access_token`, with the refresh
// token beside it and the account GUID of `State::identity`. Every default region
// names `RegistryHost()`; to tell regions apart, give them different names of the
// emulator in `State::regions` (for example "localhost:<port>" and
// "127.0.0.1:<port>"; both are in the certificate).
namespace stowbay::emulator {

inline constexpr std::uint64_t kUnlimited = UINT64_MAX;
// `Image::scan_running_for` of a scan that never finishes.
inline constexpr std::int64_t kScanNeverFinishes = -1;

struct Options {
  // Loopback address to listen on, and the port; 0 picks a free port.
  std::string address = "127.0.0.1";
  int port = 0;
  // Where to write the CA certificate (PEM) that signed the server certificate.
  // Empty: a file in a temporary folder that the emulator removes on `Stop`.
  std::string ca_file;
  // Further DNS names for the server certificate, beside "localhost" and the
  // listening address.
  std::vector<std::string> extra_host_names;
  // Client credentials expected in the Basic header of the IAM token endpoint.
  std::string iam_client_id = "tw";
  std::string iam_client_secret = "kq";
  // Life of access tokens issued by the IAM token endpoint.
  std::chrono::seconds access_token_lifetime{3600};
  // ChartMuseum Basic credentials; an empty user accepts uploads without them.
  std::string chartmuseum_user;
  std::string chartmuseum_password;
  // Plain-HTTP address of a container registry ("http://127.0.0.1:5000")
  // that requests below "/v2/" are passed on to, so that the registry host of
  // the regions serves the image registry as well. The registry should answer
  // with relative Location headers. Empty: "/v2/" is not served.
  std::string registry_upstream;
};

// Who the emulated session belongs to; access tokens carry these as claims
// ("account.bss", "iam_id", "email", "sub", "name").
struct Identity {
  std::string account_id = "2f6e1c9a8b7d4e3fa1b2c3d4e5f60718";
  std::string account_name = "Stowbay Demo Account";
  std::string ims_account_id = "1234567";
  std::string iam_id = "IAM-310000DEMO";
  std::string email = "demo.user@stowbay.example";
  std::string name = "Demo User";
};

// One region of the region list document.
struct Region {
  std::string name;
  std::vector<std::string> registry_urls;
  std::vector<std::string> aliases;
  std::string primary_domain;
  bool hidden = false;
};

struct PackageFix {
  std::string package_name;
  std::string installed_version;
  std::string fix_version;
  std::string corrective_action;
  std::string description;
};

struct SecurityNotice {
  std::string notice_id;
  std::string notice;
  std::string summary;
  std::vector<PackageFix> vulnerable_packages;
};

struct Vulnerability {
  std::string cve_id;
  std::string summary;
  std::vector<SecurityNotice> security_notices;
};

struct ConfigurationIssue {
  std::string type;  // the check ID, for example "application_configuration:mysql.ssl"
  std::string description;
  std::string corrective_action;
  std::map<std::string, std::string> meta;
};

// A list that its copies share until it is given new contents: a million
// seeded images refer to a handful of scan findings. Read it like a vector;
// give it new contents by assigning a list.
template <typename T>
class SharedList {
 public:
  SharedList() = default;
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}
  SharedList(std::vector<T> items) {
    if (!items.empty()) items_ = std::make_shared<const std::vector<T>>(std::move(items));
  }
  // A list whose contents are `items`, shared with whoever else holds them.
  explicit SharedList(std::shared_ptr<const std::vector<T>> items) : items_(std::move(items)) {}

  const T* begin() const { return items_ ? items_->data() : nullptr; }
  const T* end() const { return items_ ? items_->data() + items_->size() : nullptr; }
  std::size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T& operator[](std::size_t i) const { return (*items_)[i]; }
  std::vector<T> ToVector() const { return std::vector<T>(begin(), end()); }

 private:
  std::shared_ptr<const std::vector<T>> items_;
};

// One tagged image: "namespace/repository:tag" without the registry host.
// Public images (`public_image`) have no namespace: "repository:tag".
struct Image {
  std::string name;
  std::string digest;  // "sha256:<64 hex>"; empty: derived from `name` and `id`
  std::string id;      // "sha256:<64 hex>"; empty: derived from `name`
  std::int64_t created = 0;  // Unix seconds; 0: one day before the emulator started
  std::int64_t size = 0;     // bytes
  std::map<std::string, std::string> labels;
  std::vector<std::string> env;
  std::vector<std::string> cmd;
  bool public_image = false;
  // A public image of another publisher: listed only when the image list asks
  // for "includeThirdParty" (`public_image` need not be set).
  bool third_party = false;
  // Scan verdict shown by the image list ("Vulnerable"); empty: "true" when the
  // image has active issues, else "false". Other values: "Unsupported OS", or
  // any other text while the image is not yet assessed.
  std::string vulnerable;
  // Overall report status; empty: "FAIL" with active issues, "WARN" when every
  // issue is exempt, else "OK".
  std::string report_status;
  bool has_report = true;  // false: the report request answers SBI0105E
  // How many report requests more find no report yet (a fresh push whose scan
  // has not begun): they answer SBI0105E and count this down; at 0 the report
  // exists. `kScanNeverFinishes`: it never does.
  std::int64_t report_missing_for = 0;
  // How many report requests more find the scan still running: they answer
  // the status "INCOMPLETE" with the findings as they will be, and each one
  // counts this down. At 0 the scan has finished; `kScanNeverFinishes`: it
  // never does. So 2 makes the third report request the first finished one.
  std::int64_t scan_running_for = 0;
  SharedList<Vulnerability> vulnerabilities;
  SharedList<ConfigurationIssue> configuration_issues;
};

// An exemption; empty namespace, repository and tag make it account-wide.
struct Exemption {
  std::string issue_type;  // "cve", "sn" or "configuration"
  std::string issue_id;
  std::string namespace_;
  std::string repository;
  std::string tag;
};

struct RegistryToken {
  std::string id;  // empty: generated
  std::string description;
  bool read_only = true;
  std::int64_t expiry = 0;  // Unix seconds, 0 for a non-expiring token
  bool revoked = false;
};

struct Quota {
  std::uint64_t traffic_limit = 5120;  // megabytes, kUnlimited for no limit
  std::uint64_t store_limit = 512;
  std::uint64_t traffic_usage = 0;
  std::uint64_t store_usage = 0;
  bool has_usage = true;  // false: "usage" is left out of the answer
};

// Everything the services remember. Tests read it through `Snapshot` and
// change it through `Update`.
struct State {
  Identity identity;
  std::vector<std::string> namespaces;          // owned by the account
  std::vector<std::string> foreign_namespaces;  // taken by other accounts (SBN0003E)
  std::vector<Image> images;
  std::vector<RegistryToken> registry_tokens;
  std::vector<Exemption> exemptions;
  Quota quota;
  std::string plan = "Free";
  bool iam_authz = false;
  std::string notice;  // answer of GET /messages; empty: ""
  // Registry host in the image names the services report (image list, remove,
  // build). Empty: the host the request was sent to, without its port, since a
  // port would put a second ":" into "repository:tag" names.
  std::string image_host;
  // Region list document: `regions` as JSON unless `region_document` is set,
  // which is then served as is with `region_document_status`.
  std::vector<Region> regions;
  std::optional<std::string> region_document;
  int region_document_status = 200;
  std::vector<std::string> charts;  // "name-version" of uploaded charts
};

// Add `count` images spread over four namespaces ("bulk-alpha", "bulk-bravo",
// "bulk-charlie", "bulk-delta", added to `namespaces` when missing) and a
// thousand repositories, each with its own tag, digest, size and creation time
// (one minute apart, the newest just before now); every tenth tag shares the
// manifest of the tag before it. Verdicts are mixed: about 60% clean, 25% with
// vulnerabilities, 5% with a configuration issue, 5% "Unsupported OS" and 5%
// not yet scanned. The same `count` always gives the same names and digests.
void SeedImages(State& state, std::size_t count);

// `state` as JSON text (member names as keys), and back: unknown keys are
// ignored and missing ones keep their defaults.
std::string StateToJSON(const State& state);
// Write `StateToJSON(state)` to `out` an image at a time, without holding
// the whole text.
void WriteStateJSON(const State& state, std::ostream& out);
base::Expected<State> StateFromJSON(std::string_view text);

// One request as it arrived.
struct RecordedRequest {
  std::string method;
  std::string path;   // decoded path, without the query
  std::string raw_path;  // the path as sent, escapes and all, without the query
  std::string query;  // raw query text after "?", empty when none
  std::multimap<std::string, std::string> params;  // decoded query and form fields
  // Names as sent, ordered by name (the server library does not keep the
  // order of arrival; values of one name keep theirs).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // of a multipart body, the contents of its parts one after another; empty for a build
  // A build context upload ("/builds"): read as it arrived, never kept. The
  // names of its tar entries in order, the bytes received, the texts of its
  // Dockerfile and ignore file, and why the archive could not be read.
  std::vector<std::string> archive_entries;
  std::uint64_t upload_bytes = 0;
  std::map<std::string, std::string> archive_texts;
  std::string archive_error;

  // The first value of header `name` (any letter case), or empty.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // The first value of query key `name`, or empty.
  std::string Param(const std::string& name) const;
  bool HasParam(const std::string& name) const;
};

// A planned misbehaviour. It applies to requests whose method equals `method`
// (empty: any) and whose path equals `path` or ends with it at a "/" boundary
// (empty: any path), so "/namespaces" matches "/api/v1/namespaces".
struct Fault {
  enum class Kind {
    kUnauthorized,  // 401 with the expired-token error body (SBG0016E)
    kErrorBody,     // `status` with {"code","message","rc","request-id"}, or `body` when set
    kNotJSON,       // `status` with `body` (default an HTML error page), text/html
    kEmptyErrors,   // `status` with {"errors":[]}
    kEmptyBody,     // `status` with no body at all
    kDelay,         // wait `delay`, then answer normally
    kCut,           // the normal answer, but the connection closes halfway through the body
    kRedirect,      // `status` (default 302) with Location `body`; empty: the request's own
                    // address, so a client that follows it loops
    kHugeBody,      // `status` (default 200) with a JSON array of exactly `body_size` bytes: the
                    // element `body` (default: one image list entry) repeated, padded with
                    // spaces; streamed, never held whole
    kEndlessBody,   // `status` (default 200) with a JSON array of `body` (as above) that never
                    // ends: streamed until the client disconnects or the emulator stops
  };
  Kind kind = Kind::kErrorBody;
  std::string method;
  std::string path;
  int times = 1;  // how many matching requests it applies to; -1 for all of them
  int status = 500;
  std::string code;
  std::string message;
  std::string request_id;
  std::string body;
  std::chrono::milliseconds delay{0};
  std::uint64_t body_size = 0;  // kHugeBody
  // Further header lines of the answer (a "Retry-After"), for the kinds that
  // answer at once.
  std::vector<std::pair<std::string, std::string>> headers;

  static Fault Unauthorized(std::string path = {});
  static Fault Error(std::string path, int status, std::string code, std::string message,
                     std::string request_id = {});
  // The next `method` request to `path` answers `status` with `body` as it is.
  static Fault Answer(std::string method, std::string path, int status, std::string body);
  static Fault NotJSON(std::string path, int status, std::string body = {});
  static Fault EmptyErrors(std::string path, int status);
  static Fault EmptyBody(std::string path, int status);
  static Fault Delay(std::string path, std::chrono::milliseconds delay);
  static Fault Cut(std::string path);
  static Fault Redirect(std::string path, std::string location = {});
  static Fault HugeBody(std::string path, std::uint64_t size, std::string element = {});
  static Fault EndlessBody(std::string path, std::string element = {});
};

// Access and refresh token issued for the session. `access_token` is the bare
// token; the Authorization header carries "Bearer " followed by it.
struct SessionTokens {
  std::string access_token;
  std::string refresh_token;
};

class Emulator {
 public:
  // Generate the CA and server certificate, write the CA file, and start
  // serving on a background thread. The state starts with the region list
  // pointing at this emulator and nothing else.
  static base::Expected<std::unique_ptr<Emulator>> Start(const Options& options = {});
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Stop serving; waits for requests in flight (delays are cut short).
  void Stop();

  int Port() const;
  // "https://127.0.0.1:<port>": also the IAM endpoint (the token path is
  // "/identity/token") and the ChartMuseum URI.
  std::string BaseURL() const;
  // "127.0.0.1:<port>": the registry host name of every default region.
  std::string RegistryHost() const;
  // Address of the region list document (for SB_REGIONS_URL).
  std::string RegionsURL() const;
  // "https://127.0.0.1:<port>/api": a registry endpoint for staging settings.
  std::string RegistryEndpoint() const;
  std::string CAFile() const;

  // The six regions of the default document, each with `RegistryHost()`.
  std::vector<Region> DefaultRegions() const;

  // Issue a fresh access/refresh token pair for the identity, valid for the
  // configured lifetime (or already expired: requests with it get 401
  // SBG0016E, while its refresh token still works).
  SessionTokens IssueTokens(bool expired = false);
  // Mark every access token issued so far as expired.
  void ExpireAccessTokens();
  // The tokens last handed out by the IAM token endpoint, if any.
  std::optional<SessionTokens> LastRefreshed() const;

  // Read or change the state under the emulator's lock.
  State Snapshot() const;
  void Update(const std::function<void(State&)>& change);
  // Look at the state under the emulator's lock without copying it (a large
  // account's state runs to a gigabyte); requests wait meanwhile.
  void Read(const std::function<void(const State&)>& look) const;
  // A small, realistic state: two namespaces, a few images with and without
  // issues, two registry tokens, an exemption, the Free plan.
  void SeedDemoState();
  // `SeedImages(state, count)` on the emulator's state.
  void SeedImages(std::size_t count);
  // A number that changes whenever the state may have changed: on `Update` and
  // on every request other than GET, HEAD and OPTIONS.
  std::uint64_t StateVersion() const;

  // Requests received so far, oldest first; the IAM and region requests too.
  std::vector<RecordedRequest> Requests() const;
  // Those whose path equals `path` or ends with it at a "/" boundary.
  std::vector<RecordedRequest> RequestsTo(const std::string& path) const;
  void ClearRequests();

  void InjectFault(Fault fault);
  void ClearFaults();

 private:
  struct Impl;
  explicit Emulator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace stowbay::emulator
