// The region list document (GET /static/vexregions/<any name>).

#include <string>
#include <vector>

#include "emulator/emulator_impl.h"

namespace stowbay::emulator {

// Makes the document from which a client learns the regions and their registry hosts.
// DefaultRegions gives each region this emulator's own host, so whichever is chosen leads back
// here. RegionDocument serves the list held in the state, or a prepared text in its place.
std::vector<Region> Emulator::Impl::DefaultRegions() const {
  const std::string host = RegistryHost();
  auto region = [&](std::string name, std::vector<std::string> aliases) {
    return Region{std::move(name), {host}, std::move(aliases), host, false};
  };
  return {region("us-south", {"ng", "dallas", "usa"}),
          region("uk-south", {"eu-gb", "london", "uk"}),
          region("eu-central", {"eu-de", "frankfurt", "germany"}),
          region("ap-south", {"au-syd", "sydney", "australia"}),
          region("international", {"global"}),
          region("ap-north", {"jp-tok", "japan", "tokyo"})};
}

Answer Emulator::Impl::RegionDocument() {
  // The prepared text is sent unparsed, so it need not be valid JSON; the status applies to both
  // forms.
  if (state.region_document) {
    return Answer{state.region_document_status, *state.region_document, "application/json", {}};
  }
  json list = json::array();
  for (const Region& region : state.regions) {
    json entry = {{"name", region.name},
                  {"registryUrls", region.registry_urls},
                  {"aliases", region.aliases},
                  {"primaryDomain", region.primary_domain}};
    // Present only when true.
    if (region.hidden) entry["hidden"] = true;
    list.push_back(entry);
  }
  return Answer{state.region_document_status, list.dump(), "application/json", {}};
}

}  // namespace stowbay::emulator
