#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"

// Registry token records as the registry service lists them.
namespace stowbay::records {

struct TokenDoc {
  static constexpr std::string_view kGoTypeName = "types.TokenDoc";
  std::string ID;
  std::string Owner;
  std::string Token;
  std::string EncryptedToken;
  // Unix seconds; 0 for a token that does not expire.
  int64_t Expiry = 0;
  bool Revoked = false;
  // The token's description.
  std::string SecondaryOwner;
  bool ReadOnly = false;

  // Whether the service holds only the encrypted form of the token.
  bool IsEncrypted() const { return Token.empty() && !EncryptedToken.empty(); }
};

struct ListTokensResp {
  static constexpr std::string_view kGoTypeName = "types.ListTokensResp";
  std::optional<std::vector<TokenDoc>> Tokens;
};

void ReadJson(const Json& value, TokenDoc& out);
void ReadJson(const Json& value, ListTokensResp& out);

Json ToJson(const TokenDoc& value);
Json ToJson(const ListTokensResp& value);

}  // namespace stowbay::records
