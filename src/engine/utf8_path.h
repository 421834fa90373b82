#pragma once

// Paths in the engine's texts are UTF-8; a std::filesystem::path made from a
// plain string would read it in the ANSI code page on Windows.

#include <filesystem>
#include <string>
#include <string_view>

namespace stowbay::engine {

// Return the path named by the UTF-8 text `text`.
inline std::filesystem::path Utf8Path(std::string_view text) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// Return `path` as UTF-8 text with the platform's separators.
inline std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// Return `path` as UTF-8 text with "/" between its parts.
inline std::string GenericUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace stowbay::engine
