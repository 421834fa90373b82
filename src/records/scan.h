#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"

// Records of the scan service: image reports, exemptions and exemption types.
namespace stowbay::records {

// "exempt", "partial" or "active".
using ExemptStatus = std::string;

struct PackageFixes {
  static constexpr std::string_view kGoTypeName = "va.PackageFixes";
  std::string Description;
  std::string CorrectiveAction;
  // Version that contains the fix.
  std::string FixVersion;
  // Version found at scan time.
  std::string InstalledVersion;
  std::string PackageName;
};

struct SecurityNoticeV3 {
  static constexpr std::string_view kGoTypeName = "va.SecurityNoticeV3";
  std::string NoticeID;
  // Further information.
  std::string Notice;
  bool NoticeExempt = false;
  std::string Summary;
  std::optional<std::vector<PackageFixes>> VulnerablePackages;
};

struct CVEV3 {
  static constexpr std::string_view kGoTypeName = "va.CVEV3";
  std::string CVEID;
  std::string Summary;
  bool CVEExempt = false;
  records::ExemptStatus ExemptStatus;
  int64_t SecurityNoticeCount = 0;
  int64_t ExemptSecurityNoticeCount = 0;
  int64_t TotalSecurityNoticeCount = 0;
  std::optional<std::vector<SecurityNoticeV3>> SecurityNotices;
};

struct ConfigurationIssueV2 {
  static constexpr std::string_view kGoTypeName = "va.ConfigurationIssueV2";
  // ID of the check that found the issue (key "type").
  std::string ID;
  bool Exempt = false;
  std::string Description;
  std::string CorrectiveAction;
  std::optional<std::map<std::string, std::string>> Meta;
};

// The scan report of one image.
struct ReportV3 {
  static constexpr std::string_view kGoTypeName = "va.ReportV3";
  std::string ID;
  // Unix seconds.
  int64_t ScanTime = 0;
  // "OK", "WARN", "FAIL", "UNSUPPORTED", "INCOMPLETE" or "UNSCANNED".
  std::string Status;
  std::optional<std::vector<CVEV3>> Vulnerabilities;
  std::optional<std::vector<ConfigurationIssueV2>> ConfigurationIssues;
};

struct ExemptionScope {
  static constexpr std::string_view kGoTypeName = "va.ExemptionScope";
  std::string ScopeType;
  std::string Namespace;
  std::string Repository;
  std::string Tag;
};

struct Exemption {
  static constexpr std::string_view kGoTypeName = "va.Exemption";
  std::string IssueType;
  std::string IssueID;
  // The account the exemption belongs to.
  std::string AccountID;
  ExemptionScope Scope;
};

// A kind of issue that can be exempted.
struct TypeInfo {
  static constexpr std::string_view kGoTypeName = "va.TypeInfo";
  std::string Identifier;
  std::string DisplayName;
  // Pattern an issue ID of this type must match.
  std::string ValidationRegex;
};

// Makes a text fit for a person to read, say with its control characters
// replaced.
using TextRewrite = std::function<std::string(std::string_view)>;

// Replace every text of `record` (keys of a configuration issue's meta data
// included) with what `rewrite` makes of it.
void RewriteTexts(ReportV3& record, const TextRewrite& rewrite);
void RewriteTexts(Exemption& record, const TextRewrite& rewrite);
void RewriteTexts(TypeInfo& record, const TextRewrite& rewrite);

void ReadJson(const Json& value, PackageFixes& out);
void ReadJson(const Json& value, SecurityNoticeV3& out);
void ReadJson(const Json& value, CVEV3& out);
void ReadJson(const Json& value, ConfigurationIssueV2& out);
void ReadJson(const Json& value, ReportV3& out);
void ReadJson(const Json& value, ExemptionScope& out);
void ReadJson(const Json& value, Exemption& out);
void ReadJson(const Json& value, TypeInfo& out);

Json ToJson(const PackageFixes& value);
Json ToJson(const SecurityNoticeV3& value);
Json ToJson(const CVEV3& value);
Json ToJson(const ConfigurationIssueV2& value);
Json ToJson(const ReportV3& value);
Json ToJson(const ExemptionScope& value);
Json ToJson(const Exemption& value);
Json ToJson(const TypeInfo& value);

}  // namespace stowbay::records
