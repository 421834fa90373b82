/*
 * Turns image scan reports into one SARIF document with a single run. SarifLog walks the reports
 * in order, and each CVE or configuration issue registers its rule once and adds one result for
 * its image. PackagesText and TextOr build the message text, and Result shapes the entry. The
 * rules and results are collected in two separate arrays and moved into the document at the end.
 */
#include "commands/sarif_log.h"

#include <set>
#include <utility>

#include "commands/vulnerability_report.h"
#include "i18n/i18n.h"

namespace stowbay::commands {
namespace {

using i18n::T;
using nlohmann::json;

constexpr const char* kSchema = "https://json.schemastore.org/sarif-2.1.0.json";

// The affected packages of `cve`, each once, with the version that fixes it.
std::string PackagesText(const records::CVEV3& cve) {
  std::string text;
  // Keyed by name and fix version together: a package repeated in several notices with the same
  // fix is listed once, but two different fix versions give two entries.
  std::set<std::pair<std::string, std::string>> seen;
  if (!cve.SecurityNotices) return text;
  for (const records::SecurityNoticeV3& notice : *cve.SecurityNotices) {
    if (!notice.VulnerablePackages) continue;
    for (const records::PackageFixes& package : *notice.VulnerablePackages) {
      if (!seen.emplace(package.PackageName, package.FixVersion).second) continue;
      if (!text.empty()) text += ", ";
      // An empty fix version means no fix is known, which has its own text.
      text += package.FixVersion.empty()
                  ? T("SBC0538I", {{"Package", package.PackageName}})
                  : T("SBC0537I", {{"Package", package.PackageName}, {"Version", package.FixVersion}});
    }
  }
  return text;
}

// The text of a rule or message: `text`, or the issue's ID when the service
// sent none, as SARIF wants some text.
std::string TextOr(const std::string& text, const std::string& id) { return text.empty() ? id : text; }

// An exempt issue stays in the log as a suppressed note instead of being dropped.
json Result(const std::string& rule_id, bool exempt, std::string message, const std::string& image) {
  // nlohmann::json reads a brace list of string-keyed pairs as an object, so the places that must
  // be lists say json::array explicitly.
  json result = {
      {"ruleId", rule_id},
      {"level", exempt ? "note" : "error"},
      {"message", {{"text", std::move(message)}}},
      {"locations", json::array({{{"physicalLocation", {{"artifactLocation", {{"uri", image}}}}}}})},
  };
  if (exempt) result["suppressions"] = json::array({{{"kind", "external"}}});
  return result;
}

}  // namespace

json SarifLog(const std::vector<ImageReport>& reports, std::string_view version) {
  // Created as arrays because a default json value is null; with no issues the log then holds []
  // for both.
  json rules = json::array();
  json results = json::array();
  std::set<std::string> rule_ids;
  // The first description seen for an ID wins, and rules keep the order of first appearance. CVEs
  // and configuration issues share the one ID set.
  auto add_rule = [&](const std::string& id, const std::string& description) {
    if (!rule_ids.insert(id).second) return;
    rules.push_back({{"id", id}, {"shortDescription", {{"text", TextOr(description, id)}}}});
  };
  for (const ImageReport& item : reports) {
    if (item.report.Vulnerabilities) {
      for (const records::CVEV3& cve : *item.report.Vulnerabilities) {
        add_rule(cve.CVEID, cve.Summary);
        const std::string packages = PackagesText(cve);
        std::string message = TextOr(cve.Summary, cve.CVEID);
        // The package list is added only when there is one; otherwise the message is the bare
        // summary or ID.
        if (!packages.empty()) message = T("SBC0536I", {{"Summary", message}, {"Packages", packages}});
        results.push_back(Result(cve.CVEID, IsExempt(cve), std::move(message), item.image));
      }
    }
    if (item.report.ConfigurationIssues) {
      for (const records::ConfigurationIssueV2& issue : *item.report.ConfigurationIssues) {
        add_rule(issue.ID, issue.Description);
        results.push_back(Result(issue.ID, issue.Exempt, TextOr(issue.Description, issue.ID), item.image));
      }
    }
  }
  // Moves `rules` out, so this has to come after the loop has registered the last issue.
  json driver = {{"name", "stowbay"}, {"version", std::string(version)}, {"rules", std::move(rules)}};
  return {
      {"$schema", kSchema},
      {"version", "2.1.0"},
      {"runs", json::array({{{"tool", {{"driver", std::move(driver)}}}, {"results", std::move(results)}}})},
  };
}

}  // namespace stowbay::commands
