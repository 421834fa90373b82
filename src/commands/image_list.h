#pragma once

// The image-list command: the images of the account's namespaces as a table,
// as bare names, or through a user template.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"
#include "commands/command_line.h"
#include "records/types.h"
#include "service/bouncer_api_client.h"

namespace stowbay::kit::plugin {
class PluginContext;
}
namespace stowbay::kit::terminal {
class UI;
}

namespace stowbay::commands {

class ImageList {
 public:
  ImageList(kit::terminal::UI& ui, kit::plugin::PluginContext& context, std::unique_ptr<service::RegistryClient> api)
      : ui_(ui), context_(context), API(std::move(api)) {}
  void Run(const CommandLine& command_line);

 private:
  void handlePublicMessage(bool wanted, std::size_t image_count);
  void writeNormalOutput(const records::ImagesSlice& rows);
  void writeQuietOutput(const records::ImagesSlice& rows);
  void writeFormattedOutput(const records::ImagesSlice& rows, const std::string& format);

  kit::terminal::UI& ui_;
  kit::plugin::PluginContext& context_;
  std::unique_ptr<service::RegistryClient> API;
};

std::unique_ptr<ImageList> NewImageList(kit::terminal::UI& ui, kit::plugin::PluginContext& context);

// Turn the service's images into list rows, one per "repository:tag" name;
// digests are shortened unless `no_trunc`. The images are emptied as they are
// read. A name that is not exactly "repository:tag" is an error.
base::Expected<records::ImagesSlice> buildImageList(std::vector<records::RemoteAPIImage>& images, bool no_trunc);

// Return `digest` without "sha256:" and cut to 12 characters.
std::string truncid(std::string_view digest);

// Return the security status text of a scan `verdict` and `issue_count`.
std::string outputRawSecurityStatus(std::string_view verdict, int64_t issue_count);

// Return `bytes` in decimal units: "4.3 MB", "12 kB", "7 B".
std::string HumanSize(int64_t bytes);

}  // namespace stowbay::commands
