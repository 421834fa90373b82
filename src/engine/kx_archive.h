#pragma once

// The parts of a product archive import that work on files: the manifest,
// the image repositories in a chart's values files and the rewritten chart.
// Every file of the unpacked archive is opened without following links out
// of the unpack folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The manifest's file name at the root of the archive.
inline constexpr std::string_view kManifestFile = "manifest.json";

// Largest values file of a chart that is read (Helm's own limit for a file of
// a chart).
inline constexpr uint64_t kMaxValuesFileSize = uint64_t{5} * 1024 * 1024;

// Read the manifest "manifest.json" of the archive unpacked into
// `unpack_folder`. Keys are matched without regard to letter case, unknown
// keys are ignored and null leaves a member empty.
base::Expected<KXManifest> GetManifest(const std::string& unpack_folder);

// Check the archive paths the manifest names: every image and chart has one
// ("manifest.json: image 2 has no archive path"), relative and without a
// ".." ("manifest.json: archive path ../x leads outside the archive"), and no
// two charts at different paths share a file name in the chart folder
// ("manifest.json: charts 1 and 2 are both named app.tgz").
base::Expected<void> CheckManifestPaths(const KXManifest& manifest);

// Return the name under which the chart at the manifest path `archive` is
// kept in the chart folder: the path's last part, wherever in the archive
// the chart lies.
std::string ChartFileName(const std::string& archive);

// Return the path of the regular file that the manifest's archive path
// `archive` leads to in `unpack_folder`, with every link on the way
// resolved, so that a program which follows links itself (docker) reads that
// same file. A path that leads out of the folder, through links too, fails
// as in `CheckManifestPaths`; a missing file or one that is no regular file
// fails with the error of opening it.
base::Expected<std::string> ArchiveFile(const std::string& unpack_folder, const std::string& archive);

// What the tar header of a file takes from it.
struct FileInfo {
  uint64_t size = 0;
  uint32_t mode = 0;  // permission bits
  int64_t modified = 0;  // Unix seconds
};

// Point the indented `repository:` keys of the values file `relative` below
// the folder `root` at `prefix` ("<registry host>/<namespace>"): the value
// becomes prefix, "/" and the old value, inside double quotes when the old
// one was quoted. Rewrite the file when a line changed and return its new
// information; none when nothing changed. The file is opened without
// following links out of `root` and may hold at most `kMaxValuesFileSize`
// bytes.
base::Expected<std::optional<FileInfo>> UpdateValuesYaml(const std::string& root, const std::string& relative,
                                                         const std::string& prefix);

// Unpack the chart `chart_archive` (relative to `unpack_folder`, opened
// without following links out of it) into a work folder there, rewrite its
// values files (regular files whose name ends in "values.yaml") with
// `UpdateValuesYaml`, and pack its regular files, walked in name order, into
// a new gzip-compressed tar in `unpack_folder`; return that file's path. The
// work folder is removed again. Fails with "Did not find a values.yaml file
// containing image.repository attribute" when no values file changed.
base::Expected<std::string> UpdateChartManifest(const std::string& chart_archive, const std::string& unpack_folder,
                                                const std::string& prefix);

// Copy the file `source` to `destination`, replacing it, with permission
// 0755.
base::Expected<void> CopyFile(const std::string& source, const std::string& destination);

// Return a new random version-4 UUID in its 36-character text form.
std::string NewUUID();

}  // namespace stowbay::engine
