/*
 * Converts the emulator's State to JSON text and back. The macros and the SharedList templates
 * tell the JSON library how to convert the nested types, and both directions build on them.
 * Writing dumps the state with an empty image list and then streams the images into that gap, so
 * the images never exist as one JSON tree. Reading parses the whole text first and fills a fresh
 * State key by key, with defaults for what is absent. Top-level keys are spelled out in both
 * functions and must be kept in step.
 */
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "emulator/emulator.h"

namespace stowbay::emulator {

// Starts from an explicit array so that an empty list is written as [] and not null.
template <typename T>
void to_json(nlohmann::json& out, const SharedList<T>& list) {
  out = nlohmann::json::array();
  for (const T& item : list) out.push_back(item);
}

// Goes through a vector, so input that is not an array throws before the list is touched;
// StateFromJSON turns that into an error.
template <typename T>
void from_json(const nlohmann::json& in, SharedList<T>& list) {
  list = in.get<std::vector<T>>();
}

// The member names are also the JSON keys, so renaming a field changes the file format, and a
// field not listed is neither written nor read. A missing key takes its default, while a value of
// the wrong type throws.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Identity, account_id, account_name, ims_account_id, iam_id, email, name)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Region, name, registry_urls, aliases, primary_domain, hidden)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PackageFix, package_name, installed_version, fix_version,
                                                corrective_action, description)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SecurityNotice, notice_id, notice, summary, vulnerable_packages)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Vulnerability, cve_id, summary, security_notices)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ConfigurationIssue, type, description, corrective_action, meta)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Image, name, digest, id, created, size, labels, env, cmd, public_image,
                                                third_party, vulnerable, report_status, has_report, scan_running_for,
                                                vulnerabilities, configuration_issues)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Exemption, issue_type, issue_id, namespace_, repository, tag)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(RegistryToken, id, description, read_only, expiry, revoked)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Quota, traffic_limit, store_limit, traffic_usage, store_usage,
                                                has_usage)

void WriteStateJSON(const State& state, std::ostream& out) {
  nlohmann::json document = {{"identity", state.identity},
                             {"namespaces", state.namespaces},
                             {"foreign_namespaces", state.foreign_namespaces},
                             {"images", nlohmann::json::array()},
                             {"registry_tokens", state.registry_tokens},
                             {"exemptions", state.exemptions},
                             {"quota", state.quota},
                             {"plan", state.plan},
                             {"iam_authz", state.iam_authz},
                             {"notice", state.notice},
                             {"image_host", state.image_host},
                             {"regions", state.regions},
                             {"region_document", nullptr},
                             {"region_document_status", state.region_document_status},
                             {"charts", state.charts}};
  // Without a document the null from above stays, which StateFromJSON reads as not set.
  if (state.region_document) document["region_document"] = *state.region_document;
  // Everything but the images at once; the images, which may be a million,
  // one after another into their place.
  const std::string text = document.dump(2);
  // Must match what dump(2) prints for the empty array. It can't match elsewhere: line breaks
  // inside strings are escaped, and deeper keys are indented by more than two spaces.
  constexpr std::string_view kImages = "\n  \"images\": []";
  const size_t at = text.find(kImages);
  if (state.images.empty() || at == std::string::npos) {
    out << text << "\n";
    return;
  }
  // Stops just after the opening bracket; the closing one is written after the last image.
  out.write(text.data(), static_cast<std::streamsize>(at + kImages.size() - 1));
  out << "\n";
  std::string element;
  std::string indented;
  for (size_t i = 0; i < state.images.size(); ++i) {
    // Two levels deeper than alone.
    element = nlohmann::json(state.images[i]).dump(2);
    indented = "    ";
    // Copies line by line, each with its line break, and puts four spaces before the next. The
    // last line has no break and ends the loop.
    for (size_t from = 0;;) {
      const size_t line_end = element.find('\n', from);
      indented.append(element, from, line_end == std::string::npos ? std::string::npos : line_end + 1 - from);
      if (line_end == std::string::npos) break;
      indented += "    ";
      from = line_end + 1;
    }
    indented += i + 1 < state.images.size() ? ",\n" : "\n";
    out << indented;
  }
  out << "  ]";
  // Resumes behind the placeholder's closing bracket, with the comma and the keys that sort after
  // "images".
  out.write(text.data() + at + kImages.size(), static_cast<std::streamsize>(text.size() - at - kImages.size()));
  out << "\n";
}

std::string StateToJSON(const State& state) {
  std::ostringstream out;
  WriteStateJSON(state, out);
  return out.str();
}

base::Expected<State> StateFromJSON(std::string_view text) {
  // With exceptions turned off, bad syntax comes back as a discarded value, so it is tested for
  // here and not caught below.
  nlohmann::json in = nlohmann::json::parse(text, nullptr, false);
  if (in.is_discarded() || !in.is_object()) return base::MakeError("the state is not a JSON object");
  State state;
  try {
    // An absent key leaves the field as State's constructor set it, so shorter files load too. A
    // present key of the wrong type throws, and the half-filled state is dropped.
    auto read = [&](const char* key, auto& field) {
      if (in.contains(key)) in.at(key).get_to(field);
    };
    read("identity", state.identity);
    read("namespaces", state.namespaces);
    read("foreign_namespaces", state.foreign_namespaces);
    read("images", state.images);
    read("registry_tokens", state.registry_tokens);
    read("exemptions", state.exemptions);
    read("quota", state.quota);
    read("plan", state.plan);
    read("iam_authz", state.iam_authz);
    read("notice", state.notice);
    read("image_host", state.image_host);
    read("regions", state.regions);
    read("region_document_status", state.region_document_status);
    read("charts", state.charts);
    // Read apart from the others because null is a normal value here; anything but a string leaves
    // it unset without an error.
    if (in.contains("region_document") && in.at("region_document").is_string()) {
      state.region_document = in.at("region_document").get<std::string>();
    }
  } catch (const nlohmann::json::exception& e) {
    return base::MakeError(std::string("the state does not fit: ") + e.what());
  }
  return state;
}

}  // namespace stowbay::emulator
