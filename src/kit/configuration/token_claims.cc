/*
 * Turns the middle part of a dot-separated bearer token into a struct of identity claims. Both
 * public functions first get a JSON object from DecodeClaims, then pass it through the Read
 * helpers, which fill one field each and report a claim of the wrong type. The result is all or
 * nothing: a token that cannot be decoded, or one badly typed claim, gives a default-constructed
 * struct rather than an error.
 */
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "kit/configuration/json_encoding.h"
#include "kit/configuration/models.h"

namespace stowbay::kit::configuration {
namespace {

using Json = nlohmann::ordered_json;

// The claims object of `token`, or none.
std::optional<Json> DecodeClaims(std::string_view token) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = token.find('.', start);
    // With no further dot, the count is npos and substr takes the rest. "Bearer a.b.c" gives
    // "Bearer a", "b" and "c", so the scheme prefix stays in the first part and needs no
    // stripping.
    parts.push_back(token.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 3) return std::nullopt;
  std::string encoded(parts[1]);
  // Tokens leave out the padding that the decoder is told to expect. Seven characters leave 3 and
  // get one "="; six leave 2 and get two. A remainder of 1 is no valid Base64 length, so it stays
  // unpadded and decoding fails.
  if (encoded.size() % 4 == 2) {
    encoded += "==";
  } else if (encoded.size() % 4 == 3) {
    encoded += "=";
  }
  // Access tokens are JSON Web Tokens, whose parts use the URL alphabet,
  // while older tokens were written with the standard one.
  auto bytes = base::DecodeBase64(encoded, base::Base64Alphabet::Either, /*padded=*/true);
  if (!bytes) return std::nullopt;
  auto parsed = ParseJSON(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return *std::move(parsed);
}

// Read claim `key` into `out`; false when present with the wrong type.
bool ReadString(const Json& claims, const char* key, std::string& out) {
  auto it = claims.find(key);
  // An absent or null claim counts as success and leaves `out` at its default, so claims are
  // optional.
  if (it == claims.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// As ReadString, for a JSON boolean; the text "true" or the number 1 is a wrong type and is not
// converted.
bool ReadBool(const Json& claims, const char* key, bool& out) {
  auto it = claims.find(key);
  if (it == claims.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// "exp" must be a whole number of seconds.
bool ReadExpiry(const Json& claims, int64_t& out) {
  auto it = claims.find("exp");
  if (it == claims.end() || it->is_null()) return true;
  // This test comes before is_number_integer, which also holds for unsigned values: 2^63 would get
  // through there and turn negative in the int64_t.
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(it->get<uint64_t>());
    return true;
  }
  // Negative whole numbers pass here, while a fraction such as 1.5 is stored as a float and fails.
  if (!it->is_number_integer()) return false;
  out = it->get<int64_t>();
  return true;
}

}  // namespace

IAMTokenInfo NewIAMTokenInfo(std::string_view token) {
  auto claims = DecodeClaims(token);
  if (!claims) return {};
  IAMTokenInfo info;
  bool ok = ReadString(*claims, "iam_id", info.IAMID) && ReadString(*claims, "id", info.ID) &&
            ReadString(*claims, "realmid", info.RealmID) &&
            ReadString(*claims, "identifier", info.Identifier) &&
            ReadString(*claims, "given_name", info.Firstname) &&
            ReadString(*claims, "family_name", info.Lastname) &&
            ReadString(*claims, "name", info.Fullname) &&
            ReadString(*claims, "email", info.UserEmail) &&
            ReadString(*claims, "sub", info.Subject) &&
            ReadString(*claims, "sub_type", info.SubjectType) &&
            ReadString(*claims, "iss", info.Issuer) &&
            ReadString(*claims, "grant_type", info.GrantType) &&
            ReadString(*claims, "scope", info.Scope) && ReadExpiry(*claims, info.Expiry);
  if (ok) {
    auto account = claims->find("account");
    if (account != claims->end() && !account->is_null()) {
      // The object check has to come first, because find on a JSON value that is not an object
      // just finds nothing, and an account given as text would pass as one without fields.
      ok = account->is_object() && ReadString(*account, "bss", info.Accounts.AccountID) &&
           ReadString(*account, "ims", info.Accounts.IMSAccountID) &&
           ReadBool(*account, "valid", info.Accounts.Valid);
    }
  }
  // The chain stops at the first bad claim with earlier fields already filled, so `info` is
  // dropped whole.
  if (!ok) return {};
  return info;
}

UAATokenInfo NewUAATokenInfo(std::string_view token) {
  auto claims = DecodeClaims(token);
  if (!claims) return {};
  UAATokenInfo info;
  bool ok = ReadString(*claims, "user_name", info.Username) &&
            ReadString(*claims, "email", info.Email) &&
            ReadString(*claims, "user_id", info.UserGUID) && ReadExpiry(*claims, info.Expiry);
  if (!ok) return {};
  return info;
}

}  // namespace stowbay::kit::configuration
