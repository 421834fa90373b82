#pragma once

// The parts of a product archive import that work on files: the manifest,
// the image repositories in a chart's values files and the rewritten chart.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"

namespace stowbay::engine {

// One Helm chart of the archive; `images` is not used by the import.
struct Chart {
  std::string archive;
  std::vector<std::string> images;
};

// One image of the archive: the repository name as its image archive knows
// it, the tag and the image archive's path relative to the archive root.
struct Image {
  std::string image;
  std::string tag;
  std::string archive;
};

// The archive's "manifest.json".
struct KXManifest {
  std::string manifest_revision;
  std::vector<Chart> charts;
  std::vector<Image> images;
};

// Read the manifest at `path`. Keys are matched without regard to letter
// case, unknown keys are ignored and null leaves a member empty.
base::Expected<KXManifest> GetManifest(const std::string& path);

// What the tar header of a file takes from it.
struct FileInfo {
  uint64_t size = 0;
  uint32_t mode = 0;  // permission bits
  int64_t modified = 0;  // Unix seconds
};

// Point the indented `repository:` keys of the values file at `path` at
// `prefix` ("<registry host>/<namespace>"): the value becomes prefix, "/"
// and the old value, inside double quotes when the old one was quoted.
// Rewrite the file when a line changed and return its new information;
// none when nothing changed.
base::Expected<std::optional<FileInfo>> UpdateValuesYaml(const std::string& path, const std::string& prefix);

// Unpack the chart `chart_archive` (relative to `unpack_folder`) into a work
// folder there, rewrite its values files with `UpdateValuesYaml`, and pack
// its regular files, walked in name order, into a new gzip-compressed tar in
// `unpack_folder`; return that file's path. The work folder is removed
// again. Fails with "Did not find a values.yaml file containing
// image.repository attribute" when no values file changed.
base::Expected<std::string> UpdateChartManifest(const std::string& chart_archive, const std::string& unpack_folder,
                                                const std::string& prefix);

// Copy the file `source` to `destination`, replacing it, with permission
// 0755.
base::Expected<void> CopyFile(const std::string& source, const std::string& destination);

// Return a new random version-4 UUID in its 36-character text form.
std::string NewUUID();

}  // namespace stowbay::engine
