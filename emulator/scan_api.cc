// The scan API: image reports with the exemptions applied, and the
// exemptions themselves (under "/va/api/<version>" or "/api/<version>").

#include <re2/re2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "emulator/emulator_impl.h"

namespace stowbay::emulator {

namespace {

// An empty field in the exemption is a wildcard: with just the namespace "a" set it covers each
// image in "a", and with all three fields empty it covers the whole account. A field that is set
// must match exactly.
bool ScopeCovers(const Exemption& exemption, const ImageName& image) {
  if (!exemption.namespace_.empty() && exemption.namespace_ != image.namespace_) return false;
  if (!exemption.repository.empty() && exemption.repository != image.repository) return false;
  if (!exemption.tag.empty() && exemption.tag != image.tag) return false;
  return true;
}

// Type and ID are compared as well as the scope, so a "cve" exemption never hides a notice that
// happens to carry the same ID.
bool IsExempt(const std::vector<Exemption>& exemptions, const ImageName& image, const std::string& type,
              const std::string& id) {
  return std::any_of(exemptions.begin(), exemptions.end(), [&](const Exemption& e) {
    return e.issue_type == type && e.issue_id == id && ScopeCovers(e, image);
  });
}

// The scope type is not stored but derived from the most specific field that is set, hence the
// order tag, repository, namespace. Namespace "a" with repository "b" and no tag gives
// "repository"; nothing set gives "account".
json ExemptionJSON(const Exemption& e, const std::string& account_id) {
  std::string scope_type = "account";
  if (!e.tag.empty()) {
    scope_type = "image";
  } else if (!e.repository.empty()) {
    scope_type = "repository";
  } else if (!e.namespace_.empty()) {
    scope_type = "namespace";
  }
  return {{"issue_type", e.issue_type},
          {"issue_id", e.issue_id},
          {"account_id", account_id},
          {"scope",
           {{"scope_type", scope_type}, {"namespace", e.namespace_}, {"repository", e.repository}, {"tag", e.tag}}}};
}

struct ExemptionType {
  const char* identifier;
  const char* display_name;
  const char* validation_regex;
};

// One table serves both the listing under "/exempt/types" and the checks in ChangeExemption, so a
// new row is offered and accepted at once. The function returns a reference to a single static
// vector, which is what makes iterators from separate calls comparable.
const std::vector<ExemptionType>& ExemptionTypes() {
  static const std::vector<ExemptionType> kTypes = {
      {"cve", "CVE", "^CVE-[0-9]{4}-[0-9]{4,}$"},
      {"sn", "Security Notice", "^[A-Za-z0-9][A-Za-z0-9:._-]*$"},
      {"configuration", "Configuration Issue ID", "^application_configuration:[A-Za-z0-9._-]+$"},
  };
  return kTypes;
}

}  // namespace

// Counts are kept per vulnerability and per configuration issue, not per security notice. With
// with_report false the same loops run for the counts alone, and the report stays unset.
ScanResult Scan(const Image& image, const std::vector<Exemption>& exemptions, bool with_report) {
  // Without exemptions nothing needs the image's name (the image list of a
  // large account takes this path for every image).
  const ImageName name = exemptions.empty() ? ImageName{} : SplitImageName(image.name);
  // The emptiness test must come first: without exemptions the name above was left blank and must
  // not be compared.
  auto exempt = [&](const char* type, const std::string& id) {
    return !exemptions.empty() && IsExempt(exemptions, name, type, id);
  };
  ScanResult result;
  // Counting alone builds nothing.
  json vulnerabilities = with_report ? json::array() : json();
  for (const Vulnerability& v : image.vulnerabilities) {
    // An exemption for the CVE carries over to all of its notices, so below they count as exempt
    // even if none is exempted itself.
    bool cve_exempt = exempt("cve", v.cve_id);
    std::int64_t exempt_notices = 0;
    json notices = with_report ? json::array() : json();
    for (const SecurityNotice& n : v.security_notices) {
      bool notice_exempt = cve_exempt || exempt("sn", n.notice_id);
      if (notice_exempt) ++exempt_notices;
      // Placed after the count, since the vulnerability's status depends on exempt_notices even
      // when no report is built.
      if (!with_report) continue;
      json packages = json::array();
      for (const PackageFix& p : n.vulnerable_packages) {
        packages.push_back({{"description", p.description},
                            {"corrective_action", p.corrective_action},
                            {"fix_version", p.fix_version},
                            {"installed_version", p.installed_version},
                            {"package_name", p.package_name}});
      }
      notices.push_back({{"notice_id", n.notice_id},
                         {"notice", n.notice},
                         {"notice_exempt", notice_exempt},
                         {"summary", n.summary},
                         {"vulnerable_packages", packages}});
    }
    const auto total = static_cast<std::int64_t>(v.security_notices.size());
    std::string status = "active";
    // The check on total keeps a vulnerability without notices active, as 0 == 0 would otherwise
    // make it exempt. With three notices of which one is exempt the status is "partial", which
    // still counts as active below, and the report shows 2 open, 1 exempt, 3 in total.
    if (cve_exempt || (total > 0 && exempt_notices == total)) {
      status = "exempt";
    } else if (exempt_notices > 0) {
      status = "partial";
    }
    (status == "exempt" ? result.exempt_issues : result.active_vulnerabilities) += 1;
    if (!with_report) continue;
    vulnerabilities.push_back({{"cve_id", v.cve_id},
                               {"summary", v.summary},
                               {"cve_exempt", cve_exempt},
                               {"exempt_status", status},
                               {"security_notice_count", total - exempt_notices},
                               {"exempt_security_notice_count", exempt_notices},
                               {"total_security_notice_count", total},
                               {"security_notices", notices}});
  }
  json configuration_issues = with_report ? json::array() : json();
  for (const ConfigurationIssue& c : image.configuration_issues) {
    // For configuration issues the exemption's issue ID is matched against the issue's type, as
    // there is no separate ID.
    bool is_exempt = exempt("configuration", c.type);
    (is_exempt ? result.exempt_issues : result.active_configuration_issues) += 1;
    if (!with_report) continue;
    // Starts as an object so that an issue without meta data yields {} and not null.
    json meta = json::object();
    for (const auto& [key, value] : c.meta) meta[key] = value;
    configuration_issues.push_back({{"type", c.type},
                                    {"exempt", is_exempt},
                                    {"description", c.description},
                                    {"corrective_action", c.corrective_action},
                                    {"meta", meta}});
  }
  if (!with_report) return result;
  std::string status = image.report_status;
  // A status set on the image wins over the computed one. Otherwise open issues give "FAIL",
  // exempt ones alone "WARN", and none at all "OK".
  if (status.empty()) {
    status = result.IssueCount() > 0 ? "FAIL" : result.exempt_issues > 0 ? "WARN" : "OK";
  }
  // Drops the algorithm prefix: "sha256:ab" becomes "ab". Without a colon find gives npos, npos +
  // 1 wraps to 0, and the ID is kept whole.
  result.report = {{"id", image.id.substr(image.id.find(':') + 1)},
                   {"scan_time", image.created + 300},
                   {"status", status},
                   {"vulnerabilities", vulnerabilities},
                   {"configuration_issues", configuration_issues}};
  return result;
}

// ---------------------------------------------------------------------------
// Scan API

Answer Emulator::Impl::Scan(const RecordedRequest& request, const std::string& op) {
  const std::string& method = request.method;
  const std::string& account = state.identity.account_id;
  if (StartsWith(op, "/report/image/") && method == "GET") {
    Reference ref = ParseReference(op.substr(14), false);
    if (ref.repository.empty()) return Error(400, "SBI0101E");
    const Image* image = FindImage(ref);
    if (!image) return Error(404, "SBI0103E");
    if (!image->has_report) return Error(404, "SBI0105E");
    // A positive count is used up by one per request: with 2, two requests get the 404 and the
    // third the report. A negative count is never changed, so the report stays missing.
    if (image->report_missing_for != 0) {
      // As with a running scan below: the one change a report request makes.
      if (image->report_missing_for > 0) --const_cast<Image*>(image)->report_missing_for;
      return Error(404, "SBI0105E");
    }
    // The qualified name is needed because inside this class plain Scan means the member function.
    json report = emulator::Scan(*image, state.exemptions).report;
    // Counts like report_missing_for above, but the report is sent in full with just its status
    // replaced. A negative value keeps the scan running for good.
    if (image->scan_running_for != 0) {
      report["status"] = "INCOMPLETE";
      // The request holds the state's lock, and the image belongs to the
      // state: counting down a scan is the one change a report request makes.
      if (image->scan_running_for > 0) --const_cast<Image*>(image)->scan_running_for;
    }
    return JSONAnswer(200, report);
  }
  if (op == "/exemptions/account" && method == "GET") {
    json list = json::array();
    for (const Exemption& e : state.exemptions) list.push_back(ExemptionJSON(e, account));
    return JSONAnswer(200, list);
  }
  if (op == "/exempt/types" && method == "GET") {
    json list = json::array();
    for (const ExemptionType& type : ExemptionTypes()) {
      list.push_back({{"identifier", type.identifier},
                      {"display_name", type.display_name},
                      {"validation_regex", type.validation_regex}});
    }
    return JSONAnswer(200, list);
  }
  // No slash at the end of the prefix, because the bare path stands for the account-wide scope.
  if (StartsWith(op, "/exempt/image")) {
    const std::string rest = op.substr(13);
    std::vector<std::string> parts = Split(rest, '/');
    // Counted from the end, so the scope in front may have any number of parts. The size test
    // comes first because the subtraction is unsigned.
    const bool issue_path = parts.size() >= 4 && parts[parts.size() - 3] == "issue";
    if (issue_path && (method == "POST" || method == "DELETE")) return ChangeExemption(method, rest);
    if (method == "GET" && (rest.empty() || rest[0] == '/')) {
      Reference scope = ParseReference(rest.empty() ? "" : rest.substr(1), true);
      json list = json::array();
      for (const Exemption& e : state.exemptions) {
        // Lists exemptions set at exactly this scope. Unlike ScopeCovers, an empty field is no
        // wildcard here, so asking for a namespace leaves out the account-wide exemptions that
        // also affect it.
        if (e.namespace_ == scope.namespace_ && e.repository == scope.repository && e.tag == scope.tag) {
          list.push_back(ExemptionJSON(e, account));
        }
      }
      return JSONAnswer(200, list);
    }
  }
  return NoOperation(request);
}

// Adds or removes one exemption. The caller must have checked that "issue" is the third part from
// the end, since the slashes are searched here without testing for npos.
Answer Emulator::Impl::ChangeExemption(const std::string& method, const std::string& rest) {
  // rest: "[/<scope>]/issue/<type>/<id>"
  size_t id_start = rest.rfind('/');
  // Working backwards leaves slashes in the scope alone. For "/ns/repo/issue/cve/X" the three
  // positions are 18, 14 and 8, which gives the type "cve" and the scope "ns/repo".
  size_t type_start = rest.rfind('/', id_start - 1);
  size_t issue_start = rest.rfind('/', type_start - 1);
  Exemption exemption;
  exemption.issue_id = rest.substr(id_start + 1);
  exemption.issue_type = rest.substr(type_start + 1, id_start - type_start - 1);
  // At 0 there is no scope, and issue_start - 1 would wrap round and take in the rest of the path.
  const std::string scope_text = issue_start == 0 ? "" : rest.substr(1, issue_start - 1);
  Reference scope = ParseReference(scope_text, true);
  exemption.namespace_ = scope.namespace_;
  exemption.repository = scope.repository;
  exemption.tag = scope.tag;

  auto type = std::find_if(ExemptionTypes().begin(), ExemptionTypes().end(),
                           [&](const ExemptionType& t) { return exemption.issue_type == t.identifier; });
  // Must precede the ID check, which reads the pattern through this iterator. Both checks also
  // apply to DELETE, so a malformed ID gets 400 there and not 404.
  if (type == ExemptionTypes().end()) {
    return JSONAnswer(400, ErrorBody("SWE0400E", "The issue type '" + exemption.issue_type + "' is not valid.", 400,
                                     NextRequestID()));
  }
  if (!RE2::FullMatch(exemption.issue_id, RE2(type->validation_regex))) {
    return JSONAnswer(
        400, ErrorBody("SWE0401E", "The issue ID '" + exemption.issue_id + "' is not valid.", 400, NextRequestID()));
  }
  // An account-wide exemption has no namespace and skips the ownership check.
  if (!exemption.namespace_.empty() && !Owns(exemption.namespace_)) return Error(403, "SBG0002E");
  auto same = [&](const Exemption& e) {
    return e.issue_type == exemption.issue_type && e.issue_id == exemption.issue_id &&
           e.namespace_ == exemption.namespace_ && e.repository == exemption.repository && e.tag == exemption.tag;
  };
  auto it = std::find_if(state.exemptions.begin(), state.exemptions.end(), same);
  if (method == "DELETE") {
    if (it == state.exemptions.end()) {
      return JSONAnswer(404, ErrorBody("SWE0404E", "The exemption was not found.", 404, NextRequestID()));
    }
    state.exemptions.erase(it);
    return NoContent();
  }
  // Repeating a POST adds no second entry: the first answers 201, later ones 200 with the entry
  // already held. DELETE relies on this, as it erases a single match.
  if (it != state.exemptions.end()) return JSONAnswer(200, ExemptionJSON(*it, state.identity.account_id));
  state.exemptions.push_back(exemption);
  return JSONAnswer(201, ExemptionJSON(exemption, state.identity.account_id));
}

}  // namespace stowbay::emulator
