// The registry service operations of `BouncerAPIClient`: thin wrappers over
// `newRequest` and `doAndWrapBouncerErrors`.

#include <re2/re2.h>

#include <optional>
#include <string_view>

#include "i18n/i18n.h"
#include "kit/plugin/plugin_context.h"
#include "kit/terminal/color.h"
#include "kit/terminal/printable.h"
#include "kit/trace/printer.h"
#include "records/image_list_decoder.h"
#include "records/json.h"
#include "service/bouncer_api_client.h"
#include "service/record_decoder.h"

namespace stowbay::service {
namespace {

using i18n::T;

// Check a namespace name before it is sent anywhere.
ErrorList CheckNamespaceName(const std::string& name) {
  // An empty list means the name is acceptable; callers test for that and return before any
  // request is built.
  if (IsValidNamespaceName(name)) return {};
  return {T("SBN0007E")};
}

// `ListImages` uses this to tell an answer with a list to read from one without: 200 and 299 pass,
// 300 and 404 do not.
bool IsSuccess(int status) { return status >= 200 && status <= 299; }

}  // namespace

// The pattern wants a lowercase letter or digit at each end and 2 to 28 characters between them,
// where "_" and "-" are allowed too, so a name has 4 to 30 characters. "my-ns" passes, "abc" is
// too short and "team-" ends in the wrong character.
bool IsValidNamespaceName(std::string_view name) {
  // Static, so that the pattern is compiled once, on the first call, and shared by later ones.
  static const RE2 kNamespace("^[a-z0-9][a-z0-9_-]{2,28}[a-z0-9]$");
  // Built from pointer and length because a string_view need not end in a null byte.
  return RE2::FullMatch(re2::StringPiece(name.data(), name.size()), kNamespace);
}

Answer<std::vector<std::string>> BouncerAPIClient::ListNamespaces(PluginContext& context) {
  Answer<std::vector<std::string>> answer;
  kit::rest::Request request = newRequest("GET", "/namespaces", context);
  // The decoder is given `answer.value` itself, so the list needs no copying afterwards and only
  // the errors are taken from the call's result.
  answer.errors = doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(answer.value)), context)
                      .errors;
  return answer;
}

// The value is set only after three things hold: the name passes the local check, the call returns
// no errors, and the service names the same namespace that was asked for.
Answer<NamespaceAdded> BouncerAPIClient::AddNamespace(PluginContext& context, const std::string& name) {
  Answer<NamespaceAdded> answer;
  answer.errors = CheckNamespaceName(name);
  if (!answer.ok()) return answer;
  records::NamespaceAddResponse added;
  kit::rest::Request request = newRequest("PUT", kit::rest::URLPath("/namespaces").Segment(name), context);
  CallResult sent = doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(added)), context);
  // Errors are handled before the names are compared: after a failed call `added` may still be
  // blank, and the comparison would report a mismatch in place of the real error.
  if (!sent.errors.empty()) {
    answer.errors = std::move(sent.errors);
    return answer;
  }
  if (added.Namespace != name) {
    // This name comes from the service and goes into a message, so its control characters are
    // replaced before the colour is added, not after, when the colouring itself could be altered.
    // The requested name has passed the pattern, which admits no such characters.
    const std::string created = kit::terminal::ReplaceControlCharacters(added.Namespace);
    answer.errors = {T("SBC0015E", {{"Created", kit::terminal::EntityNameColor(created)},
                                    {"Requested", kit::terminal::EntityNameColor(name)}})};
    return answer;
  }
  kit::trace::Logger().Printf("Request succeeded. Body: %v , statuscode: %v", records::Marshal(added), sent.status);
  // The second member is true for 201 alone. A 200 is also a success here but gives false, so the
  // caller can tell the two apart.
  answer.value = {added.Namespace, sent.status == 201};
  return answer;
}

// The name is checked first, so a malformed one yields its error without a DELETE being sent.
ErrorList BouncerAPIClient::RemoveNamespace(PluginContext& context, const std::string& name) {
  ErrorList errors = CheckNamespaceName(name);
  if (!errors.empty()) return errors;
  kit::rest::Request request = newRequest("DELETE", kit::rest::URLPath("/namespaces").Segment(name), context);
  return doAndWrapBouncerErrors(request, {}, context).errors;
}

// The images go to `on_image` as they are decoded; the value is only their count. Because of that,
// a caller may already have handled some images when this returns an error.
Answer<std::size_t> BouncerAPIClient::ListImages(PluginContext& context, bool include_public,
                                                 bool include_third_party, const std::string& namespace_name,
                                                 const std::string& repository,
                                                 const records::ListedImageHandler& on_image) {
  Answer<std::size_t> answer;
  kit::rest::Request request = newRequest("GET", "/images", context);
  // A flag that is false is left out of the query rather than sent as "false"; the same goes for
  // the next one.
  if (include_public) request.Query("includeORVANE", "true");
  if (include_third_party) request.Query("includeThirdParty", "true");
  request.Query("vulnerabilities", "true");
  // An empty namespace or repository means no filter, so its parameter is left out instead of
  // being sent empty.
  if (!namespace_name.empty()) request.Query("namespace", namespace_name);
  if (!repository.empty()) request.Query("repository", repository);

  // The list of a large account runs to hundreds of megabytes: read it as it
  // arrives, one element at a time, and keep none of its text.
  std::optional<base::Error> refused;
  // The handler's error is kept in `refused` as well as returned, because the returned one travels
  // through the decoder and the sink, while the code after the call needs its message unchanged.
  records::ImageListDecoder decoder([&on_image, &refused](const records::ListedImage& image) {
    base::Expected<void> handled = on_image(image);
    if (!handled) refused = handled.error();
    return handled;
  });
  // This holds the decoder by reference, so the decoder must stay alive until the call below has
  // returned.
  auto feed = [&decoder](std::string_view piece) { return decoder.Feed(piece); };
  CallResult sent = doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Writer(feed), context);
  // Tested before `sent.errors`, so that a refusal by the handler is reported in its own words
  // even if it made the call fail as well.
  if (refused) {
    answer.errors = {refused->message};
    return answer;
  }
  if (!sent.errors.empty()) {
    answer.errors = std::move(sent.errors);
    return answer;
  }
  // No namespaces (or an empty error list): nothing to read.
  if (!IsSuccess(sent.status)) return answer;
  // Whether the list is complete can be judged only after the last piece, and only for a
  // successful answer. The decoder's own message goes to the trace, while the caller gets the
  // general error.
  if (auto finished = decoder.Finish(); !finished) {
    kit::trace::Logger().Printf("Request failed, err object: %v", finished.error().message);
    answer.errors = {T("SBC0028E")};
    return answer;
  }
  answer.value = decoder.images();
  return answer;
}

Answer<records::ImageInspection> BouncerAPIClient::InspectImage(PluginContext& context, const std::string& image) {
  Answer<records::ImageInspection> answer;
  // The image goes in through `Segments`, unlike the single `Segment` used for namespaces and
  // token ids, and "/json" follows it as fixed text.
  kit::rest::Request request = newRequest("GET", kit::rest::URLPath("/images").Segments(image).Fixed("/json"), context);
  answer.errors = doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(answer.value)), context)
                      .errors;
  return answer;
}

Answer<std::string> BouncerAPIClient::RemoveImage(PluginContext& context, const std::string& image) {
  Answer<std::string> answer;
  records::ImageRemoveResponse removed;
  kit::rest::Request request = newRequest("DELETE", kit::rest::URLPath("/images").Segments(image), context);
  answer.errors =
      doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(removed)), context).errors;
  // Moved without testing the errors first: if nothing was decoded, this is just the default of a
  // fresh record. Callers have to look at the errors to tell the cases apart.
  answer.value = std::move(removed.Untagged);
  return answer;
}

// Both image names travel as query parameters, so the path stays the same for any pair and the
// request has no body.
ErrorList BouncerAPIClient::ImageTag(PluginContext& context, const std::string& from, const std::string& to) {
  kit::rest::Request request = newRequest("POST", "/images/tags", context);
  request.Query("fromimage", from);
  request.Query("toimage", to);
  return doAndWrapBouncerErrors(request, {}, context).errors;
}

Answer<records::QuotaAPIResponse> BouncerAPIClient::GetQuotas(PluginContext& context) {
  Answer<records::QuotaAPIResponse> answer;
  kit::rest::Request request = newRequest("GET", "/quotas", context);
  answer.errors = doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(answer.value)), context)
                      .errors;
  return answer;
}

ErrorList BouncerAPIClient::SetQuotas(PluginContext& context, const records::QuotaResponse& quotas) {
  kit::rest::Request request = newRequest("PATCH", "/quotas", context);
  request.Body(records::Marshal(quotas));
  return doAndWrapBouncerErrors(request, {}, context).errors;
}

Answer<std::string> BouncerAPIClient::GetPlan(PluginContext& context) {
  Answer<std::string> answer;
  records::PlanResponse plan;
  kit::rest::Request request = newRequest("GET", "/plans", context);
  answer.errors = doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(plan)), context).errors;
  answer.value = std::move(plan.Plan);
  return answer;
}

ErrorList BouncerAPIClient::SetPlan(PluginContext& context, const std::string& plan) {
  kit::rest::Request request = newRequest("PATCH", "/plans", context);
  // The record that `GetPlan` decodes is also the one sent here, so a change to it affects both
  // directions.
  request.Body(records::Marshal(records::PlanResponse{plan}));
  return doAndWrapBouncerErrors(request, {}, context).errors;
}

ErrorList BouncerAPIClient::EnableIAMAuthz(PluginContext& context) {
  kit::rest::Request request = newRequest("PATCH", "/auth", context);
  // The flag is fixed to true: this operation can switch the setting on but not off.
  request.Body(records::Marshal(records::AuthResponse{true}));
  return doAndWrapBouncerErrors(request, {}, context).errors;
}

Answer<std::vector<records::TokenDoc>> BouncerAPIClient::ListTokens(PluginContext& context) {
  Answer<std::vector<records::TokenDoc>> answer;
  records::ListTokensResp tokens;
  kit::rest::Request request = newRequest("GET", "/tokens", context);
  answer.errors =
      doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(tokens)), context).errors;
  // The list is optional in the record and must be tested before it is dereferenced; without one
  // the value stays an empty vector.
  if (tokens.Tokens) answer.value = std::move(*tokens.Tokens);
  return answer;
}

Answer<std::string> BouncerAPIClient::AddToken(PluginContext& context, bool permanent, bool write,
                                               const std::string& description) {
  Answer<std::string> answer;
  records::TokenAddResponse added;
  kit::rest::Request request = newRequest("POST", "/tokens", context);
  if (permanent) request.Query("permanent", "true");
  if (write) request.Query("write", "true");
  // The description is sent under the name "secondaryOwner", and an empty one is not sent at all.
  if (!description.empty()) request.Query("secondaryOwner", description);
  answer.errors = doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(added)), context).errors;
  answer.value = std::move(added.Token);
  return answer;
}

Answer<std::string> BouncerAPIClient::RetrieveToken(PluginContext& context, const std::string& id) {
  Answer<std::string> answer;
  // The answer has the same record type as that of `AddToken`, and again only its token text is
  // passed on.
  records::TokenAddResponse token;
  kit::rest::Request request = newRequest("GET", kit::rest::URLPath("/tokens").Segment(id), context);
  answer.errors = doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Text(DecodeRecord(token)), context).errors;
  answer.value = std::move(token.Token);
  return answer;
}

ErrorList BouncerAPIClient::RevokeToken(PluginContext& context, const std::string& id) {
  kit::rest::Request request = newRequest("DELETE", kit::rest::URLPath("/tokens").Segment(id), context);
  return doAndWrapBouncerErrors(request, {}, context).errors;
}

}  // namespace stowbay::service
