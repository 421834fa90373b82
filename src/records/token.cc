/*
 * Converts token records between JSON and structs, with one key table per record for reading and
 * one writer chain for writing. The two sides are kept by hand: a key added to only one of them is
 * lost on a read and rewrite.
 */
#include "records/token.h"

namespace stowbay::records {

void ReadJson(const Json& value, TokenDoc& out) {
  using R = TokenDoc;
  static constexpr FieldReader<R> kFields[] = {
      {"_id", ReadMember<R, &R::ID>},
      {"owner", ReadMember<R, &R::Owner>},
      {"token", ReadMember<R, &R::Token>},
      {"encrypted_token", ReadMember<R, &R::EncryptedToken>},
      {"expiry", ReadMember<R, &R::Expiry>},
      {"revoked", ReadMember<R, &R::Revoked>},
      {"secondary_owner", ReadMember<R, &R::SecondaryOwner>},
      {"readonly", ReadMember<R, &R::ReadOnly>},
  };
  ReadRecord(value, out, kFields);
}

Json ToJson(const TokenDoc& value) {
  // The first three keys are written even when empty, so an encrypted-only record still carries
  // "token":"", while an Expiry of 0 leaves no key.
  return ObjectWriter()
      .Field("_id", value.ID)
      .Field("owner", value.Owner)
      .Field("token", value.Token)
      .OmitEmpty("encrypted_token", value.EncryptedToken)
      .OmitEmpty("expiry", value.Expiry)
      .OmitEmpty("revoked", value.Revoked)
      .OmitEmpty("secondary_owner", value.SecondaryOwner)
      .OmitEmpty("readonly", value.ReadOnly)
      .Take();
}

void ReadJson(const Json& value, ListTokensResp& out) {
  using R = ListTokensResp;
  static constexpr FieldReader<R> kFields[] = {{"tokens", ReadMember<R, &R::Tokens>}};
  ReadRecord(value, out, kFields);
}

Json ToJson(const ListTokensResp& value) { return ObjectWriter().Field("tokens", value.Tokens).Take(); }

}  // namespace stowbay::records
