#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"

// The plugin's own records: image list, namespaces, quotas, plans, tokens,
// regions and the services' error body.
namespace stowbay::records {

// One element of the JSON array the registry service returns for an image list.
struct RemoteAPIImage {
  static constexpr std::string_view kGoTypeName = "types.RemoteAPIImage";
  std::string ID;
  std::string ParentID;
  // Manifest digest to the "repository:tag" names that point at it.
  std::optional<std::map<std::string, std::vector<std::string>>> DigestTags;
  std::optional<std::vector<std::string>> RepoTags;
  std::optional<std::vector<std::string>> RepoDigests;
  int64_t Created = 0;
  int64_t Size = 0;
  int64_t VirtualSize = 0;
  std::optional<std::map<std::string, std::string>> Labels;
  // Scan verdict: "true", "false", "Unsupported OS" or another text while the
  // image is not yet assessed.
  std::string Vulnerable;
  int64_t VulnerabilityCount = 0;
  int64_t ConfigurationIssueCount = 0;
  int64_t IssueCount = 0;
  int64_t ExemptIssueCount = 0;
};

// The scan summary of one image list row.
struct SecurityStatus {
  std::string Status;
  int64_t IssueCount = 0;
  int64_t ExemptionCount = 0;
};

// One row of the image list. User templates address these field names.
struct ImageListItem {
  std::string Repository;
  std::string Tag;
  std::string Digest;
  int64_t Created = 0;
  int64_t Size = 0;
  std::string Namespace;
  records::SecurityStatus SecurityStatus;
};

// Image list rows, ordered by `Repository` and then `Tag`.
using ImagesSlice = std::vector<ImageListItem>;

// Whether row `a` sorts before row `b`: by `Repository`, then by `Tag`
// (byte-wise).
bool ImageListItemLess(const ImageListItem& a, const ImageListItem& b);

// Sort `images` by `ImageListItemLess`; rows that compare equal may end up in
// any order.
void SortImages(ImagesSlice& images);

// The namespace names the registry service lists.
using NamespaceListResponse = std::vector<std::string>;

struct NamespaceAddResponse {
  static constexpr std::string_view kGoTypeName = "types.NamespaceAddResponse";
  std::string Namespace;
};

struct ImageRemoveResponse {
  static constexpr std::string_view kGoTypeName = "types.ImageRemoveResponse";
  std::string Untagged;
};

// A traffic and a storage amount in megabytes.
struct QuotaResponse {
  static constexpr std::string_view kGoTypeName = "types.QuotaResponse";
  uint64_t Traffic = 0;
  uint64_t Store = 0;
};

struct QuotaAPIResponse {
  static constexpr std::string_view kGoTypeName = "types.QuotaAPIResponse";
  std::optional<QuotaResponse> Usage;
  std::optional<QuotaResponse> Limit;
};

struct PlanResponse {
  static constexpr std::string_view kGoTypeName = "types.PlanResponse";
  std::string Plan;
};

struct AuthResponse {
  static constexpr std::string_view kGoTypeName = "types.AuthResponse";
  bool IAMAuthz = false;
};

struct TokenAddResponse {
  static constexpr std::string_view kGoTypeName = "types.TokenAddResponse";
  std::string Token;
};

// The claims of a registry token this plugin reads.
struct TokenClaims {
  static constexpr std::string_view kGoTypeName = "types.TokenClaims";
  std::string ID;
};

// One row of the token list and the data of token-list output templates.
struct TokenListType {
  std::string ID;
  int64_t Expiry = 0;
  bool ReadOnly = false;
  std::string Description;
};

// One registry region as the region list delivers it and as the plugin
// settings cache it.
struct RegistryVEXRegionDesc {
  static constexpr std::string_view kGoTypeName = "types.RegistryVEXRegionDesc";
  std::string Name;
  // Registry host names of the region, most preferred first.
  std::optional<std::vector<std::string>> URLS;
  std::optional<std::vector<std::string>> Aliases;
  // Domain suffix of the region's preferred host among `URLS`.
  std::string Domain;
  bool Hidden = false;
};

using RegistryVEXRegionsList = std::vector<RegistryVEXRegionDesc>;

// Whether region `a` sorts before region `b`: by `Name`, then by the first
// registry host (byte-wise). A region without hosts counts as having the
// empty host name.
bool RegionLess(const RegistryVEXRegionDesc& a, const RegistryVEXRegionDesc& b);

// One error reported by a service.
struct RequestError {
  static constexpr std::string_view kGoTypeName = "types.RequestError";
  // A message ID such as "SBN0003E".
  std::string Code;
  std::string Message;
  int64_t ResponseCode = 0;
  std::string RequestID;
};

// The error body of both services: one error at the top level, or a list.
struct EitherErrorType : RequestError {
  static constexpr std::string_view kGoTypeName = "types.EitherErrorType";
  // Absent when the body had no "errors" key (or null); present and possibly
  // empty otherwise.
  std::optional<std::vector<RequestError>> Errors;
};

void ReadJson(const Json& value, RemoteAPIImage& out);
void ReadJson(const Json& value, NamespaceAddResponse& out);
void ReadJson(const Json& value, ImageRemoveResponse& out);
void ReadJson(const Json& value, QuotaResponse& out);
void ReadJson(const Json& value, QuotaAPIResponse& out);
void ReadJson(const Json& value, PlanResponse& out);
void ReadJson(const Json& value, AuthResponse& out);
void ReadJson(const Json& value, TokenAddResponse& out);
void ReadJson(const Json& value, TokenClaims& out);
void ReadJson(const Json& value, RegistryVEXRegionDesc& out);
void ReadJson(const Json& value, RequestError& out);
void ReadJson(const Json& value, EitherErrorType& out);

Json ToJson(const RemoteAPIImage& value);
Json ToJson(const NamespaceAddResponse& value);
Json ToJson(const ImageRemoveResponse& value);
Json ToJson(const QuotaResponse& value);
Json ToJson(const QuotaAPIResponse& value);
Json ToJson(const PlanResponse& value);
Json ToJson(const AuthResponse& value);
Json ToJson(const TokenAddResponse& value);
Json ToJson(const TokenClaims& value);
Json ToJson(const RegistryVEXRegionDesc& value);
Json ToJson(const RequestError& value);
Json ToJson(const EitherErrorType& value);

}  // namespace stowbay::records
