/*
 * Converts the scan service's records between JSON and C++ structs and passes their texts through
 * a caller's rewrite function. Each record has a ReadJson that hands a table of keys and members
 * to ReadRecord, and a ToJson that lists the same keys in the order they are written. Nested
 * records are handled by their own overloads, so a report is read and written level by level.
 * RewriteTexts works in place on a filled record and touches neither numbers nor flags. A new text
 * member needs an entry in all three places: reader table, writer and rewrite.
 */
#include "records/scan.h"

namespace stowbay::records {

namespace {

// The new text is complete before it is assigned, so the function may read the old text through
// its view while it builds the result.
void Rewrite(std::string& text, const TextRewrite& rewrite) { text = rewrite(text); }

}  // namespace

// Walks the report from the top down: vulnerabilities, their notices, the packages of each notice,
// then the configuration issues. Lists that are absent are skipped and stay absent, so a report is
// still written with null where it had null before.
void RewriteTexts(ReportV3& record, const TextRewrite& rewrite) {
  Rewrite(record.ID, rewrite);
  Rewrite(record.Status, rewrite);
  if (record.Vulnerabilities) {
    for (CVEV3& cve : *record.Vulnerabilities) {
      Rewrite(cve.CVEID, rewrite);
      Rewrite(cve.Summary, rewrite);
      Rewrite(cve.ExemptStatus, rewrite);
      // Goes on to the next vulnerability; one without notices must not end the walk.
      if (!cve.SecurityNotices) continue;
      for (SecurityNoticeV3& notice : *cve.SecurityNotices) {
        Rewrite(notice.NoticeID, rewrite);
        Rewrite(notice.Notice, rewrite);
        Rewrite(notice.Summary, rewrite);
        if (!notice.VulnerablePackages) continue;
        for (PackageFixes& package : *notice.VulnerablePackages) {
          Rewrite(package.Description, rewrite);
          Rewrite(package.CorrectiveAction, rewrite);
          Rewrite(package.FixVersion, rewrite);
          Rewrite(package.InstalledVersion, rewrite);
          Rewrite(package.PackageName, rewrite);
        }
      }
    }
  }
  if (record.ConfigurationIssues) {
    for (ConfigurationIssueV2& issue : *record.ConfigurationIssues) {
      Rewrite(issue.ID, rewrite);
      Rewrite(issue.Description, rewrite);
      Rewrite(issue.CorrectiveAction, rewrite);
      // An issue without meta data keeps it unset instead of gaining an empty map.
      if (!issue.Meta) continue;
      // Keys of a std::map cannot be changed in place, so a second map is built.
      std::map<std::string, std::string> meta;
      // Two keys that become equal after rewriting collapse into one entry, and the later key in
      // sort order wins: if "a1" and "a2" both turn into "a", the value of "a2" remains.
      for (const auto& [key, value] : *issue.Meta) meta[rewrite(key)] = rewrite(value);
      // Replaced after the loop has ended, because the loop iterates over the old map.
      issue.Meta = std::move(meta);
    }
  }
}

// The scope is a plain member, not an optional one, so its four texts are rewritten without a
// check.
void RewriteTexts(Exemption& record, const TextRewrite& rewrite) {
  Rewrite(record.IssueType, rewrite);
  Rewrite(record.IssueID, rewrite);
  Rewrite(record.AccountID, rewrite);
  Rewrite(record.Scope.ScopeType, rewrite);
  Rewrite(record.Scope.Namespace, rewrite);
  Rewrite(record.Scope.Repository, rewrite);
  Rewrite(record.Scope.Tag, rewrite);
}

// The validation pattern is rewritten like any other text, so the result is meant for display and
// may no longer work as a pattern.
void RewriteTexts(TypeInfo& record, const TextRewrite& rewrite) {
  Rewrite(record.Identifier, rewrite);
  Rewrite(record.DisplayName, rewrite);
  Rewrite(record.ValidationRegex, rewrite);
}

// The table pairs each JSON key with the member that receives it, as a function chosen at compile
// time through the member pointer. The other readers below follow the same scheme.
void ReadJson(const Json& value, PackageFixes& out) {
  using R = PackageFixes;
  static constexpr FieldReader<R> kFields[] = {
      {"description", ReadMember<R, &R::Description>},
      {"corrective_action", ReadMember<R, &R::CorrectiveAction>},
      {"fix_version", ReadMember<R, &R::FixVersion>},
      {"installed_version", ReadMember<R, &R::InstalledVersion>},
      {"package_name", ReadMember<R, &R::PackageName>},
  };
  ReadRecord(value, out, kFields);
}

// The order of the Field calls is the order in the output, whatever order the input had. Keep the
// keys equal to those in the reader table, or a record will not survive being read and written
// again.
Json ToJson(const PackageFixes& value) {
  return ObjectWriter()
      .Field("description", value.Description)
      .Field("corrective_action", value.CorrectiveAction)
      .Field("fix_version", value.FixVersion)
      .Field("installed_version", value.InstalledVersion)
      .Field("package_name", value.PackageName)
      .Take();
}

// The package list is an optional vector, so a missing list and an empty one remain different
// states.
void ReadJson(const Json& value, SecurityNoticeV3& out) {
  using R = SecurityNoticeV3;
  static constexpr FieldReader<R> kFields[] = {
      {"notice_id", ReadMember<R, &R::NoticeID>},
      {"notice", ReadMember<R, &R::Notice>},
      {"notice_exempt", ReadMember<R, &R::NoticeExempt>},
      {"summary", ReadMember<R, &R::Summary>},
      {"vulnerable_packages", ReadMember<R, &R::VulnerablePackages>},
  };
  ReadRecord(value, out, kFields);
}

Json ToJson(const SecurityNoticeV3& value) {
  return ObjectWriter()
      .Field("notice_id", value.NoticeID)
      .Field("notice", value.Notice)
      .Field("notice_exempt", value.NoticeExempt)
      .Field("summary", value.Summary)
      .Field("vulnerable_packages", value.VulnerablePackages)
      .Take();
}

// The three counts are taken as the service sends them; nothing here compares them with the length
// of the notice list.
void ReadJson(const Json& value, CVEV3& out) {
  using R = CVEV3;
  static constexpr FieldReader<R> kFields[] = {
      {"cve_id", ReadMember<R, &R::CVEID>},
      {"summary", ReadMember<R, &R::Summary>},
      {"cve_exempt", ReadMember<R, &R::CVEExempt>},
      {"exempt_status", ReadMember<R, &R::ExemptStatus>},
      {"security_notice_count", ReadMember<R, &R::SecurityNoticeCount>},
      {"exempt_security_notice_count", ReadMember<R, &R::ExemptSecurityNoticeCount>},
      {"total_security_notice_count", ReadMember<R, &R::TotalSecurityNoticeCount>},
      {"security_notices", ReadMember<R, &R::SecurityNotices>},
  };
  ReadRecord(value, out, kFields);
}

// Counts are written from their members, not recomputed, so code that edits the notice list has to
// adjust them itself.
Json ToJson(const CVEV3& value) {
  return ObjectWriter()
      .Field("cve_id", value.CVEID)
      .Field("summary", value.Summary)
      .Field("cve_exempt", value.CVEExempt)
      .Field("exempt_status", value.ExemptStatus)
      .Field("security_notice_count", value.SecurityNoticeCount)
      .Field("exempt_security_notice_count", value.ExemptSecurityNoticeCount)
      .Field("total_security_notice_count", value.TotalSecurityNoticeCount)
      .Field("security_notices", value.SecurityNotices)
      .Take();
}

// The member ID is filled from the key "type", not from "id". The writer below uses the same key.
void ReadJson(const Json& value, ConfigurationIssueV2& out) {
  using R = ConfigurationIssueV2;
  static constexpr FieldReader<R> kFields[] = {
      {"type", ReadMember<R, &R::ID>},
      {"exempt", ReadMember<R, &R::Exempt>},
      {"description", ReadMember<R, &R::Description>},
      {"corrective_action", ReadMember<R, &R::CorrectiveAction>},
      {"meta", ReadMember<R, &R::Meta>},
  };
  ReadRecord(value, out, kFields);
}

// The meta data is a sorted map, so its keys come out in sort order and not as received: "daemon"
// goes before "port".
Json ToJson(const ConfigurationIssueV2& value) {
  return ObjectWriter()
      .Field("type", value.ID)
      .Field("exempt", value.Exempt)
      .Field("description", value.Description)
      .Field("corrective_action", value.CorrectiveAction)
      .Field("meta", value.Meta)
      .Take();
}

// The root of the report: the two lists lead to the readers for vulnerabilities and configuration
// issues above.
void ReadJson(const Json& value, ReportV3& out) {
  using R = ReportV3;
  static constexpr FieldReader<R> kFields[] = {
      {"id", ReadMember<R, &R::ID>},
      {"scan_time", ReadMember<R, &R::ScanTime>},
      {"status", ReadMember<R, &R::Status>},
      {"vulnerabilities", ReadMember<R, &R::Vulnerabilities>},
      {"configuration_issues", ReadMember<R, &R::ConfigurationIssues>},
  };
  ReadRecord(value, out, kFields);
}

// An absent list is written as null under its key; the key itself is not dropped.
Json ToJson(const ReportV3& value) {
  return ObjectWriter()
      .Field("id", value.ID)
      .Field("scan_time", value.ScanTime)
      .Field("status", value.Status)
      .Field("vulnerabilities", value.Vulnerabilities)
      .Field("configuration_issues", value.ConfigurationIssues)
      .Take();
}

void ReadJson(const Json& value, ExemptionScope& out) {
  using R = ExemptionScope;
  static constexpr FieldReader<R> kFields[] = {
      {"scope_type", ReadMember<R, &R::ScopeType>},
      {"namespace", ReadMember<R, &R::Namespace>},
      {"repository", ReadMember<R, &R::Repository>},
      {"tag", ReadMember<R, &R::Tag>},
  };
  ReadRecord(value, out, kFields);
}

// Empty parts are written as empty strings, so the object has its four keys even for a scope that
// sets just the type.
Json ToJson(const ExemptionScope& value) {
  return ObjectWriter()
      .Field("scope_type", value.ScopeType)
      .Field("namespace", value.Namespace)
      .Field("repository", value.Repository)
      .Field("tag", value.Tag)
      .Take();
}

void ReadJson(const Json& value, Exemption& out) {
  using R = Exemption;
  static constexpr FieldReader<R> kFields[] = {
      {"issue_type", ReadMember<R, &R::IssueType>},
      {"issue_id", ReadMember<R, &R::IssueID>},
      {"account_id", ReadMember<R, &R::AccountID>},
      {"scope", ReadMember<R, &R::Scope>},
  };
  ReadRecord(value, out, kFields);
}

// The scope is written even if the input had none, as an object of empty strings.
Json ToJson(const Exemption& value) {
  return ObjectWriter()
      .Field("issue_type", value.IssueType)
      .Field("issue_id", value.IssueID)
      .Field("account_id", value.AccountID)
      .Field("scope", value.Scope)
      .Take();
}

// The pattern is carried as plain text; it is neither compiled nor checked on reading.
void ReadJson(const Json& value, TypeInfo& out) {
  using R = TypeInfo;
  static constexpr FieldReader<R> kFields[] = {
      {"identifier", ReadMember<R, &R::Identifier>},
      {"display_name", ReadMember<R, &R::DisplayName>},
      {"validation_regex", ReadMember<R, &R::ValidationRegex>},
  };
  ReadRecord(value, out, kFields);
}

Json ToJson(const TypeInfo& value) {
  return ObjectWriter()
      .Field("identifier", value.Identifier)
      .Field("display_name", value.DisplayName)
      .Field("validation_regex", value.ValidationRegex)
      .Take();
}

}  // namespace stowbay::records
