// The scan service operations of `BouncerAPIClient`: thin wrappers over
// `newRequest` and `doAndWrapBouncerErrors`, sent below the scan API base
// address. None has a query or a body.

#include "kit/plugin/plugin_context.h"
#include "service/bouncer_api_client.h"
#include "service/record_decoder.h"

namespace stowbay::service {
namespace {

// The path of one exemption: "/exempt/image[/<scope>]/issue/<type>/<id>". An
// account-wide exemption has no scope piece at all.
kit::rest::URLPath ExemptionPath(const std::string* scope, const std::string& issue_type,
                                 const std::string& issue_id) {
  // With scope "ns/app", type "cve" and id "X-1" the path is "/exempt/image/ns/app/issue/cve/X-1";
  // with a null scope it is "/exempt/image/issue/cve/X-1".
  kit::rest::URLPath path("/exempt/image");
  // A pointer, so that "no scope" (null) differs from an empty scope, which is still passed to
  // `Segments`.
  if (scope != nullptr) path.Segments(*scope);
  path.Fixed("/issue").Segment(issue_type).Segment(issue_id);
  return path;
}

}  // namespace

// Besides the errors this hands on the service's own code, which the other operations here drop,
// so a caller can tell kinds of failure apart without reading the message.
Answer<records::ReportV3> BouncerAPIClient::GetImageReport(PluginContext& context, const std::string& image) {
  Answer<records::ReportV3> answer;
  kit::rest::Request request = newRequest("GET", kit::rest::URLPath("/report/image").Segments(image), context);
  // The whole result is kept because two of its fields are needed below.
  CallResult sent = doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(answer.value)), context);
  answer.errors = std::move(sent.errors);
  answer.service_code = std::move(sent.service_code);
  // The body is decoded straight into the value, so a failure part way could leave some fields
  // filled. Resetting it means that an answer with errors carries a blank report.
  if (!answer.ok()) answer.value = {};
  return answer;
}

Answer<std::vector<records::Exemption>> BouncerAPIClient::GetExemptionList(PluginContext& context) {
  Answer<std::vector<records::Exemption>> answer;
  kit::rest::Request request = newRequest("GET", "/exemptions/account", context);
  answer.errors = doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(answer.value)), context)
                      .errors;
  // Drops entries that may have been decoded before the failure, so a caller never sees part of a
  // list as if it were whole.
  if (!answer.ok()) answer.value.clear();
  return answer;
}

// Reads the exemptions of one scope. The path ends after the scope, without the "/issue" part that
// `ExemptionPath` adds for a single exemption.
Answer<std::vector<records::Exemption>> BouncerAPIClient::GetExemptionListWithScope(PluginContext& context,
                                                                                    const std::string& scope) {
  Answer<std::vector<records::Exemption>> answer;
  // The empty scope stands for the account itself: "/exempt/image/".
  kit::rest::URLPath path("/exempt/image");
  if (scope.empty()) {
    // The closing slash is added as fixed text, since it is what sets this path apart from a bare
    // "/exempt/image".
    path.Fixed("/");
  } else {
    path.Segments(scope);
  }
  kit::rest::Request request = newRequest("GET", path, context);
  answer.errors = doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(answer.value)), context)
                      .errors;
  if (!answer.ok()) answer.value.clear();
  return answer;
}

Answer<records::Exemption> BouncerAPIClient::AddExemption(PluginContext& context, const std::string& scope,
                                                          const std::string& issue_type, const std::string& issue_id) {
  Answer<records::Exemption> answer;
  // The address of `scope` is never null, so even an empty string takes the scoped branch of
  // `ExemptionPath`. Exemptions for the whole account go through `AddAccountExemption`.
  kit::rest::Request request = newRequest("POST", ExemptionPath(&scope, issue_type, issue_id), context);
  answer.errors = doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(answer.value)), context)
                      .errors;
  // As the record was the decoder's target, it is reset so that errors never come with a
  // half-filled exemption.
  if (!answer.ok()) answer.value = {};
  return answer;
}

Answer<records::Exemption> BouncerAPIClient::AddAccountExemption(PluginContext& context, const std::string& issue_type,
                                                                 const std::string& issue_id) {
  Answer<records::Exemption> answer;
  // The null scope leaves that piece out of the path; type and id alone name the exemption.
  kit::rest::Request request = newRequest("POST", ExemptionPath(nullptr, issue_type, issue_id), context);
  answer.errors = doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(answer.value)), context)
                      .errors;
  if (!answer.ok()) answer.value = {};
  return answer;
}

ErrorList BouncerAPIClient::RemoveExemption(PluginContext& context, const std::string& scope,
                                            const std::string& issue_type, const std::string& issue_id) {
  // The path is built by the same helper as in `AddExemption`, so the same three arguments that
  // created an exemption also address it for removal.
  kit::rest::Request request = newRequest("DELETE", ExemptionPath(&scope, issue_type, issue_id), context);
  return doAndWrapBouncerErrors(request, {}, context).errors;
}

ErrorList BouncerAPIClient::RemoveAccountExemption(PluginContext& context, const std::string& issue_type,
                                                   const std::string& issue_id) {
  // The counterpart of `AddAccountExemption`: it must pass null as well, or the path would name a
  // different exemption.
  kit::rest::Request request = newRequest("DELETE", ExemptionPath(nullptr, issue_type, issue_id), context);
  return doAndWrapBouncerErrors(request, {}, context).errors;
}

Answer<std::vector<records::TypeInfo>> BouncerAPIClient::GetExemptionTypes(PluginContext& context) {
  Answer<std::vector<records::TypeInfo>> answer;
  kit::rest::Request request = newRequest("GET", "/exempt/types", context);
  answer.errors = doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(answer.value)), context)
                      .errors;
  // An empty list with errors means the call failed; an empty list without errors means that no
  // types were decoded.
  if (!answer.ok()) answer.value.clear();
  return answer;
}

}  // namespace stowbay::service
