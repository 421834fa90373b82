#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/random_hex.h"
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
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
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
  char path[kCleanupPathMax]{};
};
// Constant-initialised, so that its pages stay untouched zero pages until a
// write needs a slot.
constinit CleanupSlot g_cleanup_slots[kCleanupSlots];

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


// The size of the file open as `fd` when it is a regular file; a folder, a
// device, a FIFO and a socket are refused.
base::Expected<uint64_t> RegularFileSize(int fd, const std::string& path, FileErrorKind* kind) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return ErrnoError("stat", path, errno, kind);
  if (S_ISDIR(info.st_mode)) return ErrnoError("read", path, EISDIR, kind);
  // A device such as /dev/zero never ends and a FIFO may never deliver.
  if (!S_ISREG(info.st_mode)) {
    if (kind) *kind = FileErrorKind::kOther;
    return base::MakeError("read " + path + ": not a regular file");
  }
  return static_cast<uint64_t>(info.st_size);
}

// Read the rest of `file`, at most `max_size` bytes.
base::Expected<std::string> ReadWhole(InputFile& file, FileErrorKind* kind, uint64_t max_size) {
  auto refuse = [&](const std::string& reason) {
    if (kind) *kind = FileErrorKind::kOther;
    return base::MakeError("read " + file.path() + ": " + reason);
  };
  const std::string too_large = "file larger than " + std::to_string(max_size) + " bytes";
  if (file.size() > max_size) return refuse(too_large);
  std::string content;
  content.reserve(static_cast<size_t>(file.size()));
  char buffer[16384];
  for (;;) {
    auto got = file.Read(buffer, sizeof buffer);
    if (!got) {
      if (kind) *kind = FileErrorKind::kOther;
      return std::move(got).error();
    }
    if (*got == 0) break;
    // The file may grow while it is read.
    if (content.size() + *got > max_size) return refuse(too_large);
    content.append(buffer, *got);
  }
  return content;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += '/';
    joined += name;
  }
  return joined;
}

// The error of a failed open of `path` below `root`, with errno `error`.
base::Error BeneathError(const std::string& root, const std::string& path, int error, FileErrorKind* kind) {
  if (error != EXDEV) return ErrnoError("open", path, error, kind);
  if (kind) *kind = FileErrorKind::kOutside;
  return base::MakeError("open " + path + ": path leads outside " + root);
}

// Most symbolic links followed in one path, as the Linux kernel allows.
constexpr int kMaxLinkHops = 40;

std::deque<std::string> SplitNames(std::string_view path) {
  std::deque<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    names.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return names;
    start = slash + 1;
  }
}

// Open the folder `names` below `root_fd`, none of them a link; -errno on
// failure.
int OpenFolderBeneath(int root_fd, const std::vector<std::string>& names) {
  int fd = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
  for (const std::string& name : names) {
    if (fd < 0) break;
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(fd);
    fd = next;
    if (fd < 0) errno = error;
  }
  return fd < 0 ? -errno : fd;
}

// Open `relative` below the folder `root_fd` one name at a time, none of
// them followed by the kernel as a link: links are read and their targets
// walked the same way, and ".." goes back to the folder before. Returns the
// descriptor, or -errno (EXDEV for a step out of the folder). `resolved`,
// when given, receives the names that lead to the file without links.
int WalkBeneath(int root_fd, std::string_view relative, std::string* resolved) {
  if (!relative.empty() && relative.front() == '/') return -EXDEV;
  std::deque<std::string> pending = SplitNames(relative);
  std::vector<std::string> names;
  FileDescriptor current(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return -errno;
  int hops = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (names.empty()) return -EXDEV;
      names.pop_back();
      const int parent = OpenFolderBeneath(root_fd, names);
      if (parent < 0) return parent;
      current.Reset(parent);
      continue;
    }
    const bool last = pending.empty();
    const int flags = last ? O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC
                           : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = ::openat(current.get(), name.c_str(), flags);
    if (fd >= 0) {
      names.push_back(name);
      if (last) {
        if (resolved) *resolved = JoinNames(names);
        return fd;
      }
      current.Reset(fd);
      continue;
    }
    const int error = errno;
    // O_NOFOLLOW fails with ELOOP on a link; O_DIRECTORY with ENOTDIR on
    // anything else that is no folder.
    if (error != ELOOP && error != ENOTDIR) return -error;
    char target[4096];
    const ssize_t length = ::readlinkat(current.get(), name.c_str(), target, sizeof target);
    if (length < 0) return -error;
    if (static_cast<size_t>(length) == sizeof target) return -ENAMETOOLONG;
    if (++hops > kMaxLinkHops) return -ELOOP;
    if (length == 0) return -ENOENT;
    if (target[0] == '/') return -EXDEV;
    std::deque<std::string> expanded = SplitNames(std::string_view(target, static_cast<size_t>(length)));
    pending.insert(pending.begin(), expanded.begin(), expanded.end());
  }
  // The path named a folder (or `root` itself).
  if (resolved) *resolved = JoinNames(names);
  return current.release();
}

// Follow the symbolic links at `path` by name, as the kernel would, and
// return the path of the entry they end at: a file, or the missing name a
// dangling link points to.
base::Expected<std::string> FollowLinks(const std::string& path, FileErrorKind* kind) {
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat info;
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) return current;
      return ErrnoError("open", path, errno, kind);
    }
    if (!S_ISLNK(info.st_mode)) return current;
    if (hops == kMaxLinkHops) return ErrnoError("open", path, ELOOP, kind);
    char target[4096];
    const ssize_t length = ::readlink(current.c_str(), target, sizeof target);
    if (length < 0) return ErrnoError("open", path, errno, kind);
    if (static_cast<size_t>(length) == sizeof target) return ErrnoError("open", path, ENAMETOOLONG, kind);
    if (length == 0) return ErrnoError("open", path, ENOENT, kind);
    std::string next(target, static_cast<size_t>(length));
    current = next.front() == '/' ? std::move(next) : JoinPath(DirName(current), next);
  }
}

// Open `path`, which is no regular file to replace (a device, a FIFO), and
// write `content` to it. A FIFO's open waits for its reader, as a shell
// redirection does.
base::Expected<void> WriteInPlace(const std::string& path, std::string_view content, int extra_flags,
                                  FileErrorKind* kind) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | extra_flags));
  if (fd.get() < 0) return ErrnoError("open", path, errno, kind);
  if (!WriteAll(fd.get(), content)) return ErrnoError("write", path, errno, kind);
  if (::close(fd.release()) != 0) return ErrnoError("close", path, errno, kind);
  return {};
}

// Create the temporary file named by `pattern`, whose last six characters
// are replaced, with permission `mode` before the umask. Returns the
// descriptor or -errno.
int CreateTemporaryFile(char* pattern, mode_t mode) {
  const size_t length = std::strlen(pattern);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string suffix = base::RandomHex(6);
    std::memcpy(pattern + length - 6, suffix.data(), 6);
    const int fd = ::open(pattern, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0 || errno != EEXIST) return fd >= 0 ? fd : -errno;
  }
  return -EEXIST;
}

// Replace the regular file (or missing name) `target` with `content` through
// a temporary file beside it; errors name `path`, the name the caller gave.
base::Expected<void> ReplaceFile(const std::string& path, const std::string& target,
                                 std::string_view content, FileMode mode, FileErrorKind* kind) {
  // The temporary file must sit in the same directory: rename() is atomic
  // only within one file system.
  const std::string dir = DirName(target);
  const size_t slash = target.find_last_of('/');
  const std::string base_name = slash == std::string::npos ? target : target.substr(slash + 1);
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
  // Created as a program creates any file when the umask is to apply;
  // otherwise owner-only until the exact bits are set.
  const int created = CreateTemporaryFile(temp_buffer.data(), mode.reduced_by_umask() ? 0666 : 0600);
  FileDescriptor fd(created >= 0 ? created : -1);
  if (fd.get() >= 0) cleanup.Arm();
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  if (fd.get() < 0) return ErrnoError("open", path, -created, kind);
  std::string temp_path(temp_buffer.data());
  auto fail = [&](std::string_view op, int error) {
    ::unlink(temp_path.c_str());
    return ErrnoError(op, path, error, kind);
  };
  if (!mode.reduced_by_umask() && ::fchmod(fd.get(), static_cast<mode_t>(mode.bits())) != 0) {
    return fail("chmod", errno);
  }
  if (!WriteAll(fd.get(), content)) return fail("write", errno);
  // Make the bytes durable before the name points at them, so a crash
  // leaves the old file or the new one, never an empty one.
  if (::fsync(fd.get()) != 0) return fail("sync", errno);
  if (::close(fd.release()) != 0) return fail("close", errno);
  if (::rename(temp_path.c_str(), target.c_str()) != 0) return fail("rename", errno);
  RemoveStaleTemporaryFiles(dir, temp_prefix);
  return {};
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
  InputFile file = SB_TRY(InputFile::Open(path, kind));
  return ReadWhole(file, kind, max_size);
}

base::Expected<std::string> ReadFileBeneath(const std::string& root, const std::string& relative,
                                            FileErrorKind* kind, uint64_t max_size) {
  InputFile file = SB_TRY(InputFile::OpenBeneath(root, relative, kind));
  return ReadWhole(file, kind, max_size);
}

base::Expected<std::string> ResolveBeneath(const std::string& root, const std::string& relative,
                                           FileErrorKind* kind) {
  if (kind) *kind = FileErrorKind::kNone;
  const std::string path = JoinPath(root, relative);
  // A name cannot hold a NUL byte: the system would see only what comes
  // before it.
  if (relative.find('\0') != std::string::npos) return ErrnoError("open", path, EINVAL, kind);
  FileDescriptor root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root_fd.get() < 0) return ErrnoError("open", root, errno, kind);
  std::string resolved;
  const int fd = WalkBeneath(root_fd.get(), relative, &resolved);
  if (fd < 0) return BeneathError(root, path, -fd, kind);
  FileDescriptor file(fd);
  SB_TRY(RegularFileSize(file.get(), path, kind));
  return JoinPath(root, resolved);
}

base::Expected<InputFile> InputFile::Open(const std::string& path, FileErrorKind* kind) {
  if (kind) *kind = FileErrorKind::kNone;
  // O_NONBLOCK: opening a FIFO for reading waits for a writer otherwise.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return ErrnoError("open", path, errno, kind);
  return InputFile::Adopt(fd, path, kind);
}

base::Expected<InputFile> InputFile::OpenBeneath(const std::string& root, const std::string& relative,
                                                 FileErrorKind* kind) {
  if (kind) *kind = FileErrorKind::kNone;
  const std::string path = JoinPath(root, relative);
  // A name cannot hold a NUL byte: the system would see only what comes
  // before it.
  if (relative.find('\0') != std::string::npos) return ErrnoError("open", path, EINVAL, kind);
  FileDescriptor root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root_fd.get() < 0) return ErrnoError("open", root, errno, kind);
  int fd = -1;
#if defined(__linux__) && defined(SYS_openat2)
  // The kernel resolves the whole path at once and refuses any step out of
  // the folder. Kernels before 5.6, and sandboxes that filter the call, fail
  // with ENOSYS or EPERM; EAGAIN means a rename raced the resolution.
  struct open_how how {};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  fd = static_cast<int>(::syscall(SYS_openat2, root_fd.get(), relative.c_str(), &how, sizeof how));
  if (fd < 0 && errno != ENOSYS && errno != EPERM && errno != EAGAIN && errno != E2BIG) {
    return BeneathError(root, path, errno, kind);
  }
#endif
  if (fd < 0) {
    fd = WalkBeneath(root_fd.get(), relative, nullptr);
    if (fd < 0) return BeneathError(root, path, -fd, kind);
  }
  return InputFile::Adopt(fd, path, kind);
}

base::Expected<InputFile> InputFile::Adopt(intptr_t handle, const std::string& path, FileErrorKind* kind) {
  FileDescriptor fd(static_cast<int>(handle));
  const uint64_t size = SB_TRY(RegularFileSize(fd.get(), path, kind));
  return InputFile(fd.release(), path, size);
}

InputFile::InputFile(intptr_t handle, std::string path, uint64_t size)
    : handle_(handle), path_(std::move(path)), size_(size) {}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)), size_(other.size_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
    size_ = other.size_;
  }
  return *this;
}

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

base::Expected<size_t> InputFile::Read(char* buffer, size_t size) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), buffer, size);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return ErrnoError("read", path_, errno, nullptr);
  }
}

base::Expected<size_t> InputFile::ReadAt(uint64_t offset, char* buffer, size_t size) {
  for (;;) {
    const ssize_t got = ::pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return ErrnoError("read", path_, errno, nullptr);
  }
}

base::Expected<OutputFile> OutputFile::Create(const std::string& path, uint32_t mode) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (fd.get() < 0) return ErrnoError("open", path, errno, nullptr);
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return ErrnoError("chmod", path, errno, nullptr);
  return OutputFile(fd.release(), path, mode);
}

OutputFile::OutputFile(intptr_t handle, std::string path, uint32_t mode)
    : handle_(handle), path_(std::move(path)), mode_(mode) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      path_(std::move(other.path_)),
      mode_(other.mode_),
      position_(other.position_),
      end_(other.end_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
    mode_ = other.mode_;
    position_ = other.position_;
    end_ = other.end_;
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

base::Expected<void> OutputFile::Write(std::string_view data) {
  if (!WriteAll(static_cast<int>(handle_), data)) return ErrnoError("write", path_, errno, nullptr);
  position_ += data.size();
  if (position_ > end_) end_ = position_;
  return {};
}

base::Expected<void> OutputFile::Seek(uint64_t offset) {
  if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return ErrnoError("seek", path_, errno, nullptr);
  }
  position_ = offset;
  return {};
}

base::Expected<void> OutputFile::Close() {
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  if (fd < 0) return {};
  if (position_ > end_ && ::ftruncate(fd, static_cast<off_t>(position_)) != 0) {
    const int error = errno;
    ::close(fd);
    return ErrnoError("truncate", path_, error, nullptr);
  }
  // Some file systems (NFS, quotas) report a failed write only here.
  if (::close(fd) != 0) return ErrnoError("close", path_, errno, nullptr);
  return {};
}

base::Expected<uint64_t> FreeSpace(const std::string& path) {
  struct statvfs info;
  if (::statvfs(path.c_str(), &info) != 0) return ErrnoError("statfs", path, errno, nullptr);
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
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
                                         FileMode mode, FileErrorKind* kind) {
  if (kind) *kind = FileErrorKind::kNone;
  // Ask the kernel first what the path leads to: it also follows the links
  // of /proc that name no path, such as /dev/stdout on a pipe.
  struct stat info;
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) return ErrnoError("open", path, errno, kind);
  if (exists && !S_ISREG(info.st_mode)) {
    if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) return WriteInPlace(path, content, 0, kind);
    if (S_ISDIR(info.st_mode)) return ErrnoError("open", path, EISDIR, kind);
    if (kind) *kind = FileErrorKind::kOther;
    return base::MakeError("open " + path + ": not a regular file");
  }
  if (exists) {
    // This process's own standard output or error, such as /dev/stdout with
    // the output sent to a file: replacing the file would cut off what was
    // written before and send what comes after nowhere. Write on after it.
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      struct stat output;
      if (::fstat(fd, &output) == 0 && output.st_dev == info.st_dev && output.st_ino == info.st_ino) {
        if (!WriteAll(fd, content)) return ErrnoError("write", path, errno, kind);
        return {};
      }
    }
  }
  const std::string target = SB_TRY(FollowLinks(path, kind));
  if (exists && target != path) {
    // Links that open a file although the name they lead to is gone: a link
    // of /proc/<pid>/fd to a file deleted while open. Only the link itself
    // reaches that file. (A file replaced meanwhile by another program's
    // rename is still replaced here, never rewritten in place.)
    struct stat target_info;
    if (::lstat(target.c_str(), &target_info) != 0 && errno == ENOENT) {
      return WriteInPlace(path, content, O_TRUNC, kind);
    }
  }
  return ReplaceFile(path, target, content, mode, kind);
}

base::Expected<FileLock> FileLock::Acquire(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (fd.get() < 0) return ErrnoError("open", path, errno, nullptr);
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return ErrnoError("lock", path, errno, nullptr);
  }
  return FileLock(fd.release());
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

// Closing the descriptor releases the lock.
FileLock::~FileLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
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
