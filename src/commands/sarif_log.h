#pragma once

// The scan reports of images as a SARIF 2.1.0 log, for code-scanning tools
// that read static-analysis results.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/scan.h"

namespace stowbay::commands {

// The report of one image, with the reference it was asked for by.
struct ImageReport {
  std::string image;
  records::ReportV3 report;
};

// Return the SARIF log of `reports` from the tool "stowbay" of `version`: a
// rule per distinct CVE or configuration check, and a result per image and
// issue, at level "error" when the issue is active, else "note" with an
// external suppression. A result's message holds the summary and the
// affected packages with the versions that fix them, its one location is the
// image reference.
nlohmann::json SarifLog(const std::vector<ImageReport>& reports, std::string_view version);

}  // namespace stowbay::commands
