/*
 * Sends a token request for either client and turns a failure into a typed error. Credentials and
 * form fields are added to the request, the answer goes to the caller's decoder, and an error
 * answer is offered to the caller's mapper first.
 */
#include "kit/authentication/token_endpoint.h"

#include <utility>

#include "kit/authentication/token_request.h"

namespace stowbay::kit::authentication {
namespace {

constexpr size_t kTokenAnswerMaxSize = 1024 * 1024;

}  // namespace

std::optional<TokenError> PostTokenRequest(const rest::Client& rest, rest::Request request,
                                           std::string_view client_id, std::string_view client_secret,
                                           const std::map<std::string, std::vector<std::string>>& form,
                                           rest::TextDecoder decode, const TokenErrorMapper& map_error) {
  // A token answer holds a few kilobytes; a larger one is no token answer.
  request.MaxBodySize(kTokenAnswerMaxSize);
  request.Set("Authorization", BasicAuthorization(client_id, client_secret));
  for (const auto& [name, values] : form) {
    // A name with several values is sent as one field per value.
    for (const std::string& value : values) request.Field(name, value);
  }
  rest::Result sent = rest.Do(request, rest::ResponseSink::Text(std::move(decode)));
  if (!sent.error) return std::nullopt;
  // Failures without an error answer, such as a refused connection, skip the mapper. So does the
  // result of a mapper that returns none: both end in the general error below.
  if (auto response = rest::AsErrorResponse(*sent.error)) {
    if (auto mapped = map_error(response->StatusCode, response->Message)) return mapped;
  }
  return OtherTokenError(sent.error->message);
}

}  // namespace stowbay::kit::authentication
