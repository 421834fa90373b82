#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/signal_chain_posix.h"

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

// Temporary files of writes in progress, removed by the signal handler when
// SIGINT or SIGTERM arrives meanwhile. The handler only reads slots whose
// flag is set, and unlink() is safe to call from a handler.
constexpr int kCleanupSlots = 16;
constexpr size_t kCleanupPathMax = 4096;
struct CleanupSlot {
  std::atomic<bool> used{false};
  std::atomic<bool> armed{false};
  char path[kCleanupPathMax];
};
CleanupSlot g_cleanup_slots[kCleanupSlots];

std::mutex g_handler_mutex;
int g_handler_users = 0;
struct sigaction g_previous_int;
struct sigaction g_previous_term;

void OnInterrupt(int signal_number) {
  for (CleanupSlot& slot : g_cleanup_slots) {
    if (slot.armed.load(std::memory_order_acquire)) ::unlink(slot.path);
  }
  // Let the signal have the effect it had before.
  ChainToPreviousHandler(signal_number, signal_number == SIGINT ? g_previous_int : g_previous_term);
}

// Removes the temporary file `path` (filled in by mkostemp later) when the
// process is interrupted while this object lives.
class InterruptCleanup {
 public:
  explicit InterruptCleanup(const char* path) {
    if (std::strlen(path) >= kCleanupPathMax) return;
    for (CleanupSlot& candidate : g_cleanup_slots) {
      bool expected = false;
      if (candidate.used.compare_exchange_strong(expected, true)) {
        slot_ = &candidate;
        break;
      }
    }
    if (slot_ == nullptr) return;
    {
      std::lock_guard lock(g_handler_mutex);
      if (g_handler_users++ == 0) {
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &g_previous_int);
        ::sigaction(SIGTERM, &action, &g_previous_term);
      }
    }
    path_ = path;
  }
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;
  ~InterruptCleanup() {
    if (slot_ == nullptr) return;
    slot_->armed.store(false, std::memory_order_release);
    {
      std::lock_guard lock(g_handler_mutex);
      if (--g_handler_users == 0) {
        ::sigaction(SIGINT, &g_previous_int, nullptr);
        ::sigaction(SIGTERM, &g_previous_term, nullptr);
      }
    }
    slot_->used.store(false, std::memory_order_release);
  }

  // Arm the slot once mkostemp has filled in the name: before that the
  // pattern could name someone else's file.
  void Arm() {
    if (slot_ == nullptr) return;
    std::memcpy(slot_->path, path_, std::strlen(path_) + 1);
    slot_->armed.store(true, std::memory_order_release);
  }

 private:
  CleanupSlot* slot_ = nullptr;
  const char* path_ = nullptr;
};

// Remove the files "<prefix>XXXXXX" in `dir` older than a minute: the
// temporary files of writes whose process was killed.
void RemoveStaleTemporaryFiles(const std::string& dir, const std::string& prefix) {
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return;
  const time_t cutoff = ::time(nullptr) - 60;
  while (const struct dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    std::string stale = JoinPath(dir, name);
    struct stat info;
    if (::lstat(stale.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (info.st_mtime < cutoff) ::unlink(stale.c_str());
  }
  ::closedir(stream);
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

base::Expected<std::string> ReadFile(const std::string& path, FileErrorKind* kind, uint64_t max_size) {
  if (kind) *kind = FileErrorKind::kNone;
  // O_NONBLOCK: opening a FIFO for reading waits for a writer otherwise.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return ErrnoError("open", path, errno, kind);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return ErrnoError("stat", path, errno, kind);
  auto refuse = [&](const std::string& reason) {
    if (kind) *kind = FileErrorKind::kOther;
    return base::MakeError("read " + path + ": " + reason);
  };
  if (S_ISDIR(info.st_mode)) return ErrnoError("read", path, EISDIR, kind);
  // A device such as /dev/zero never ends and a FIFO may never deliver.
  if (!S_ISREG(info.st_mode)) return refuse("not a regular file");
  const std::string too_large = "file larger than " + std::to_string(max_size) + " bytes";
  if (static_cast<uint64_t>(info.st_size) > max_size) return refuse(too_large);
  std::string content;
  content.reserve(static_cast<size_t>(info.st_size));
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("read", path, errno, kind);
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (content.size() + static_cast<size_t>(n) > max_size) return refuse(too_large);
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
  const std::string temp_prefix = "." + base_name + ".tmp-";
  std::string temp = JoinPath(dir, temp_prefix + "XXXXXX");
  std::vector<char> temp_buffer(temp.begin(), temp.end());
  temp_buffer.push_back('\0');
  // Registered before the file exists, so that an interruption at any point
  // of the write removes it.
  InterruptCleanup cleanup(temp_buffer.data());
  // An interruption between creating the file and arming its removal would
  // leave it behind: hold the signals back for that moment.
  sigset_t interrupts;
  sigset_t previous_mask;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &interrupts, &previous_mask);
  FileDescriptor fd(::mkostemp(temp_buffer.data(), O_CLOEXEC));
  const int open_error = errno;
  if (fd.get() >= 0) cleanup.Arm();
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  if (fd.get() < 0) return ErrnoError("open", path, open_error, kind);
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
  RemoveStaleTemporaryFiles(dir, temp_prefix);
  return {};
}

base::Expected<void> AppendFile(const std::string& path, std::string_view content, uint32_t mode) {
  // O_NONBLOCK: opening a FIFO for writing waits for a reader otherwise; with
  // it the open fails at once when there is none.
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK,
                           static_cast<mode_t>(mode)));
  if (fd.get() < 0) return ErrnoError("open", path, errno, nullptr);
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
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
