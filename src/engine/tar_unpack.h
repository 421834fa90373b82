#pragma once

// Unpacking of tar archives (plain or gzip-compressed) below a folder, with
// every entry kept inside it.

#include <cstdint>
#include <functional>
#include <string>

#include "base/expected.h"

namespace stowbay::engine {

// Receives how many bytes of the archive file have been read and its size.
using UnpackProgress = std::function<void(uint64_t read, uint64_t total)>;

// Unpack the tar file `archive` into `destination`, which is created with
// its missing parents (0755). The kind follows from the name alone, in any
// letter case: ".tar.gz" and ".tgz" are gzip-compressed, ".tar" is plain;
// any other name fails with "archive was not a tar or tar.gz". `archive`
// must be a regular file ("read <path>: is a directory", "read <path>: not a
// regular file"). Folders, regular files (with the entry's permission bits)
// and symbolic links are created; any other entry, hard links included,
// fails with "<name>: unknown type flag: <c>". An absolute name, a name with
// a ".." component, a name that passes through a link unpacked before and a
// link that leads outside `destination` are refused; a link is judged by
// where it really leads, through the other links of the archive, when it is
// unpacked and again once all are there. Before anything is written, the
// size the archive unpacks to (for gzip as its trailer tells it) and then
// each file's size are compared with the free space of `destination`: not
// enough fails with "...not enough free space in <destination>...". A write
// that fails says why, as in "write <path>: no space left on device".
// `progress`, when set, hears about the reading as it goes on.
base::Expected<void> UnpackTar(const std::string& archive, const std::string& destination,
                               const UnpackProgress& progress = {});

// Unpack the tar file `relative` below the folder `root` into `destination`
// as `UnpackTar` does; the archive is opened without following links out of
// `root` (`platform::InputFile::OpenBeneath`).
base::Expected<void> UnpackTarBeneath(const std::string& root, const std::string& relative,
                                      const std::string& destination);

}  // namespace stowbay::engine
