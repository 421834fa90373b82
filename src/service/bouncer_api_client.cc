/*
 * Sends requests to the registry and scan services and turns what comes back into a status,
 * translated texts and the service's code. The factories choose a base URL and stack the
 * transports. `newRequest` fills in the session headers, and `doAndOptionallyRefresh` sends the
 * request, repeats it after a 401 and sorts the outcome, with `constructErrSlice` and `switcheroo`
 * supplying the wording. `GetMessage` uses `newRequest` but sends directly, so it neither
 * refreshes the token nor reports a failure.
 */
#include "service/bouncer_api_client.h"

#include <cstdlib>

#include "i18n/i18n.h"
#include "kit/plugin/plugin_context.h"
#include "kit/rest/curl_transport.h"
#include "kit/rest/retrying_transport.h"
#include "kit/rest/trace_logging_transport.h"
#include "kit/terminal/color.h"
#include "kit/terminal/printable.h"
#include "kit/trace/printer.h"
#include "base/strings.h"
#include "platform/environment.h"
#include "records/json.h"
#include "service/regions.h"

namespace stowbay::service {
namespace {

using i18n::T;
using records::EitherErrorType;

// The service's error body, read whole with the services' JSON rules.
kit::rest::ResponseSink DecodeErrorBody(EitherErrorType& record) {
  // The sink holds `record` by reference, so the record must outlive the send. A body that does
  // not decode leaves it unchanged and hands back the decoding error.
  return kit::rest::ResponseSink::Text([&record](std::string_view body) -> base::Expected<void> {
    auto decoded = records::Unmarshal<EitherErrorType>(body);
    if (!decoded) return std::move(decoded).error();
    record = std::move(*decoded);
    return {};
  });
}

std::string DescribeResponse(const kit::rest::Result& result) {
  // A send can end without a response, so this is tested before the response is read.
  if (!result.response) return "<no response>";
  return result.response->status + " " + result.response->body;
}

std::unique_ptr<BouncerAPIClient> NewClient(std::string baseurl, std::chrono::milliseconds time_limit) {
  kit::rest::Client restc;
  // Each attempt of a retried request shows in the trace.
  auto transport = kit::rest::NewRetryingTransport(kit::rest::NewTraceLoggingTransport(kit::rest::DefaultTransport()));
  restc.http_client = std::make_shared<kit::rest::HTTPClient>(kit::rest::HTTPClient{std::move(transport), time_limit});
  return std::make_unique<BouncerAPIClient>(std::move(restc), std::move(baseurl));
}

}  // namespace

std::chrono::milliseconds RequestTimeLimit() {
  const std::string text = platform::GetEnv("SB_REQUEST_TIMEOUT");
  if (!text.empty()) {
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // `strtod` stops at the first character it cannot read, so the end check turns down "30s". The
    // two comparisons also turn down NaN, infinity and negative numbers, and the upper bound keeps
    // the product below in range: "1.5" gives 1500 milliseconds, "90000" falls back to the
    // default.
    if (end != nullptr && *end == '\0' && seconds > 0 && seconds <= 86400) {
      return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    }
  }
  return kRequestTimeLimit;
}

std::unique_ptr<BouncerAPIClient> NewBouncerAPIClient(PluginContext& context) {
  return NewBouncerAPIClient(context, RequestTimeLimit());
}

std::unique_ptr<BouncerAPIClient> NewBouncerAPIClient(PluginContext& context, std::chrono::milliseconds time_limit) {
  return NewClient(GetBouncerAPIBaseURL(context), time_limit);
}

std::unique_ptr<BouncerAPIClient> NewVAAPIClient(PluginContext& context) {
  return NewVAAPIClient(context, RequestTimeLimit());
}

// The scan service gets the same client type and the same transports; only the base URL differs.
std::unique_ptr<BouncerAPIClient> NewVAAPIClient(PluginContext& context, std::chrono::milliseconds time_limit) {
  return NewClient(GetVAAPIBaseURL(context), time_limit);
}

std::string UserAgent() {
  return "Tarnwell-SB-CLI/" SB_VERSION_TEXT " (windows amd64)";
}

kit::rest::Request BouncerAPIClient::newRequest(std::string method, const kit::rest::URLPath& path,
                                                PluginContext& context) const {
  kit::rest::Request request(baseurl_, path);
  request.Method(std::move(method));
  // The token is copied into the header here, so a later refresh does not reach this request by
  // itself; `doAndOptionallyRefresh` sets the header again.
  request.Set("Authorization", GetIAMToken(context));
  request.Set("Organization", GetOrgID(context));
  // Without a targeted account the header is left out rather than sent empty.
  if (context.HasTargetedAccount()) request.Set("Account", GetAccountID(context));
  request.Set("Accept", "application/json");
  request.Set("Content-Type", "application/json");
  request.Set("Accept-Language", context.Locale());
  request.Set("User-Agent", UserAgent());
  request.Set("X-Region", DisplayRegionName(GetCurrentRegion(context)));
  return request;
}

CallResult BouncerAPIClient::doAndWrapBouncerErrors(kit::rest::Request& request,
                                                    const kit::rest::ResponseSink& result,
                                                    PluginContext& context) const {
  return doAndOptionallyRefresh(request, result, context, true);
}

// The checks after sending run from the most specific to the most general: special service codes,
// other service errors, transport errors, then the bare status. The first match returns, so their
// order decides which text the user sees.
CallResult BouncerAPIClient::doAndOptionallyRefresh(kit::rest::Request& request,
                                                    const kit::rest::ResponseSink& result, PluginContext& context,
                                                    bool refresh) const {
  kit::trace::Printer& trace = kit::trace::Logger();
  // A refused path value must stop the request before anything is sent.
  if (const std::optional<std::string>& refused = request.refused_value()) {
    trace.Printf("Request not sent: %v cannot be part of a URL path", base::Quote(*refused));
    // Control characters are replaced before the colour is added; the other way round, the
    // colour's own escape sequences would be hit too.
    const std::string shown = kit::terminal::EntityNameColor(kit::terminal::ReplaceControlCharacters(*refused));
    return {kNoResponseStatus, {T("SBC0579E", {{"Value", shown}})}, ""};
  }
  EitherErrorType error_record;
  kit::rest::Result sent = restc_.Do(request, result, DecodeErrorBody(error_record));

  // The second response is not tested for 401 again, so an account that stays unauthorized gets
  // its error mapped below instead of looping.
  if (sent.response && sent.response->status_code == 401 && refresh) {
    trace.Printf("Got a 401 from IAM, refresh the token. error: %v", records::Marshal(error_record));
    auto refreshed = context.RefreshIAMToken();
    // A failed refresh is only traced. The request is then repeated with its old Authorization
    // header, and the user sees the service's answer to that.
    if (!refreshed) {
      trace.Printf("Error refreshing the token. Ignore and continue. error: %v", refreshed.error().message);
    } else {
      request.Set("Authorization", GetIAMToken(context));
    }
    // The first 401 may have filled the record. Since the checks below look at the record before
    // the status, leftovers would turn a successful second attempt into a failure.
    error_record = EitherErrorType{};
    sent = restc_.Do(request, result, DecodeErrorBody(error_record));
  }

  const int response_status = sent.response ? sent.response->status_code : kNoResponseStatus;
  std::string service_code = error_record.Code;
  // The top-level code comes first, then that of the first list entry: a body with no code of its
  // own and a list starting with SBI0105E gives SBI0105E.
  if (service_code.empty() && error_record.Errors && !error_record.Errors->empty()) {
    service_code = error_record.Errors->front().Code;
  }
  // This and the next two comparisons look at the top-level code only. The same code inside the
  // error list goes through `constructErrSlice` instead.
  if (error_record.Code == "SBG0015E") {
    const std::string region = kit::terminal::EntityNameColor(DisplayRegionName(GetCurrentRegion(context)));
    const std::string command = kit::terminal::CommandColor(context.CLIName() + " sb region-set");
    return {response_status,
            {switcheroo("SBG0015E", "SBC0047E", {{"Region", region}, {"Command", command}})},
            service_code};
  }
  if (error_record.Code == "SBI0001I") {
    trace.Print(
        "User has requested a list of images (not with --include-orvane) but doesn't have any namespaces. Swallow "
        "this error. image list api will return an empty slice to the command instead.");
    // The empty error list makes this a success for the caller, although the status is still the
    // one the service sent.
    return {response_status, {}, ""};
  }
  if (error_record.Code == "SBN0003E") {
    const std::string registry = kit::terminal::EntityNameColor(GetRegistryDNS(context));
    return {response_status, {switcheroo("SBN0003E", "SBC0039E", {{"Registry", registry}})}, service_code};
  }
  // The service's own error is preferred to `sent.error`, so its text is shown instead of a
  // general one.
  if (!error_record.Code.empty() || error_record.Errors.has_value()) {
    trace.Printf("Request failed, response object: %v", DescribeResponse(sent));
    return {response_status, constructErrSlice(error_record, response_status), service_code};
  }
  // From here on the service gave no error of its own. Transport errors answer with
  // `kNoResponseStatus`, even if a response is present, so callers do not act on its status.
  if (sent.error) {
    if (sent.error->IsTimeout()) {
      trace.Printf("Request timed out, err object: %v", sent.error->message);
      return {kNoResponseStatus, {T("SBC0048E")}, ""};
    }
    trace.Printf("Request failed, err object: %v", sent.error->message);
    return {kNoResponseStatus, {T("SBC0028E")}, ""};
  }
  if (response_status > 300) {
    trace.Printf("Request failed, resp object: %v", DescribeResponse(sent));
    return {response_status, {T("SBC0028E")}, ""};
  }
  trace.Printf("Request succeeded. response object: %v", DescribeResponse(sent));
  return {response_status, {}, ""};
}

std::string BouncerAPIClient::GetMessage(PluginContext& context) {
  kit::rest::Request request = newRequest("GET", "/messages", context);
  request.MaxBodySize(kNoticeMaxBytes);
  std::string notice;
  kit::rest::Result sent = restc_.Do(request, kit::rest::ResponseSink::JSON([&notice](const nlohmann::json& document) {
    // Returning an error from the sink makes the whole result fail, so an object or a number
    // counts as no notice.
    if (!document.is_string()) return base::Expected<void>(base::MakeError("the notice is not a JSON string"));
    notice = document.get<std::string>();
    return base::Expected<void>();
  }));
  // A failed fetch looks the same as an absent notice, so a notice can never make a command fail.
  if (!sent.ok()) return "";
  return notice;
}

ErrorList constructErrSlice(const records::EitherErrorType& body, int status) {
  std::vector<records::RequestError> entries;
  if (!body.Code.empty()) {
    // Only the `RequestError` part of the body is copied, and its list is ignored once there is a
    // top-level code.
    entries.push_back(body);
  } else if (body.Errors) {
    entries = *body.Errors;
  }
  ErrorList texts;
  // The entries are copies, so cleaning them in place leaves `body` as the caller passed it.
  for (records::RequestError& entry : entries) {
    // The service's own words are shown; they may not steer the terminal.
    entry.Code = kit::terminal::ReplaceControlCharacters(entry.Code);
    entry.Message = kit::terminal::ReplaceControlCharacters(entry.Message);
    entry.RequestID = kit::terminal::ReplaceControlCharacters(entry.RequestID);
    if (entry.Code.rfind("SB", 0) == 0) {
      std::string message = T(entry.Code);
      // `T` gives the code back when the catalogue has no text for it. The service's message then
      // stands in, and the bare code remains only if that message is empty.
      if (message == entry.Code && !entry.Message.empty()) message = entry.Message;
      if (status >= 500) message += " \nIncident ID:  " + entry.RequestID;
      // The incident line is added for "SB" codes only: status 503 adds it, status 499 does not.
      texts.push_back(std::move(message));
    } else if (entry.Message.find(entry.Code) != std::string::npos) {
      // An empty code is found in any message, so an entry without a code shows its plain message
      // and not ": " in front of it.
      texts.push_back(entry.Message);
    } else {
      texts.push_back(entry.Code + ": " + entry.Message);
    }
  }
  return texts;
}

std::string switcheroo(std::string_view from, std::string_view to, const std::map<std::string, std::string>& params) {
  std::string text = T(to, params);
  // Getting the key back means there is no such text. `params` belong to `to`, so the text of
  // `from` is fetched without them.
  if (text == to) return T(from);
  return text;
}

std::string GetIAMToken(const PluginContext& context) { return context.IAMToken(); }
std::string GetIAMRefreshToken(const PluginContext& context) { return context.IAMRefreshToken(); }
std::string GetUAAToken(const PluginContext& context) { return context.CF().UAAToken(); }
std::string GetOrgID(const PluginContext& context) { return context.CF().CurrentOrganization().GUID; }
std::string GetOrgName(const PluginContext& context) { return context.CF().CurrentOrganization().Name; }
// `newRequest` asks `HasTargetedAccount` before it calls this.
std::string GetAccountID(const PluginContext& context) { return context.CurrentAccount().GUID; }
std::string GetAccountName(const PluginContext& context) { return context.CurrentAccount().Name; }

}  // namespace stowbay::service
