#include "platform/locale.h"

// GetUserDefaultLocaleName and GetSystemDefaultLocaleName need Windows Vista
// or later.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace stowbay::platform {
namespace {

// Convert a NUL-terminated UTF-16 text of `length` characters (not counting
// the NUL) to UTF-8.
std::string ToUtf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string result(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
  return result;
}

}  // namespace

std::string UserLocaleName() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  // Both functions return the length including the terminating NUL, or 0 on
  // failure. Windows already writes names as language tags ("en-US").
  int written = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  if (written <= 1) written = GetSystemDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  if (written <= 1) return {};
  return ToUtf8(name, written - 1);
}

}  // namespace stowbay::platform
