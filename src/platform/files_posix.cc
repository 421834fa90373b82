#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace stowbay::platform {
namespace {

// Go-style error text: "<op> <path>: <reason in lower case>".
base::Error ErrnoError(std::string_view op, const std::string& path, int error,
                       FileErrorKind* kind) {
  if (kind) {
    if (error == EACCES || error == EPERM) {
      *kind = FileErrorKind::kPermissionDenied;
    } else if (error == ENOENT) {
      *kind = FileErrorKind::kNotFound;
    } else {
      *kind = FileErrorKind::kOther;
    }
  }
  std::string reason = std::strerror(error);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = char(reason[0] - 'A' + 'a');
  return base::MakeError(std::string(op) + " " + path + ": " + reason);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

std::string JoinPath(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string joined(base);
  if (joined.back() != kPathSeparator) joined += kPathSeparator;
  joined += name;
  return joined;
}

std::string DirName(std::string_view path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  // Keep the root itself; drop repeated separators before the last part.
  while (slash > 0 && path[slash - 1] == '/') --slash;
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool PathExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

base::Expected<std::string> ReadFile(const std::string& path, FileErrorKind* kind) {
  if (kind) *kind = FileErrorKind::kNone;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return ErrnoError("open", path, errno, kind);
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("read", path, errno, kind);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

base::Expected<void> CreateDirectories(const std::string& path, uint32_t mode,
                                       FileErrorKind* kind) {
  if (kind) *kind = FileErrorKind::kNone;
  if (path.empty()) return {};
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return ErrnoError("mkdir", path, ENOTDIR, kind);
  }
  std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") {
    auto created = CreateDirectories(parent, mode, kind);
    if (!created) return created;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int error = errno;
    // Another process may have created it meanwhile.
    if (error == EEXIST && IsDirectory(path)) return {};
    return ErrnoError("mkdir", path, error, kind);
  }
  return {};
}

base::Expected<void> WriteFileAtomically(const std::string& path, std::string_view content,
                                         uint32_t mode, FileErrorKind* kind) {
  if (kind) *kind = FileErrorKind::kNone;
  // The temporary file must sit in the same directory: rename() is atomic
  // only within one file system.
  std::string dir = DirName(path);
  std::string base_name = path.substr(path.find_last_of('/') == std::string::npos
                                          ? 0
                                          : path.find_last_of('/') + 1);
  std::string temp = JoinPath(dir, "." + base_name + ".tmp-XXXXXX");
  std::vector<char> temp_buffer(temp.begin(), temp.end());
  temp_buffer.push_back('\0');
  FileDescriptor fd(::mkostemp(temp_buffer.data(), O_CLOEXEC));
  if (fd.get() < 0) return ErrnoError("open", path, errno, kind);
  std::string temp_path(temp_buffer.data());
  auto fail = [&](std::string_view op, int error) {
    ::unlink(temp_path.c_str());
    return ErrnoError(op, path, error, kind);
  };
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return fail("chmod", errno);
  if (!WriteAll(fd.get(), content)) return fail("write", errno);
  // Make the bytes durable before the name points at them, so a crash
  // leaves the old file or the new one, never an empty one.
  if (::fsync(fd.get()) != 0) return fail("sync", errno);
  if (::close(fd.release()) != 0) return fail("close", errno);
  if (::rename(temp_path.c_str(), path.c_str()) != 0) return fail("rename", errno);
  return {};
}

base::Expected<void> AppendFile(const std::string& path, std::string_view content, uint32_t mode) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                           static_cast<mode_t>(mode)));
  if (fd.get() < 0) return ErrnoError("open", path, errno, nullptr);
  if (!WriteAll(fd.get(), content)) return ErrnoError("write", path, errno, nullptr);
  return {};
}

base::Expected<void> SetPermissions(const std::string& path, uint32_t mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
    return ErrnoError("chmod", path, errno, nullptr);
  return {};
}

base::Expected<uint32_t> GetPermissions(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return ErrnoError("stat", path, errno, nullptr);
  return static_cast<uint32_t>(info.st_mode & 0777);
}

base::Expected<void> RemoveFile(const std::string& path) {
  if (::remove(path.c_str()) != 0 && errno != ENOENT)
    return ErrnoError("remove", path, errno, nullptr);
  return {};
}

}  // namespace stowbay::platform
