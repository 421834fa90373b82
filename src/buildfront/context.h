#pragma once

// The build context: which files of the context directory go to the builder,
// where the Dockerfile is, and the uncompressed tar stream that carries them,
// produced piece by piece as it is read so that no context is ever held in
// memory whole.

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"

namespace stowbay::buildfront {

// A file added to the archive that is not taken from the context directory.
struct ExtraFile {
  std::string name;  // path inside the archive
  std::string content;
};

// A context directory ready to be packed.
struct PreparedContext {
  // Absolute path of the context directory, symbolic links resolved.
  std::string dir;
  // The Dockerfile's path inside the archive, "/" separated.
  std::string dockerfile;
  // Ignore patterns in force, exceptions for the Dockerfile and the ignore
  // file included.
  std::vector<std::string> excludes;
  // Archive paths ("/" separated) of the context's entries to send, in
  // the order they are sent; directories included.
  std::vector<std::string> entries;
  // Files that replace an entry of the same name or are added at the end.
  std::vector<ExtraFile> extra_files;
};

// Return `context_dir` prepared for packing with the Dockerfile
// `dockerfile` ("" for "Dockerfile" in the context root; a relative path is
// taken from the working directory). A Dockerfile outside the context is
// added under ".dockerfile." and 20 random hexadecimal digits, a name then
// listed in the archive's ignore file. Errors read "unable to prepare
// context: ..." or "error checking context: '...'.".
base::Expected<PreparedContext> PrepareContext(const std::string& context_dir, const std::string& dockerfile);

// Called with the bytes of the archive read so far, and once more with
// `done` true after the last byte.
using ContextProgress = std::function<void(uint64_t bytes, bool done)>;

// A tar stream of `context`, entries owned by user and group 0. It reads the
// files as it is read itself, holding at most a few hundred KiB. A failure
// while reading (a file that vanished) puts the stream in the bad state and
// is kept in `error`.
class ContextStream : public std::istream {
 public:
  ContextStream(PreparedContext context, ContextProgress progress);
  ~ContextStream() override;

  // The failure that ended the stream early, or empty.
  std::string error() const;

 private:
  class Buffer;
  std::unique_ptr<Buffer> buffer_;
};

}  // namespace stowbay::buildfront
