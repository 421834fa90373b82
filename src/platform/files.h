#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace stowbay::platform {

// The platform's path separator.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Why a file operation failed, for callers that treat some causes apart.
enum class FileErrorKind {
  kNone,
  kNotFound,
  kPermissionDenied,
  kOther,
};

// Join `base` and `name` with the platform's separator (no separator is
// doubled when `base` already ends in one; an empty `base` gives `name`).
std::string JoinPath(std::string_view base, std::string_view name);

// Return the directory part of `path` ("." when it has none).
std::string DirName(std::string_view path);

// Return whether `path` can be inspected (follows symbolic links); false on
// any error.
bool PathExists(const std::string& path);

// Return whether `path` names a directory.
bool IsDirectory(const std::string& path);

// Largest file `ReadFile` reads unless told otherwise.
inline constexpr uint64_t kDefaultMaxFileSize = uint64_t{64} * 1024 * 1024;

// Read the whole file at `path`, which must be a regular file (after
// following symbolic links) of at most `max_size` bytes: a device, a FIFO or
// a socket is refused without blocking, and a file growing past the limit
// while it is read is refused too. On failure the message reads like
// "open <path>: permission denied" and `kind`, when given, names the cause.
base::Expected<std::string> ReadFile(const std::string& path, FileErrorKind* kind = nullptr,
                                     uint64_t max_size = kDefaultMaxFileSize);

// Create `path` and its missing parents with permission `mode` (before the
// umask). An existing directory is not an error.
base::Expected<void> CreateDirectories(const std::string& path, uint32_t mode = 0700,
                                       FileErrorKind* kind = nullptr);

// Replace the file at `path` with `content`, giving it permission `mode`:
// the bytes go to a temporary file in the same directory, which is then
// renamed over `path`, so readers see either the old or the new file whole.
// The temporary file is named ".<name>.tmp-XXXXXX"; it is removed when the
// process is interrupted (SIGINT, SIGTERM) during the write, and leftovers
// of this pattern older than a minute (from a killed process) are removed
// after a successful write.
base::Expected<void> WriteFileAtomically(const std::string& path, std::string_view content,
                                         uint32_t mode = 0600, FileErrorKind* kind = nullptr);

// Append `content` to the file at `path`, creating it with `mode`. A FIFO
// that no process reads is refused instead of waited for.
base::Expected<void> AppendFile(const std::string& path, std::string_view content,
                                uint32_t mode = 0600);

// Set the permission bits of `path` to `mode`.
base::Expected<void> SetPermissions(const std::string& path, uint32_t mode);

// Return the permission bits of `path` (the low nine bits on POSIX).
base::Expected<uint32_t> GetPermissions(const std::string& path);

// Remove the file or empty directory at `path`; a missing path is not an error.
base::Expected<void> RemoveFile(const std::string& path);

}  // namespace stowbay::platform
