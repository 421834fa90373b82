#include "platform/files.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <string>

namespace stowbay::platform {
namespace {

std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(const wchar_t* text) {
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
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
      *kind = FileErrorKind::kPermissionDenied;
    } else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      *kind = FileErrorKind::kNotFound;
    } else {
      *kind = FileErrorKind::kOther;
    }
  }
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string reason = length ? Narrow(buffer) : "error " + std::to_string(error);
  if (buffer) ::LocalFree(buffer);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  return base::MakeError(std::string(op) + " " + path + ": " + reason);
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  bool Close() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool WriteAll(HANDLE handle, std::string_view content) {
  while (!content.empty()) {
    DWORD chunk = content.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(content.size());
    DWORD written = 0;
    if (!::WriteFile(handle, content.data(), chunk, &written, nullptr)) return false;
    content.remove_prefix(written);
  }
  return true;
}

}  // namespace

std::string JoinPath(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string joined(base);
  if (!IsSeparator(joined.back())) joined += kPathSeparator;
  joined += name;
  return joined;
}

std::string DirName(std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  if (slash == std::string_view::npos) return ".";
  while (slash > 0 && IsSeparator(path[slash - 1])) --slash;
  if (slash == 0) return std::string(1, path[0]);
  // "C:\" keeps its separator: "C:" alone means the drive's current folder.
  if (slash == 2 && path[1] == ':') return std::string(path.substr(0, 3));
  return std::string(path.substr(0, slash));
}

bool PathExists(const std::string& path) {
  return ::GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

base::Expected<std::string> ReadFile(const std::string& path, FileErrorKind* kind, uint64_t max_size) {
  if (kind) *kind = FileErrorKind::kNone;
  Handle file(::CreateFileW(Widen(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return SystemError("open", path, ::GetLastError(), kind);
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    if (kind) *kind = FileErrorKind::kOther;
    return base::MakeError("read " + path + ": not a regular file");
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr))
      return SystemError("read", path, ::GetLastError(), kind);
    if (read == 0) break;
    if (content.size() + read > max_size) {
      if (kind) *kind = FileErrorKind::kOther;
      return base::MakeError("read " + path + ": file larger than " + std::to_string(max_size) + " bytes");
    }
    content.append(buffer, read);
  }
  return content;
}

// Windows has no permission bits: a directory made here inherits the access
// rules of the user's profile folder, which already admit only the owner.
base::Expected<void> CreateDirectories(const std::string& path, uint32_t mode,
                                       FileErrorKind* kind) {
  if (kind) *kind = FileErrorKind::kNone;
  if (path.empty() || IsDirectory(path)) return {};
  if (PathExists(path)) return SystemError("mkdir", path, ERROR_DIRECTORY, kind);
  std::string parent = DirName(path);
  if (parent != path && parent != ".") {
    auto created = CreateDirectories(parent, mode, kind);
    if (!created) return created;
  }
  if (!::CreateDirectoryW(Widen(path).c_str(), nullptr)) {
    DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS && IsDirectory(path)) return {};
    return SystemError("mkdir", path, error, kind);
  }
  return {};
}

base::Expected<void> WriteFileAtomically(const std::string& path, std::string_view content,
                                         uint32_t mode, FileErrorKind* kind) {
  if (kind) *kind = FileErrorKind::kNone;
  static std::atomic<unsigned> counter{0};
  size_t slash = path.find_last_of("\\/");
  std::string base_name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp_path = JoinPath(DirName(path), "." + base_name + ".tmp-" +
                                                      std::to_string(::GetCurrentProcessId()) +
                                                      "-" + std::to_string(counter++));
  std::wstring wide_temp = Widen(temp_path);
  Handle file(::CreateFileW(wide_temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return SystemError("open", path, ::GetLastError(), kind);
  auto fail = [&](std::string_view op, DWORD error) {
    if (file.valid()) file.Close();
    ::DeleteFileW(wide_temp.c_str());
    return SystemError(op, path, error, kind);
  };
  if (!WriteAll(file.get(), content)) return fail("write", ::GetLastError());
  if (!::FlushFileBuffers(file.get())) return fail("sync", ::GetLastError());
  if (!file.Close()) return fail("close", ::GetLastError());
  if (!::MoveFileExW(wide_temp.c_str(), Widen(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail("rename", ::GetLastError());
  if ((mode & 0200) == 0) return SetPermissions(path, mode);
  return {};
}

base::Expected<void> AppendFile(const std::string& path, std::string_view content, uint32_t) {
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
  uint32_t mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) mode |= 0111;
  return mode;
}

base::Expected<void> RemoveFile(const std::string& path) {
  std::wstring wide = Widen(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(wide.c_str())
                                                         : ::DeleteFileW(wide.c_str());
  if (!removed) return SystemError("remove", path, ::GetLastError(), nullptr);
  return {};
}

}  // namespace stowbay::platform
