// libFuzzer target: request paths built from arbitrary values. The input's
// first byte chooses one segment or several (an image reference); the rest is
// the value. A value that is not refused must come back whole when the path
// is split at "/" and each segment is decoded, must add exactly the segments
// it holds, and libcurl, which folds "." and ".." before a request leaves,
// must send the path unchanged. Any difference, crash or sanitizer report is
// a bug.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kit/rest/url_escape.h"

namespace {

constexpr std::string_view kBase = "/api/v1/tokens";

[[noreturn]] void Fail(const char* what, std::string_view value, std::string_view path) {
  std::fprintf(stderr, "%s: value \"%.*s\", path \"%.*s\"\n", what, static_cast<int>(value.size()), value.data(),
               static_cast<int>(path.size()), path.data());
  std::abort();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decode one escaped segment; a "%" without two upper-case hex digits, or a
// byte that should have been escaped, is a failure.
std::string Decode(std::string_view segment, std::string_view value, std::string_view path) {
  std::string out;
  for (size_t i = 0; i < segment.size(); ++i) {
    const char c = segment[i];
    if (c == '%') {
      if (i + 2 >= segment.size()) Fail("a cut escape", value, path);
      const int high = HexValue(segment[i + 1]);
      const int low = HexValue(segment[i + 2]);
      if (high < 0 || low < 0) Fail("a broken escape", value, path);
      out += static_cast<char>(high * 16 + low);
      i += 2;
      continue;
    }
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~' || c == ':' || c == '@';
    if (!plain) Fail("an unescaped byte", value, path);
    out += c;
  }
  return out;
}

std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t slash = text.find('/');
    parts.push_back(text.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    text.remove_prefix(slash + 1);
  }
}

// The path libcurl sends for `path` below an HTTPS host.
std::string PathAsSent(const std::string& path) {
  CURLU* url = curl_url();
  const std::string full = "https://registry.example" + path;
  std::string sent;
  if (curl_url_set(url, CURLUPART_URL, full.c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(url, CURLUPART_PATH, &part, 0) == CURLUE_OK) sent = part;
    curl_free(part);
    char* query = nullptr;
    if (curl_url_get(url, CURLUPART_QUERY, &query, 0) == CURLUE_OK) sent += "?query";
    curl_free(query);
    char* fragment = nullptr;
    if (curl_url_get(url, CURLUPART_FRAGMENT, &fragment, 0) == CURLUE_OK) sent += "#fragment";
    curl_free(fragment);
  } else {
    sent = "<refused by libcurl>";
  }
  curl_url_cleanup(url);
  return sent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool several = (data[0] & 1) != 0;
  const std::string_view value(reinterpret_cast<const char*>(data + 1), size - 1);
  stowbay::kit::rest::URLPath path(kBase);
  if (several) {
    path.Segments(value);
  } else {
    path.Segment(value);
  }
  const std::vector<std::string_view> wanted = several ? Split(value) : std::vector<std::string_view>{value};
  bool unsafe = false;
  for (std::string_view segment : wanted) unsafe = unsafe || segment.empty() || segment == "." || segment == "..";
  if (unsafe != !path.ok()) Fail(unsafe ? "an unsafe value was taken" : "a safe value was refused", value, "");
  if (!path.ok()) return 0;

  const std::string& text = path.text();
  if (text.compare(0, kBase.size(), kBase) != 0 || text.size() <= kBase.size() || text[kBase.size()] != '/') {
    Fail("the path left its base", value, text);
  }
  const std::vector<std::string_view> got = Split(std::string_view(text).substr(kBase.size() + 1));
  if (got.size() != wanted.size()) Fail("the value added or removed segments", value, text);
  for (size_t i = 0; i < got.size(); ++i) {
    const std::string decoded = Decode(got[i], value, text);
    if (decoded != wanted[i]) Fail("a segment does not decode to the value's", value, text);
    if (decoded == "." || decoded == "..") Fail("a dot segment", value, text);
  }
  if (PathAsSent(text) != text) Fail("libcurl would send another path", value, text);
  return 0;
}
