#include <optional>
#include <string>
#include <vector>

#include "kit/configuration/json_encoding.h"
#include "kit/configuration/models.h"

namespace stowbay::kit::configuration {
namespace {

using Json = nlohmann::ordered_json;

// Decode base64 text padded to a multiple of four. Both the standard
// alphabet and the URL alphabet ("-" and "_") are accepted: access tokens
// are JSON Web Tokens, whose parts use the URL alphabet, while older tokens
// were written with the standard one.
std::optional<std::string> DecodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // Padding only at the very end, in the last two places.
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        v[k] = 0;
        ++padding;
      } else {
        if (padding > 0) return std::nullopt;
        v[k] = value(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    uint32_t bits = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) |
                    uint32_t(v[3]);
    out += static_cast<char>((bits >> 16) & 0xff);
    if (padding < 2) out += static_cast<char>((bits >> 8) & 0xff);
    if (padding < 1) out += static_cast<char>(bits & 0xff);
  }
  return out;
}

// The claims object of `token`, or none.
std::optional<Json> DecodeClaims(std::string_view token) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = token.find('.', start);
    parts.push_back(token.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 3) return std::nullopt;
  std::string encoded(parts[1]);
  if (encoded.size() % 4 == 2) {
    encoded += "==";
  } else if (encoded.size() % 4 == 3) {
    encoded += "=";
  }
  auto bytes = DecodeBase64(encoded);
  if (!bytes) return std::nullopt;
  auto parsed = ParseJSON(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return *std::move(parsed);
}

// Read claim `key` into `out`; false when present with the wrong type.
bool ReadString(const Json& claims, const char* key, std::string& out) {
  auto it = claims.find(key);
  if (it == claims.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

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
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(it->get<uint64_t>());
    return true;
  }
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
      ok = account->is_object() && ReadString(*account, "bss", info.Accounts.AccountID) &&
           ReadString(*account, "ims", info.Accounts.IMSAccountID) &&
           ReadBool(*account, "valid", info.Accounts.Valid);
    }
  }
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
