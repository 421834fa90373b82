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
std::string ExemptionPath(const std::string* scope, const std::string& issue_type, const std::string& issue_id) {
  std::string path = "/exempt/image";
  if (scope != nullptr) {
    path += '/';
    path += EscapePathPiece(*scope, true);
  }
  path += "/issue/";
  path += EscapePathPiece(issue_type, false);
  path += '/';
  path += EscapePathPiece(issue_id, false);
  return path;
}

}  // namespace

std::string EscapePathPiece(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  size_t segment_start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && (text[i] != '/' || !keep_slash)) continue;
    const std::string_view segment = text.substr(segment_start, i - segment_start);
    // "." and ".." would be folded away (with the piece before them) before
    // the request leaves, so another resource would be addressed.
    const bool only_dots = !segment.empty() && segment.find_first_not_of('.') == std::string_view::npos;
    for (const char c : segment) {
      const auto byte = static_cast<unsigned char>(c);
      const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                         byte == '-' || byte == '_' || byte == '~' || byte == ':' || byte == '@' ||
                         (byte == '.' && !only_dots);
      if (plain) {
        escaped += c;
      } else {
        escaped += '%';
        escaped += kHex[byte >> 4];
        escaped += kHex[byte & 0x0F];
      }
    }
    if (i < text.size()) escaped += '/';
    segment_start = i + 1;
  }
  return escaped;
}

Answer<records::ReportV3> BouncerAPIClient::GetImageReport(PluginContext& context, const std::string& image) {
  Answer<records::ReportV3> answer;
  kit::rest::Request request = newRequest("GET", "/report/image/" + EscapePathPiece(image, true), context);
  answer.errors = doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(answer.value)), context)
                      .errors;
  if (!answer.ok()) answer.value = {};
  return answer;
}

Answer<std::vector<records::Exemption>> BouncerAPIClient::GetExemptionList(PluginContext& context) {
  Answer<std::vector<records::Exemption>> answer;
  kit::rest::Request request = newRequest("GET", "/exemptions/account", context);
  answer.errors = doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(answer.value)), context)
                      .errors;
  if (!answer.ok()) answer.value.clear();
  return answer;
}

Answer<std::vector<records::Exemption>> BouncerAPIClient::GetExemptionListWithScope(PluginContext& context,
                                                                                    const std::string& scope) {
  Answer<std::vector<records::Exemption>> answer;
  kit::rest::Request request = newRequest("GET", "/exempt/image/" + EscapePathPiece(scope, true), context);
  answer.errors = doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(answer.value)), context)
                      .errors;
  if (!answer.ok()) answer.value.clear();
  return answer;
}

Answer<records::Exemption> BouncerAPIClient::AddExemption(PluginContext& context, const std::string& scope,
                                                          const std::string& issue_type, const std::string& issue_id) {
  Answer<records::Exemption> answer;
  kit::rest::Request request = newRequest("POST", ExemptionPath(&scope, issue_type, issue_id), context);
  answer.errors = doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(answer.value)), context)
                      .errors;
  if (!answer.ok()) answer.value = {};
  return answer;
}

Answer<records::Exemption> BouncerAPIClient::AddAccountExemption(PluginContext& context, const std::string& issue_type,
                                                                 const std::string& issue_id) {
  Answer<records::Exemption> answer;
  kit::rest::Request request = newRequest("POST", ExemptionPath(nullptr, issue_type, issue_id), context);
  answer.errors = doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(answer.value)), context)
                      .errors;
  if (!answer.ok()) answer.value = {};
  return answer;
}

ErrorList BouncerAPIClient::RemoveExemption(PluginContext& context, const std::string& scope,
                                            const std::string& issue_type, const std::string& issue_id) {
  kit::rest::Request request = newRequest("DELETE", ExemptionPath(&scope, issue_type, issue_id), context);
  return doAndWrapBouncerErrors(request, {}, context).errors;
}

ErrorList BouncerAPIClient::RemoveAccountExemption(PluginContext& context, const std::string& issue_type,
                                                   const std::string& issue_id) {
  kit::rest::Request request = newRequest("DELETE", ExemptionPath(nullptr, issue_type, issue_id), context);
  return doAndWrapBouncerErrors(request, {}, context).errors;
}

Answer<std::vector<records::TypeInfo>> BouncerAPIClient::GetExemptionTypes(PluginContext& context) {
  Answer<std::vector<records::TypeInfo>> answer;
  kit::rest::Request request = newRequest("GET", "/exempt/types", context);
  answer.errors = doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(answer.value)), context)
                      .errors;
  if (!answer.ok()) answer.value.clear();
  return answer;
}

}  // namespace stowbay::service
