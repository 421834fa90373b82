#pragma once

// The client of the registry service and the scan service, and the one
// request discipline both share: session headers on every request, one token
// refresh on an expired session, and service errors turned into translated,
// ready-to-print texts.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "buildfront/engine_client.h"
#include "kit/rest/client.h"
#include "records/image_details.h"
#include "records/image_list_decoder.h"
#include "records/scan.h"
#include "records/token.h"
#include "records/types.h"

namespace stowbay::kit::plugin {
class PluginContext;
}

namespace stowbay::service {

using kit::plugin::PluginContext;

// The translated error texts of one operation; empty means success.
using ErrorList = std::vector<std::string>;

// The result of an operation and its error texts; `value` is meaningful only
// when `errors` is empty.
template <typename T>
struct Answer {
  T value{};
  ErrorList errors;
  // The service's own code of its first error ("SBI0105E"), when it sent one.
  std::string service_code;

  bool ok() const { return errors.empty(); }
};

// What adding a namespace came to: the name the service answered and whether
// it was created now (false: the account already owned it).
struct NamespaceAdded {
  std::string name;
  bool created = false;
};

// The registry service operations the commands use. Every operation answers
// its error texts (empty on success).
class RegistryClient {
 public:
  virtual ~RegistryClient() = default;

  // Create namespace `name`; a name the account already owns is no error.
  virtual Answer<NamespaceAdded> AddNamespace(PluginContext& context, const std::string& name) = 0;
  // Create a registry token; return its full text.
  virtual Answer<std::string> AddToken(PluginContext& context, bool permanent, bool write,
                                       const std::string& description) = 0;
  // Switch the account to IAM authorization policies.
  virtual ErrorList EnableIAMAuthz(PluginContext& context) = 0;
  // Return the registry service's current notice; empty when there is none
  // or it cannot be fetched.
  virtual std::string GetMessage(PluginContext& context) = 0;
  // Return the account's pricing plan name.
  virtual Answer<std::string> GetPlan(PluginContext& context) = 0;
  virtual Answer<records::QuotaAPIResponse> GetQuotas(PluginContext& context) = 0;
  // Give image `from` the further name `to`.
  virtual ErrorList ImageTag(PluginContext& context, const std::string& from, const std::string& to) = 0;
  virtual Answer<records::ImageInspection> InspectImage(PluginContext& context, const std::string& image) = 0;
  // List the images of the account's namespaces (and the public ones when
  // `include_public`), optionally of one namespace and repository. Each
  // element of the answer goes to `on_image` as soon as it has arrived;
  // return the number of elements. An error of `on_image` ends the listing
  // with its text as the one error.
  virtual Answer<std::size_t> ListImages(PluginContext& context, bool include_public, bool include_third_party,
                                         const std::string& namespace_name, const std::string& repository,
                                         const records::ListedImageHandler& on_image) = 0;
  virtual Answer<std::vector<std::string>> ListNamespaces(PluginContext& context) = 0;
  virtual Answer<std::vector<records::TokenDoc>> ListTokens(PluginContext& context) = 0;
  // Delete `image`; return the name the service reports as removed.
  virtual Answer<std::string> RemoveImage(PluginContext& context, const std::string& image) = 0;
  virtual ErrorList RemoveNamespace(PluginContext& context, const std::string& name) = 0;
  // Return the full text of the token with identifier `id`.
  virtual Answer<std::string> RetrieveToken(PluginContext& context, const std::string& id) = 0;
  virtual ErrorList RevokeToken(PluginContext& context, const std::string& id) = 0;
  virtual ErrorList SetPlan(PluginContext& context, const std::string& plan) = 0;
  virtual ErrorList SetQuotas(PluginContext& context, const records::QuotaResponse& quotas) = 0;
  // Send the build context `build_context` (read while it is sent) to the
  // remote build with `options`; the answer's body is the service's stream
  // of progress messages, ending in one error message when the build request
  // fails. Never fails itself.
  virtual buildfront::BuildResponse ImageBuild(PluginContext& context, std::shared_ptr<std::istream> build_context,
                                               const buildfront::BuildOptions& options) = 0;
  // Send the following requests through `http_client`, with no default
  // headers.
  virtual void SetHTTPClient(std::shared_ptr<kit::rest::HTTPClient> http_client) = 0;
};

// The scan service operations the commands use. A `scope` is a namespace,
// namespace/repository or namespace/repository:tag text; the account-wide
// operations take none.
class VAClient {
 public:
  virtual ~VAClient() = default;

  virtual Answer<records::Exemption> AddAccountExemption(PluginContext& context, const std::string& issue_type,
                                                         const std::string& issue_id) = 0;
  virtual Answer<records::Exemption> AddExemption(PluginContext& context, const std::string& scope,
                                                  const std::string& issue_type, const std::string& issue_id) = 0;
  virtual Answer<std::vector<records::Exemption>> GetExemptionList(PluginContext& context) = 0;
  // The exemptions set exactly at `scope`; the empty scope gives the
  // account-wide ones.
  virtual Answer<std::vector<records::Exemption>> GetExemptionListWithScope(PluginContext& context,
                                                                            const std::string& scope) = 0;
  virtual Answer<std::vector<records::TypeInfo>> GetExemptionTypes(PluginContext& context) = 0;
  // The scan report of `image` (a repository:tag reference).
  virtual Answer<records::ReportV3> GetImageReport(PluginContext& context, const std::string& image) = 0;
  virtual ErrorList RemoveAccountExemption(PluginContext& context, const std::string& issue_type,
                                           const std::string& issue_id) = 0;
  virtual ErrorList RemoveExemption(PluginContext& context, const std::string& scope, const std::string& issue_type,
                                    const std::string& issue_id) = 0;
};

// What a request came to: the status of the last response (600 when no
// usable response arrived) and the error texts.
struct CallResult {
  int status = 0;
  ErrorList errors;
  // The service's own code of its first error, when it sent one.
  std::string service_code;
};

// Status reported when no usable response arrived.
inline constexpr int kNoResponseStatus = 600;
// The largest notice answer read, in bytes: the notice is one short text, and
// a longer answer counts as none.
inline constexpr size_t kNoticeMaxBytes = size_t{64} * 1024;
// Time limit of one request unless SB_REQUEST_TIMEOUT (seconds) says otherwise.
inline constexpr std::chrono::seconds kRequestTimeLimit{600};

class BouncerAPIClient : public RegistryClient, public VAClient {
 public:
  // A client sending through `restc` to paths below `baseurl`.
  BouncerAPIClient(kit::rest::Client restc, std::string baseurl)
      : restc_(std::move(restc)), baseurl_(std::move(baseurl)) {}

  Answer<NamespaceAdded> AddNamespace(PluginContext& context, const std::string& name) override;
  Answer<std::string> AddToken(PluginContext& context, bool permanent, bool write,
                               const std::string& description) override;
  ErrorList EnableIAMAuthz(PluginContext& context) override;
  std::string GetMessage(PluginContext& context) override;
  Answer<std::string> GetPlan(PluginContext& context) override;
  Answer<records::QuotaAPIResponse> GetQuotas(PluginContext& context) override;
  ErrorList ImageTag(PluginContext& context, const std::string& from, const std::string& to) override;
  Answer<records::ImageInspection> InspectImage(PluginContext& context, const std::string& image) override;
  Answer<std::size_t> ListImages(PluginContext& context, bool include_public, bool include_third_party,
                                 const std::string& namespace_name, const std::string& repository,
                                 const records::ListedImageHandler& on_image) override;
  Answer<std::vector<std::string>> ListNamespaces(PluginContext& context) override;
  Answer<std::vector<records::TokenDoc>> ListTokens(PluginContext& context) override;
  Answer<std::string> RemoveImage(PluginContext& context, const std::string& image) override;
  ErrorList RemoveNamespace(PluginContext& context, const std::string& name) override;
  Answer<std::string> RetrieveToken(PluginContext& context, const std::string& id) override;
  ErrorList RevokeToken(PluginContext& context, const std::string& id) override;
  ErrorList SetPlan(PluginContext& context, const std::string& plan) override;
  ErrorList SetQuotas(PluginContext& context, const records::QuotaResponse& quotas) override;
  // Remote build (remote_build.cc).
  buildfront::BuildResponse ImageBuild(PluginContext& context, std::shared_ptr<std::istream> build_context,
                                       const buildfront::BuildOptions& options) override;
  void SetHTTPClient(std::shared_ptr<kit::rest::HTTPClient> http_client) override;

  // Scan service operations (scan_operations.cc).
  Answer<records::Exemption> AddAccountExemption(PluginContext& context, const std::string& issue_type,
                                                 const std::string& issue_id) override;
  Answer<records::Exemption> AddExemption(PluginContext& context, const std::string& scope,
                                          const std::string& issue_type, const std::string& issue_id) override;
  Answer<std::vector<records::Exemption>> GetExemptionList(PluginContext& context) override;
  Answer<std::vector<records::Exemption>> GetExemptionListWithScope(PluginContext& context,
                                                                    const std::string& scope) override;
  Answer<std::vector<records::TypeInfo>> GetExemptionTypes(PluginContext& context) override;
  Answer<records::ReportV3> GetImageReport(PluginContext& context, const std::string& image) override;
  ErrorList RemoveAccountExemption(PluginContext& context, const std::string& issue_type,
                                   const std::string& issue_id) override;
  ErrorList RemoveExemption(PluginContext& context, const std::string& scope, const std::string& issue_type,
                            const std::string& issue_id) override;

  // The request discipline every operation goes through.

  // Return a request for `method` on `baseurl` followed by `path`, with the
  // session headers of `context`. A path that refused a value gives a
  // request that `doAndWrapBouncerErrors` answers with an error, unsent.
  kit::rest::Request newRequest(std::string method, const kit::rest::URLPath& path, PluginContext& context) const;
  // Send `request`, the successful body going to `result`, with one token
  // refresh on 401; see `doAndOptionallyRefresh`.
  CallResult doAndWrapBouncerErrors(kit::rest::Request& request, const kit::rest::ResponseSink& result,
                                    PluginContext& context) const;
  // Send `request`; on 401 and `refresh` renew the IAM token once and send it
  // again. Map service error bodies, time-outs and other failures to texts.
  CallResult doAndOptionallyRefresh(kit::rest::Request& request, const kit::rest::ResponseSink& result,
                                    PluginContext& context, bool refresh) const;

  const std::string& baseurl() const { return baseurl_; }

 private:
  kit::rest::Client restc_;
  std::string baseurl_;
};

// Return the registry client of `context`'s region: trace transport over the
// default one, `time_limit` per request (the default: `kRequestTimeLimit`
// or SB_REQUEST_TIMEOUT).
std::unique_ptr<BouncerAPIClient> NewBouncerAPIClient(PluginContext& context);
std::unique_ptr<BouncerAPIClient> NewBouncerAPIClient(PluginContext& context, std::chrono::milliseconds time_limit);
// Return the scan-service client, built like the registry client.
std::unique_ptr<BouncerAPIClient> NewVAAPIClient(PluginContext& context);
std::unique_ptr<BouncerAPIClient> NewVAAPIClient(PluginContext& context, std::chrono::milliseconds time_limit);

// Return the time limit of one request: SB_REQUEST_TIMEOUT seconds when it
// holds a positive number, else `kRequestTimeLimit`.
std::chrono::milliseconds RequestTimeLimit();

// Whether `name` is a valid namespace name: 4 to 30 lower-case letters,
// digits, "_" and "-", beginning and ending with a letter or digit.
bool IsValidNamespaceName(std::string_view name);

// Return one text per error of the service's error `body` received with
// `status`; from status 500 an "SB" code's text names the incident.
ErrorList constructErrSlice(const records::EitherErrorType& body, int status);

// Return the text of `to` with `params`, or the text of `from` when the
// catalogue has no `to`.
std::string switcheroo(std::string_view from, std::string_view to, const std::map<std::string, std::string>& params);

// The User-Agent the plugin sends.
std::string UserAgent();

// Session getters: direct reads of the plugin context.
std::string GetIAMToken(const PluginContext& context);
std::string GetIAMRefreshToken(const PluginContext& context);
std::string GetUAAToken(const PluginContext& context);
std::string GetOrgID(const PluginContext& context);
std::string GetOrgName(const PluginContext& context);
std::string GetAccountID(const PluginContext& context);
std::string GetAccountName(const PluginContext& context);

}  // namespace stowbay::service
