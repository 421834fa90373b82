#include "platform/dynamic_library.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <utility>

namespace stowbay::platform {
namespace {

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// The system's text for error `code`, without the trailing line break.
std::string ErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    int size = ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0,
                                     nullptr, nullptr);
    text.assign(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), size, nullptr,
                          nullptr);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

}  // namespace

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() { Close(); }

void DynamicLibrary::Close() {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

base::Expected<DynamicLibrary> DynamicLibrary::Open(const std::string& name) {
  // Search only the application's folder and the system folders, never the
  // current directory, so a library planted there is not picked up. Needs
  // Windows 8 or KB2533623, present on every supported version.
  HMODULE module = ::LoadLibraryExW(Widen(name).c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                        LOAD_LIBRARY_SEARCH_SYSTEM32 |
                                        LOAD_LIBRARY_SEARCH_USER_DIRS);
  if (module == nullptr) return base::MakeError(name + ": " + ErrorText(::GetLastError()));
  return DynamicLibrary(static_cast<void*>(module));
}

base::Expected<void*> DynamicLibrary::Symbol(const std::string& symbol) const {
  if (handle_ == nullptr) return base::MakeError(symbol + ": no library loaded");
  FARPROC address = ::GetProcAddress(static_cast<HMODULE>(handle_), symbol.c_str());
  if (address == nullptr) return base::MakeError(symbol + ": " + ErrorText(::GetLastError()));
  // Function and object pointers have the same size on Windows.
  return reinterpret_cast<void*>(address);
}

}  // namespace stowbay::platform
