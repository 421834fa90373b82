#include "platform/environment.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace stowbay::platform {
namespace {

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                   nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), size, nullptr,
                        nullptr);
  return narrow;
}

}  // namespace

// The Win32 environment block (not the C runtime's copy) is what child
// processes inherit and what the host CLI set, so read it directly.
std::optional<std::string> LookupEnv(const std::string& name) {
  std::wstring wide_name = Widen(name);
  ::SetLastError(ERROR_SUCCESS);
  DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::vector<wchar_t> buffer(size);
  DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), size);
  if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return Narrow(buffer.data(), length);
}

std::string GetEnv(const std::string& name) { return LookupEnv(name).value_or(""); }

// _wputenv_s updates both the C runtime's copy and the Win32 block.
base::Expected<void> SetEnv(const std::string& name, const std::string& value) {
  if (value.empty()) {
    // The runtime treats an empty value as removal; keep the empty variable.
    if (!::SetEnvironmentVariableW(Widen(name).c_str(), L""))
      return base::MakeError("setenv " + name + ": error " + std::to_string(::GetLastError()));
    return {};
  }
  if (::_wputenv_s(Widen(name).c_str(), Widen(value).c_str()) != 0)
    return base::MakeError("setenv " + name + ": invalid argument");
  return {};
}

base::Expected<void> UnsetEnv(const std::string& name) {
  ::_wputenv_s(Widen(name).c_str(), L"");
  if (!::SetEnvironmentVariableW(Widen(name).c_str(), nullptr) &&
      ::GetLastError() != ERROR_ENVVAR_NOT_FOUND)
    return base::MakeError("unsetenv " + name + ": error " + std::to_string(::GetLastError()));
  return {};
}

std::string HomeDirectory() {
  std::string profile = GetEnv("USERPROFILE");
  if (!profile.empty()) return profile;
  std::string home = GetEnv("HOMEDRIVE") + GetEnv("HOMEPATH");
  if (!home.empty()) return home;
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path)) && path)
    folder = Narrow(path, wcslen(path));
  ::CoTaskMemFree(path);
  return folder;
}

std::vector<std::string> ProgramArguments(int, char**) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(Narrow(wide[i], wcslen(wide[i])));
  ::LocalFree(wide);
  return args;
}

}  // namespace stowbay::platform
