#pragma once

// The request-sending part that the IAM and UAA token clients share: both
// post a form with the client's Basic credentials and read a small JSON
// answer, whose text each client decodes. What the answer and the error bodies mean stays with each client.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/authentication/errors.h"
#include "kit/rest/client.h"

namespace stowbay::kit::authentication {

// The typed error an error answer (`status_code`, `body`) of a token endpoint
// stands for; none when the body is not one the client knows.
using TokenErrorMapper = std::function<std::optional<TokenError>(int status_code, const std::string& body)>;

// Send `request` (a POST to the token endpoint, possibly with fields of its
// own already) with the Basic credentials `client_id` and `client_secret`,
// every value of every name of `form` appended as fields in name order, and
// an answer limit of 1 MiB; read the answer with `decode`. Return none on
// success; otherwise what `map_error` makes of an error answer, or else
// `OtherTokenError` with the failure's text.
std::optional<TokenError> PostTokenRequest(const rest::Client& rest, rest::Request request,
                                           std::string_view client_id, std::string_view client_secret,
                                           const std::map<std::string, std::vector<std::string>>& form,
                                           rest::TextDecoder decode, const TokenErrorMapper& map_error);

}  // namespace stowbay::kit::authentication
