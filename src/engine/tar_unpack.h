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
// any other name fails with "archive was not a tar or tar.gz". Folders,
// regular files (with the entry's permission bits) and symbolic links are
// created; any other entry, hard links included, fails with
// "<name>: unknown type flag: <c>". An absolute name, a name with a ".."
// component, a link whose target leads outside `destination` and a name that
// passes through a link unpacked before are refused. `progress`, when set,
// hears about the reading as it goes on.
base::Expected<void> UnpackTar(const std::string& archive, const std::string& destination,
                               const UnpackProgress& progress = {});

}  // namespace stowbay::engine
