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
  // A path below a folder that leads out of it (see `InputFile::OpenBeneath`).
  kOutside,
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

// Read the whole regular file `relative` below the folder `root` as
// `InputFile::OpenBeneath` opens it, with the limits and messages of
// `ReadFile`.
base::Expected<std::string> ReadFileBeneath(const std::string& root, const std::string& relative,
                                            FileErrorKind* kind = nullptr, uint64_t max_size = kDefaultMaxFileSize);

// Return the path of the regular file that `relative` leads to below the
// folder `root`, with every symbolic link on the way resolved: `root`, a
// separator and names of folders and of the file itself, none of them a
// link, so that a program handed the path reads that file even though it
// follows links itself. Links are followed as `InputFile::OpenBeneath`
// follows them, with its errors.
base::Expected<std::string> ResolveBeneath(const std::string& root, const std::string& relative,
                                           FileErrorKind* kind = nullptr);

// A regular file open for reading; closed when the object goes.
class InputFile {
 public:
  // Open the regular file at `path`, following symbolic links. A folder
  // fails with "read <path>: is a directory"; a device, a FIFO or a socket
  // with "read <path>: not a regular file", without waiting for a writer.
  static base::Expected<InputFile> Open(const std::string& path, FileErrorKind* kind = nullptr);

  // Open the regular file `relative` (with "/" between its names) below the
  // folder `root` without leaving that folder: a symbolic link on the way is
  // followed only while it leads to a place below `root`. An absolute link, a
  // ".." above `root` (also one that would come back) and a link that leads
  // out fail with "open <root>/<relative>: path leads outside <root>" (kind
  // `kOutside`); more than 40 links with "too many levels of symbolic links".
  // Folders and other kinds are refused as by `Open`.
  static base::Expected<InputFile> OpenBeneath(const std::string& root, const std::string& relative,
                                               FileErrorKind* kind = nullptr);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Read up to `size` bytes into `buffer`; 0 at the end of the file. The
  // error reads "read <path>: <reason>".
  base::Expected<size_t> Read(char* buffer, size_t size);

  // Read up to `size` bytes from `offset` into `buffer`, leaving the
  // position of `Read` where it was.
  base::Expected<size_t> ReadAt(uint64_t offset, char* buffer, size_t size);

  // The file's size when it was opened.
  uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  InputFile(intptr_t handle, std::string path, uint64_t size);
  // Take over the open `handle` of `path` when it is a regular file; close
  // it and fail otherwise.
  static base::Expected<InputFile> Adopt(intptr_t handle, const std::string& path, FileErrorKind* kind);

  intptr_t handle_;  // a file descriptor, or a HANDLE on Windows
  std::string path_;
  uint64_t size_;
};

// A new regular file open for writing; closed when the object goes. Every
// failure names the operation, the path and the reason, as in
// "write <path>: no space left on device".
class OutputFile {
 public:
  // Create the file at `path`, or empty an existing one, with permission
  // `mode` (not reduced by the umask). A symbolic link at `path` is not
  // followed: that fails.
  static base::Expected<OutputFile> Create(const std::string& path, uint32_t mode);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Write all of `data` at the current position.
  base::Expected<void> Write(std::string_view data);

  // Move the position to `offset`, leaving a hole when it lies beyond the
  // data written so far.
  base::Expected<void> Seek(uint64_t offset);

  // Close the file; a hole at its end becomes part of it.
  base::Expected<void> Close();

 private:
  OutputFile(intptr_t handle, std::string path, uint32_t mode);

  intptr_t handle_;  // a file descriptor, or a HANDLE on Windows
  std::string path_;
  uint32_t mode_;
  uint64_t position_ = 0;
  uint64_t end_ = 0;
};

// Return how many bytes the current user may still write on the file system
// that holds `path`.
base::Expected<uint64_t> FreeSpace(const std::string& path);

// Create `path` and its missing parents with permission `mode` (before the
// umask). An existing directory is not an error.
base::Expected<void> CreateDirectories(const std::string& path, uint32_t mode = 0700,
                                       FileErrorKind* kind = nullptr);

// The permission bits a written file gets: exactly the bits given, or those
// any program's newly created file gets (0666 reduced by the umask).
class FileMode {
 public:
  // Exactly `bits`, whatever the umask.
  constexpr FileMode(uint32_t bits) : bits_(bits) {}  // NOLINT: a plain number reads best at the call
  // 0666 reduced by the process's umask, like a file a shell redirection makes.
  static constexpr FileMode LikeNewFile() {
    FileMode mode(0666);
    mode.umask_ = true;
    return mode;
  }

  constexpr uint32_t bits() const { return bits_; }
  constexpr bool reduced_by_umask() const { return umask_; }

 private:
  uint32_t bits_;
  bool umask_ = false;
};

// Write `content` to `path`. What happens depends on what `path` is:
// - a regular file, or nothing: the bytes go to a temporary file in the same
//   directory, which is then renamed over `path`, so readers see either the
//   old or the new file whole; the new file gets permission `mode`;
// - a symbolic link: the links are followed by name to the file they end
//   at, and that file is replaced (or created) as above; the links stay;
// - a character device or a FIFO (a terminal, /dev/stdout on a pipe): it is
//   opened and written in place, waiting for a FIFO's reader; it is never
//   replaced;
// - the regular file this process's standard output or error goes to (as
//   /dev/stdout names it): written on through that output, not replaced;
// - a folder or anything else: refused ("open <path>: is a directory",
//   "open <path>: not a regular file"), nothing is changed.
// Errors name `path` as given, as in "write <path>: no space left on
// device". The temporary file is named ".<name>.tmp-XXXXXX"; it is removed
// when the process is interrupted (SIGINT, SIGTERM) during the write, and
// leftovers of this pattern older than a minute (from a killed process) are
// removed after a successful write.
base::Expected<void> WriteFileAtomically(const std::string& path, std::string_view content,
                                         FileMode mode = 0600, FileErrorKind* kind = nullptr);

// An exclusive lock that processes cooperating on a file take around a
// read-change-write of it, waiting for one another. The lock lives on its
// own file (`path`, created empty with permission 0600 when missing, never
// removed), since the file it guards is replaced by renames. Released when
// the object goes.
class FileLock {
 public:
  // Wait until the lock on `path` is free and take it.
  static base::Expected<FileLock> Acquire(const std::string& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(intptr_t handle) : handle_(handle) {}

  intptr_t handle_;  // a file descriptor, or a HANDLE on Windows
};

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
