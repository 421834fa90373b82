#pragma once

// The image-prune command: deletes the older tags of each repository and
// keeps the newest. Without --force it only lists what it would delete.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_line.h"
#include "commands/service_command.h"
#include "service/bouncer_api_client.h"

namespace stowbay::kit::plugin {
class PluginContext;
}
namespace stowbay::kit::terminal {
class UI;
}

namespace stowbay::commands {

// One tag of the account's image list, as the selection sees it.
struct PruneTag {
  std::string_view repository;  // registry host, namespace and name
  std::string_view namespace_name;
  std::string_view tag;
  std::string_view digest;
  int64_t created = 0;  // Unix seconds; 0 or less: not known
};

struct PrunePolicy {
  // Only the tags of this namespace; empty: every namespace.
  std::string namespace_name;
  // How many of the newest tags of each repository stay.
  std::size_t keep = 5;
  // Only tags created before this time (Unix seconds) go; none: any age.
  std::optional<int64_t> created_before;
};

// Return the indices into `tags` of the tags that `policy` deletes, in
// ascending order. In each repository the `keep` newest tags stay (by
// creation time, then the greater tag); of the others, those created before
// `created_before` go. A tag that shares its digest with a tag that stays in
// its repository never goes, nor does a tag whose creation time is not known
// (it does not count among the newest either).
std::vector<std::size_t> SelectPruneCandidates(std::span<const PruneTag> tags, const PrunePolicy& policy);

// Deletes old tags, or lists the ones it would delete.
class ImagePrune : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);

 private:
  PrunePolicy readPolicy(const CommandLine& command_line);
};

std::unique_ptr<ImagePrune> NewImagePrune(kit::terminal::UI& ui, kit::plugin::PluginContext& context);

}  // namespace stowbay::commands
