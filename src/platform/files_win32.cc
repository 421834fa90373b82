/*
 * Implements platform/files.h on the Win32 API. Paths arrive as UTF-8, are widened for the system
 * calls and narrowed again for results; system failures go through SystemError, which sets the
 * optional kind and builds the text. Reading opens a handle, lets InputFile::Adopt refuse what is
 * not a regular file and then collects the bytes in ReadWhole; the Beneath functions first compare
 * where the handle really leads with the root. WriteFileAtomically fills a temporary file beside
 * the target and renames it over the target. A Handle owns a system handle until Release passes it
 * on to an InputFile or a FileLock.
 */
#include "platform/files.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <string>
#include <utility>

namespace stowbay::platform {
namespace {

// The first call only measures and the second converts. The length is passed explicitly, so no
// terminator is counted and a NUL inside the text is kept; callers that pass c_str() on to the
// system would lose what follows it.
std::wstring Widen(std::string_view text) {
  // The conversion call treats a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return {};
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(const wchar_t* text) {
  // With length -1 the text is read up to its terminator, and the terminator is counted: L"ab"
  // gives 3 and the string gets 2 characters. 1 means empty text and 0 a failure, and both return
  // an empty string.
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string narrow(static_cast<size_t>(size - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
  return narrow;
}

// "<op> <path>: <system text>", as the host CLI's own messages read.
base::Error SystemError(std::string_view op, const std::string& path, DWORD error,
                        FileErrorKind* kind) {
  if (kind) {
    // A file that another program holds open without sharing is reported as permission denied,
    // like a real refusal of access.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
      *kind = FileErrorKind::kPermissionDenied;
    } else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      *kind = FileErrorKind::kNotFound;
    } else {
      *kind = FileErrorKind::kOther;
    }
  }
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to memory of its own in `buffer`, hence the
  // cast of its address and the LocalFree below. IGNORE_INSERTS keeps placeholders in a system
  // text from looking for arguments that were not passed.
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // An error without a system text still gets a readable reason made of its number. System texts
  // end with a line break, which the loop below strips to keep the message on one line.
  std::string reason = length ? Narrow(buffer) : "error " + std::to_string(error);
  if (buffer) ::LocalFree(buffer);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  return base::MakeError(std::string(op) + " " + path + ": " + reason);
}

// Sole owner of a system handle, closed on every way out of a scope. Copying is disabled because
// two owners would close the same handle twice.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Both values count as no handle, since Win32 calls differ in which of them they return on
  // failure.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  // Closes early so that the caller sees the result, which the destructor has to drop. The member
  // is cleared first, so the destructor does not close again even when this call fails. Call it
  // only on a valid handle.
  bool Close() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(handle) != 0;
  }
  // Gives up ownership without closing; whoever takes the value must close it.
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Returns false at the first failed call and does nothing after it, so the caller can still fetch
// the reason with GetLastError.
bool WriteAll(HANDLE handle, std::string_view content) {
  while (!content.empty()) {
    // WriteFile takes a 32-bit count, so large content goes out in pieces of at most 1 GiB: 2.5
    // GiB takes two full pieces and one half.
    DWORD chunk = content.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(content.size());
    DWORD written = 0;
    if (!::WriteFile(handle, content.data(), chunk, &written, nullptr)) return false;
    // Advances by what was really written, so a short write continues at the right byte.
    content.remove_prefix(written);
  }
  return true;
}


// Open `path` for reading, following links; folders too, so that they can be
// told apart.
HANDLE OpenForReading(const std::string& path) {
  // BACKUP_SEMANTICS is what allows a folder to be opened at all. The sharing flags let other
  // programs write, rename or delete the file while it is open here.
  return ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The size of the open file `handle` when it is a regular file on a disk; a
// folder, a device, a pipe and a console are refused.
base::Expected<uint64_t> RegularFileSize(HANDLE handle, const std::string& path, FileErrorKind* kind) {
  // Tested first, because the file information asked for below is meant for files on a disk.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    if (kind) *kind = FileErrorKind::kOther;
    return base::MakeError("read " + path + ": not a regular file");
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return SystemError("stat", path, ::GetLastError(), kind);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (kind) *kind = FileErrorKind::kOther;
    return base::MakeError("read " + path + ": is a directory");
  }
  // Joins the two 32-bit halves: high 1 and low 5 give 4294967301 bytes. The cast has to come
  // before the shift, or the high half would be shifted out of a 32-bit value.
  return (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

// The full path of the open file `handle`, with links and short names
// resolved.
base::Expected<std::wstring> FinalPath(HANDLE handle, const std::string& path, FileErrorKind* kind) {
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    // On success the length excludes the terminator and is therefore smaller than the buffer. If
    // the buffer is too small, the length is the size needed, and the loop asks again with a
    // larger one.
    const DWORD length = ::GetFinalPathNameByHandleW(handle, final_path.data(),
                                                     static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
    if (length == 0) return SystemError("open", path, ::GetLastError(), kind);
    if (length < final_path.size()) {
      final_path.resize(length);
      return final_path;
    }
    final_path.resize(length + 1);
  }
}

std::wstring WithoutLongPathPrefix(const std::wstring& path) {
  // "\\?\UNC\server\share" becomes "\\server\share". This test has to come first: the shorter
  // prefix below matches as well and would leave "UNC\server\share".
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

// Check that the open file `handle` (opened as `path`) lies below the folder
// `root`; return its full path.
base::Expected<std::wstring> CheckBeneath(const std::string& root, const std::string& path, HANDLE handle,
                                          FileErrorKind* kind) {
  // The root is opened and resolved the same way as the file, so both paths have the same form.
  // Comparing with the text of `root` would fail when the root is reached through a link or a
  // short name.
  Handle folder(OpenForReading(root));
  if (!folder.valid()) return SystemError("open", root, ::GetLastError(), kind);
  std::wstring prefix = SB_TRY(FinalPath(folder.get(), root, kind));
  const std::wstring final_path = SB_TRY(FinalPath(handle, path, kind));
  // The closing separator keeps a neighbour out: without it "C:\rooted\x" would count as lying
  // below "C:\root". A drive root already ends in one.
  if (prefix.empty() || prefix.back() != L'\\') prefix += L'\\';
  // The path must be longer than the prefix, so the root itself is not below itself. The
  // comparison ignores case, as Windows file names usually do.
  const bool below = final_path.size() > prefix.size() &&
                     ::CompareStringOrdinal(final_path.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                            static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
  if (!below) {
    if (kind) *kind = FileErrorKind::kOutside;
    return base::MakeError("open " + path + ": path leads outside " + root);
  }
  return final_path;
}

// Read the rest of `file`, at most `max_size` bytes.
base::Expected<std::string> ReadWhole(InputFile& file, FileErrorKind* kind, uint64_t max_size) {
  auto refuse = [&]() {
    if (kind) *kind = FileErrorKind::kOther;
    return base::MakeError("read " + file.path() + ": file larger than " + std::to_string(max_size) + " bytes");
  };
  // The size known from opening settles most oversized files before anything is read.
  if (file.size() > max_size) return refuse();
  std::string content;
  char buffer[16384];
  for (;;) {
    auto got = file.Read(buffer, sizeof buffer);
    if (!got) {
      if (kind) *kind = FileErrorKind::kOther;
      return std::move(got).error();
    }
    if (*got == 0) break;
    // Checked again for each piece because the file may have grown since it was opened. The test
    // comes before the append, so `content` does not exceed the limit.
    if (content.size() + *got > max_size) return refuse();
    content.append(buffer, *got);
  }
  return content;
}

}  // namespace

std::string JoinPath(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string joined(base);
  // Either separator at the end of the base is accepted, so "/a/" and "b" give "/a/b" without a
  // second one.
  if (!IsSeparator(joined.back())) joined += kPathSeparator;
  joined += name;
  return joined;
}

std::string DirName(std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  if (slash == std::string_view::npos) return ".";
  while (slash > 0 && IsSeparator(path[slash - 1])) --slash;
  // The root's own separator is all that is left, as for "/c.json", and it is returned as it was
  // written. For "a//b" the loop above moves from 2 to 1 and the result is "a".
  if (slash == 0) return std::string(1, path[0]);
  // "C:\" keeps its separator: "C:" alone means the drive's current folder.
  if (slash == 2 && path[1] == ':') return std::string(path.substr(0, 3));
  return std::string(path.substr(0, slash));
}

bool PathExists(const std::string& path) {
  // Any failure to query the path counts as not there, not only a missing name.
  return ::GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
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
  if (relative.find('\0') != std::string::npos) return SystemError("open", path, ERROR_INVALID_NAME, kind);
  Handle file(OpenForReading(path));
  if (!file.valid()) return SystemError("open", path, ::GetLastError(), kind);
  // The place is checked before the type, so a folder outside the root is reported as outside and
  // not as a folder.
  const std::wstring final_path = SB_TRY(CheckBeneath(root, path, file.get(), kind));
  // The size is not needed here. The call is made for its refusal of folders and devices, so that
  // ResolveBeneath and ReadFileBeneath reject the same things.
  SB_TRY(RegularFileSize(file.get(), path, kind));
  return Narrow(WithoutLongPathPrefix(final_path).c_str());
}

base::Expected<InputFile> InputFile::Open(const std::string& path, FileErrorKind* kind) {
  if (kind) *kind = FileErrorKind::kNone;
  // The bare handle goes straight to Adopt, which takes ownership at once and closes it if the
  // file is refused.
  HANDLE handle = OpenForReading(path);
  if (handle == INVALID_HANDLE_VALUE) return SystemError("open", path, ::GetLastError(), kind);
  return Adopt(reinterpret_cast<intptr_t>(handle), path, kind);
}

// Windows has no call that resolves a path beneath a folder: the file is
// opened with its links followed and then refused when the place it was
// found in does not lie below the folder.
base::Expected<InputFile> InputFile::OpenBeneath(const std::string& root, const std::string& relative,
                                                 FileErrorKind* kind) {
  if (kind) *kind = FileErrorKind::kNone;
  const std::string path = JoinPath(root, relative);
  // A name cannot hold a NUL byte: the system would see only what comes
  // before it.
  if (relative.find('\0') != std::string::npos) return SystemError("open", path, ERROR_INVALID_NAME, kind);
  HANDLE handle = OpenForReading(path);
  if (handle == INVALID_HANDLE_VALUE) return SystemError("open", path, ::GetLastError(), kind);
  // Guards the handle while CheckBeneath may return early. It has to be released before Adopt
  // takes over, or the handle would be closed twice. The file that was checked is the one read
  // later, even if the path is given to another file meanwhile.
  Handle owner(handle);
  SB_TRY(CheckBeneath(root, path, handle, kind));
  (void)owner.Release();
  return Adopt(reinterpret_cast<intptr_t>(handle), path, kind);
}

// Takes over `handle` in either case: it ends up in the returned InputFile or is closed when the
// file is refused.
base::Expected<InputFile> InputFile::Adopt(intptr_t handle, const std::string& path, FileErrorKind* kind) {
  Handle file(reinterpret_cast<HANDLE>(handle));
  const uint64_t size = SB_TRY(RegularFileSize(file.get(), path, kind));
  return InputFile(reinterpret_cast<intptr_t>(file.Release()), path, size);
}

InputFile::InputFile(intptr_t handle, std::string path, uint64_t size)
    : handle_(handle), path_(std::move(path)), size_(size) {}

// The source is left with -1, the mark for no handle, so its destructor closes nothing.
InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)), size_(other.size_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  // Without this test a self-assignment would close the handle it is about to keep.
  if (this != &other) {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
    size_ = other.size_;
  }
  return *this;
}

InputFile::~InputFile() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

base::Expected<size_t> InputFile::Read(char* buffer, size_t size) {
  DWORD got = 0;
  // A single call delivers at most 1 GiB and may deliver less than asked. Callers repeat it until
  // it returns 0, the end of the file.
  const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, chunk, &got, nullptr)) {
    return SystemError("read", path_, ::GetLastError(), nullptr);
  }
  return static_cast<size_t>(got);
}

base::Expected<size_t> InputFile::ReadAt(uint64_t offset, char* buffer, size_t size) {
  // A read at an offset moves the position of a synchronous handle: put it
  // back afterwards.
  const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  LARGE_INTEGER zero{};
  LARGE_INTEGER position{};
  // Moving by zero from the current place changes nothing and reports the position, which is
  // restored after the read.
  if (!::SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) {
    return SystemError("read", path_, ::GetLastError(), nullptr);
  }
  OVERLAPPED at{};
  // The offset is split into two 32-bit halves: 4294967301 becomes 5 in Offset and 1 in
  // OffsetHigh.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  const BOOL read = ::ReadFile(handle, buffer, chunk, &got, &at);
  // Saved at once, because the call that restores the position may overwrite the last error.
  const DWORD error = ::GetLastError();
  ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  // Reading at an offset at or beyond the end fails with ERROR_HANDLE_EOF, where Read would return
  // 0. It is turned into 0 bytes here, so both functions report the end alike.
  if (!read && error != ERROR_HANDLE_EOF) return SystemError("read", path_, error, nullptr);
  return static_cast<size_t>(got);
}

base::Expected<OutputFile> OutputFile::Create(const std::string& path, uint32_t mode) {
  const std::wstring wide = Widen(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  // CREATE_ALWAYS would follow a link and empty the file behind it, so a link is refused before
  // anything is opened.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return base::MakeError("open " + path + ": is a symbolic link");
  }
  // Sharing mode 0 keeps others from opening the file while it is being written. An existing file
  // is emptied. `mode` is only stored here and takes effect in Close.
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
  if (handle == INVALID_HANDLE_VALUE) return SystemError("open", path, ::GetLastError(), nullptr);
  return OutputFile(reinterpret_cast<intptr_t>(handle), path, mode);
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
  // The file held so far is closed directly, without the steps of Close; position_ and end_ move
  // along with the handle they describe.
  if (this != &other) {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
    mode_ = other.mode_;
    position_ = other.position_;
    end_ = other.end_;
  }
  return *this;
}

// Closes the handle only. The final size after a Seek, the mode and any error on closing are
// handled by Close, so a finished file needs that call first.
OutputFile::~OutputFile() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

base::Expected<void> OutputFile::Write(std::string_view data) {
  if (!WriteAll(reinterpret_cast<HANDLE>(handle_), data)) return SystemError("write", path_, ::GetLastError(), nullptr);
  // position_ follows the handle, while end_ is the furthest byte written. After a Seek back and a
  // short write, end_ stays where it was.
  position_ += data.size();
  if (position_ > end_) end_ = position_;
  return {};
}

base::Expected<void> OutputFile::Seek(uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), to, nullptr, FILE_BEGIN)) {
    return SystemError("seek", path_, ::GetLastError(), nullptr);
  }
  // Moving the position does not change the size of the file; Close compares position_ with end_
  // to find out whether something is still missing.
  position_ = offset;
  return {};
}

base::Expected<void> OutputFile::Close() {
  // A second call, or one on a moved-from object, succeeds without doing anything.
  if (handle_ == -1) return {};
  // From here on the local Handle is the owner, so the early returns below still close the file
  // and handle_ is already marked as closed.
  Handle file(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
  // A Seek past the last written byte has to count in the size: after 10 bytes and Seek(64) the
  // position is 64 and end_ is 10, and SetEndOfFile extends the file to the current position.
  if (position_ > end_ && !::SetEndOfFile(file.get())) return SystemError("truncate", path_, ::GetLastError(), nullptr);
  if (!file.Close()) return SystemError("close", path_, ::GetLastError(), nullptr);
  // Done last, once the content is complete. 0444 lacks the owner-write bit and makes the file
  // read-only; 0755 has it and needs nothing more.
  if ((mode_ & 0200) == 0) return SetPermissions(path_, mode_);
  return {};
}

base::Expected<uint64_t> FreeSpace(const std::string& path) {
  ULARGE_INTEGER available;
  // The first output is the space open to the calling user, which a quota can make smaller than
  // the free space of the disk.
  if (!::GetDiskFreeSpaceExW(Widen(path).c_str(), &available, nullptr, nullptr)) {
    return SystemError("statfs", path, ::GetLastError(), nullptr);
  }
  return static_cast<uint64_t>(available.QuadPart);
}

// Windows has no permission bits: a directory made here inherits the access
// rules of the user's profile folder, which already admit only the owner.
base::Expected<void> CreateDirectories(const std::string& path, uint32_t mode,
                                       FileErrorKind* kind) {
  if (kind) *kind = FileErrorKind::kNone;
  if (path.empty() || IsDirectory(path)) return {};
  // Something that is not a folder already has the name, so the error is given here without trying
  // to create anything.
  if (PathExists(path)) return SystemError("mkdir", path, ERROR_DIRECTORY, kind);
  std::string parent = DirName(path);
  // The recursion ends at a folder that exists, at "." for a relative path, or at a root whose
  // DirName is itself, as with "C:\".
  if (parent != path && parent != ".") {
    auto created = CreateDirectories(parent, mode, kind);
    if (!created) return created;
  }
  if (!::CreateDirectoryW(Widen(path).c_str(), nullptr)) {
    // Saved before IsDirectory makes system calls of its own. Another process may have made the
    // folder since the check above, and that counts as success.
    DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS && IsDirectory(path)) return {};
    return SystemError("mkdir", path, error, kind);
  }
  return {};
}

base::Expected<void> WriteFileAtomically(const std::string& path, std::string_view content,
                                         FileMode mode, FileErrorKind* kind) {
  if (kind) *kind = FileErrorKind::kNone;
  if (IsDirectory(path)) return SystemError("open", path, ERROR_DIRECTORY, kind);
  std::string target = path;
  // Opening follows links and tells a file on disk from a device (NUL, CON)
  // or a named pipe, which are written in place, never replaced.
  {
    // Opens only what exists and creates nothing. If it cannot be opened, for instance because it
    // is missing, the code goes on to the temporary file, whose errors are reported.
    Handle existing(::CreateFileW(Widen(path).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (existing.valid()) {
      const DWORD type = ::GetFileType(existing.get());
      if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
        if (!WriteAll(existing.get(), content)) return SystemError("write", path, ::GetLastError(), kind);
        if (!existing.Close()) return SystemError("close", path, ::GetLastError(), kind);
        return {};
      }
      if (type != FILE_TYPE_DISK) return SystemError("open", path, ERROR_INVALID_FUNCTION, kind);
      // A symbolic link: replace the file it ends at, keep the link.
      const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        wchar_t final_path[32768];
        const DWORD length = ::GetFinalPathNameByHandleW(existing.get(), final_path, 32768, FILE_NAME_NORMALIZED);
        if (length > 0 && length < 32768) target = Narrow(final_path);
      }
    }
  }
  // Process id and counter together keep writers apart, both processes and threads: config.json
  // might use ".config.json.tmp-4242-0" and then "-1".
  static std::atomic<unsigned> counter{0};
  size_t slash = target.find_last_of("\\/");
  std::string base_name = slash == std::string::npos ? target : target.substr(slash + 1);
  // The temporary file lies in the target's own folder, so the rename stays on one volume and
  // needs no copying.
  std::string temp_path = JoinPath(DirName(target), "." + base_name + ".tmp-" +
                                                        std::to_string(::GetCurrentProcessId()) +
                                                        "-" + std::to_string(counter++));
  std::wstring wide_temp = Widen(temp_path);
  // CREATE_NEW fails if the name is taken, so a file left by someone else is not overwritten. An
  // error here names `path`, since the caller knows nothing of the temporary name.
  Handle file(::CreateFileW(wide_temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return SystemError("open", path, ::GetLastError(), kind);
  // The error code comes in as an argument, read before the closing and deleting here can change
  // it. The file is closed first, because with sharing mode 0 it could not be deleted while open.
  auto fail = [&](std::string_view op, DWORD error) {
    if (file.valid()) file.Close();
    ::DeleteFileW(wide_temp.c_str());
    return SystemError(op, path, error, kind);
  };
  if (!WriteAll(file.get(), content)) return fail("write", ::GetLastError());
  // The bytes are forced to the disk before the rename, so the target's name does not pass to data
  // that is still only in the cache.
  if (!::FlushFileBuffers(file.get())) return fail("sync", ::GetLastError());
  // Has to happen before the move, which the open handle with its sharing mode 0 would block.
  if (!file.Close()) return fail("close", ::GetLastError());
  if (!::MoveFileExW(wide_temp.c_str(), Widen(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail("rename", ::GetLastError());
  // Only an exact mode without the owner-write bit, such as 0400, needs a step here. It comes
  // after the rename, on the final name.
  if (!mode.reduced_by_umask() && (mode.bits() & 0200) == 0) return SetPermissions(target, mode.bits());
  return {};
}

base::Expected<FileLock> FileLock::Acquire(const std::string& path) {
  // The lock file is created if needed and left open to sharing, so other processes can open it
  // too and wait for the lock.
  Handle file(::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return SystemError("open", path, ::GetLastError(), nullptr);
  OVERLAPPED whole{};
  // Waits until the current holder lets go, as no flag asks for an immediate failure. Offset 0 and
  // the largest length cover the whole file, even when it is empty.
  if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    return SystemError("lock", path, ::GetLastError(), nullptr);
  }
  return FileLock(reinterpret_cast<intptr_t>(file.Release()));
}

// The source gets the invalid value, so that only the new object gives the lock back.
FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE))) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // A lock still held by this object is released before the other one is taken over.
    if (reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE));
  }
  return *this;
}

// Closing the handle releases the lock.
FileLock::~FileLock() {
  if (reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

base::Expected<void> AppendFile(const std::string& path, std::string_view content, uint32_t) {
  // With append access alone the system puts each write at the current end of the file, wherever
  // others have moved it. The mode argument has no name because it is not used.
  Handle file(::CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return SystemError("open", path, ::GetLastError(), nullptr);
  if (!WriteAll(file.get(), content)) return SystemError("write", path, ::GetLastError(), nullptr);
  return {};
}

// Only the owner-write bit has a meaning on Windows: the read-only attribute.
base::Expected<void> SetPermissions(const std::string& path, uint32_t mode) {
  std::wstring wide = Widen(path);
  // The present attributes are read first and only the read-only one is changed, so others, such
  // as hidden, survive.
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return SystemError("chmod", path, ::GetLastError(), nullptr);
  if (mode & 0200) {
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  } else {
    attributes |= FILE_ATTRIBUTE_READONLY;
  }
  if (!::SetFileAttributesW(wide.c_str(), attributes))
    return SystemError("chmod", path, ::GetLastError(), nullptr);
  return {};
}

base::Expected<uint32_t> GetPermissions(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return SystemError("stat", path, ::GetLastError(), nullptr);
  // The bits are derived from attributes and are not the ones once set: a file written with 0600
  // reads back as 0666, a read-only folder as 0555.
  uint32_t mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) mode |= 0111;
  return mode;
}

base::Expected<void> RemoveFile(const std::string& path) {
  std::wstring wide = Widen(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  // Nothing to remove counts as success, which makes repeated removal harmless.
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  // Folders need a call of their own, and it removes only an empty one; a folder with content
  // gives an error.
  BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(wide.c_str())
                                                         : ::DeleteFileW(wide.c_str());
  if (!removed) return SystemError("remove", path, ::GetLastError(), nullptr);
  return {};
}

}  // namespace stowbay::platform
