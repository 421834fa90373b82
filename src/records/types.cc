/*
 * Orders image rows and regions, and converts the service records between JSON and structs. Each
 * record has a ReadJson overload, which passes a static table of key and member reader pairs to
 * ReadRecord, and a ToJson overload, which lists the same keys again on an ObjectWriter. Nested
 * records and lists are handled through their own overloads, so QuotaAPIResponse relies on
 * QuotaResponse. No state is kept between calls, but the table and the writer chain of a record
 * have to be changed together.
 */
#include "records/types.h"

#include <algorithm>
#include <tuple>

namespace stowbay::records {

bool ImageListItemLess(const ImageListItem& a, const ImageListItem& b) {
  // The tuples hold references, so no string is copied. Tag decides only when the repositories are
  // equal: "ns/a:latest" precedes "ns/b:1" although "latest" is the greater tag.
  return std::tie(a.Repository, a.Tag) < std::tie(b.Repository, b.Tag);
}

void SortImages(ImagesSlice& images) { std::sort(images.begin(), images.end(), ImageListItemLess); }

bool RegionLess(const RegistryVEXRegionDesc& a, const RegistryVEXRegionDesc& b) {
  // Hosts matter only between regions that share a name.
  if (a.Name != b.Name) return a.Name < b.Name;
  // The view points into the region's own string, which outlives the comparison. The optional is
  // tested before the vector, so an absent list and an empty one both give the empty host, which
  // sorts first.
  auto first_url = [](const RegistryVEXRegionDesc& region) -> std::string_view {
    return region.URLS && !region.URLS->empty() ? std::string_view(region.URLS->front()) : std::string_view();
  };
  return first_url(a) < first_url(b);
}

void ReadJson(const Json& value, RemoteAPIImage& out) {
  using R = RemoteAPIImage;
  // The key spellings here also appear in error messages, such as "RemoteAPIImage.Created", so
  // changing one changes what users read on a failed decode.
  static constexpr FieldReader<R> kFields[] = {
      {"Id", ReadMember<R, &R::ID>},
      {"ParentId", ReadMember<R, &R::ParentID>},
      {"DigestTags", ReadMember<R, &R::DigestTags>},
      {"RepoTags", ReadMember<R, &R::RepoTags>},
      {"RepoDigests", ReadMember<R, &R::RepoDigests>},
      {"Created", ReadMember<R, &R::Created>},
      {"Size", ReadMember<R, &R::Size>},
      {"VirtualSize", ReadMember<R, &R::VirtualSize>},
      {"Labels", ReadMember<R, &R::Labels>},
      {"Vulnerable", ReadMember<R, &R::Vulnerable>},
      {"VulnerabilityCount", ReadMember<R, &R::VulnerabilityCount>},
      {"ConfigurationIssueCount", ReadMember<R, &R::ConfigurationIssueCount>},
      {"IssueCount", ReadMember<R, &R::IssueCount>},
      {"ExemptIssueCount", ReadMember<R, &R::ExemptIssueCount>},
  };
  ReadRecord(value, out, kFields);
}

Json ToJson(const RemoteAPIImage& value) {
  // The order of the calls is the order of the keys in the output. Every key is written whatever
  // its value: absent lists and maps become null, and counts of 0 stay.
  return ObjectWriter()
      .Field("Id", value.ID)
      .Field("ParentId", value.ParentID)
      .Field("DigestTags", value.DigestTags)
      .Field("RepoTags", value.RepoTags)
      .Field("RepoDigests", value.RepoDigests)
      .Field("Created", value.Created)
      .Field("Size", value.Size)
      .Field("VirtualSize", value.VirtualSize)
      .Field("Labels", value.Labels)
      .Field("Vulnerable", value.Vulnerable)
      .Field("VulnerabilityCount", value.VulnerabilityCount)
      .Field("ConfigurationIssueCount", value.ConfigurationIssueCount)
      .Field("IssueCount", value.IssueCount)
      .Field("ExemptIssueCount", value.ExemptIssueCount)
      .Take();
}

void ReadJson(const Json& value, NamespaceAddResponse& out) {
  using R = NamespaceAddResponse;
  static constexpr FieldReader<R> kFields[] = {{"namespace", ReadMember<R, &R::Namespace>}};
  ReadRecord(value, out, kFields);
}

Json ToJson(const NamespaceAddResponse& value) { return ObjectWriter().Field("namespace", value.Namespace).Take(); }

void ReadJson(const Json& value, ImageRemoveResponse& out) {
  using R = ImageRemoveResponse;
  static constexpr FieldReader<R> kFields[] = {{"Untagged", ReadMember<R, &R::Untagged>}};
  ReadRecord(value, out, kFields);
}

Json ToJson(const ImageRemoveResponse& value) { return ObjectWriter().Field("Untagged", value.Untagged).Take(); }

void ReadJson(const Json& value, QuotaResponse& out) {
  using R = QuotaResponse;
  static constexpr FieldReader<R> kFields[] = {
      {"traffic", ReadMember<R, &R::Traffic>},
      {"store", ReadMember<R, &R::Store>},
  };
  ReadRecord(value, out, kFields);
}

Json ToJson(const QuotaResponse& value) {
  return ObjectWriter().Field("traffic", value.Traffic).Field("store", value.Store).Take();
}

void ReadJson(const Json& value, QuotaAPIResponse& out) {
  using R = QuotaAPIResponse;
  static constexpr FieldReader<R> kFields[] = {
      {"usage", ReadMember<R, &R::Usage>},
      {"limit", ReadMember<R, &R::Limit>},
  };
  ReadRecord(value, out, kFields);
}

Json ToJson(const QuotaAPIResponse& value) {
  // An absent Usage drops its key, while an absent Limit is written as null. OmitEmpty looks at
  // the optional and not at the amounts inside, so a Usage of 0 and 0 is still written.
  return ObjectWriter().OmitEmpty("usage", value.Usage).Field("limit", value.Limit).Take();
}

void ReadJson(const Json& value, PlanResponse& out) {
  using R = PlanResponse;
  static constexpr FieldReader<R> kFields[] = {{"plan", ReadMember<R, &R::Plan>}};
  ReadRecord(value, out, kFields);
}

Json ToJson(const PlanResponse& value) { return ObjectWriter().Field("plan", value.Plan).Take(); }

void ReadJson(const Json& value, AuthResponse& out) {
  using R = AuthResponse;
  static constexpr FieldReader<R> kFields[] = {{"iam_authz", ReadMember<R, &R::IAMAuthz>}};
  ReadRecord(value, out, kFields);
}

Json ToJson(const AuthResponse& value) { return ObjectWriter().Field("iam_authz", value.IAMAuthz).Take(); }

void ReadJson(const Json& value, TokenAddResponse& out) {
  using R = TokenAddResponse;
  static constexpr FieldReader<R> kFields[] = {{"token", ReadMember<R, &R::Token>}};
  ReadRecord(value, out, kFields);
}

Json ToJson(const TokenAddResponse& value) { return ObjectWriter().Field("token", value.Token).Take(); }

void ReadJson(const Json& value, TokenClaims& out) {
  using R = TokenClaims;
  // Only the "jti" claim is kept; others in the payload, such as "iss", are ignored.
  static constexpr FieldReader<R> kFields[] = {{"jti", ReadMember<R, &R::ID>}};
  ReadRecord(value, out, kFields);
}

Json ToJson(const TokenClaims& value) { return ObjectWriter().Field("jti", value.ID).Take(); }

void ReadJson(const Json& value, RegistryVEXRegionDesc& out) {
  using R = RegistryVEXRegionDesc;
  // Two keys differ from their members: "registryUrls" fills URLS and "primaryDomain" fills
  // Domain.
  static constexpr FieldReader<R> kFields[] = {
      {"name", ReadMember<R, &R::Name>},
      {"registryUrls", ReadMember<R, &R::URLS>},
      {"aliases", ReadMember<R, &R::Aliases>},
      {"primaryDomain", ReadMember<R, &R::Domain>},
      {"hidden", ReadMember<R, &R::Hidden>},
  };
  ReadRecord(value, out, kFields);
}

Json ToJson(const RegistryVEXRegionDesc& value) {
  // Only "hidden" can be left out, when it is false; reading such a record back gives false again
  // through the member's default.
  return ObjectWriter()
      .Field("name", value.Name)
      .Field("registryUrls", value.URLS)
      .Field("aliases", value.Aliases)
      .Field("primaryDomain", value.Domain)
      .OmitEmpty("hidden", value.Hidden)
      .Take();
}

void ReadJson(const Json& value, RequestError& out) {
  using R = RequestError;
  static constexpr FieldReader<R> kFields[] = {
      {"code", ReadMember<R, &R::Code>},
      {"message", ReadMember<R, &R::Message>},
      {"rc", ReadMember<R, &R::ResponseCode>},
      {"request-id", ReadMember<R, &R::RequestID>},
  };
  ReadRecord(value, out, kFields);
}

namespace {

// Writes the four keys shared by both error records into the caller's writer and returns that same
// writer, so that EitherErrorType can append "errors" after them. The writer is taken by non-const
// reference, so the caller has to pass a named object and not a temporary.
ObjectWriter& WriteRequestError(ObjectWriter& writer, const RequestError& value) {
  return writer.Field("code", value.Code)
      .Field("message", value.Message)
      .OmitEmpty("rc", value.ResponseCode)
      .Field("request-id", value.RequestID);
}

}  // namespace

Json ToJson(const RequestError& value) {
  ObjectWriter writer;
  return WriteRequestError(writer, value).Take();
}

void ReadJson(const Json& value, EitherErrorType& out) {
  using R = EitherErrorType;
  // The inherited members are listed again because this table is typed for EitherErrorType and
  // cannot borrow the one for RequestError. A key added to the base record has to be added in both
  // tables.
  static constexpr FieldReader<R> kFields[] = {
      {"code", ReadMember<R, &R::Code>},
      {"message", ReadMember<R, &R::Message>},
      {"rc", ReadMember<R, &R::ResponseCode>},
      {"request-id", ReadMember<R, &R::RequestID>},
      {"errors", ReadMember<R, &R::Errors>},
  };
  ReadRecord(value, out, kFields);
}

// Without this overload an EitherErrorType would still convert to its base and pick the
// RequestError version, which would silently drop the error list.
Json ToJson(const EitherErrorType& value) {
  ObjectWriter writer;
  // The value binds to the helper's RequestError parameter as its base part, without a copy.
  return WriteRequestError(writer, value).Field("errors", value.Errors).Take();
}

}  // namespace stowbay::records
