#include "kit/rest/url_escape.h"

namespace stowbay::kit::rest {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

void AppendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// Whether `segment` would be dropped or folded with its neighbour once it is
// in a path, escaped or not.
bool IsUnsafeSegment(std::string_view segment) { return segment.empty() || segment == "." || segment == ".."; }

// ":" and "@" may stand in a path segment as they are (RFC 3986 "pchar"):
// they separate an image's tag and digest and appear in issue IDs, and are
// sent as typed.
void AppendSegment(std::string& out, std::string_view segment) {
  for (const char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || c == ':' || c == '@') {
      out += ch;
    } else {
      AppendEscaped(out, c);
    }
  }
}

}  // namespace

std::string QueryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string EscapePathSegment(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  AppendSegment(out, value);
  return out;
}

URLPath& URLPath::Fixed(std::string_view text) {
  text_ += text;
  return *this;
}

URLPath& URLPath::Segment(std::string_view value) {
  if (!ok()) return *this;
  if (IsUnsafeSegment(value)) {
    Refuse(value);
    return *this;
  }
  text_ += '/';
  AppendSegment(text_, value);
  return *this;
}

URLPath& URLPath::Segments(std::string_view value) {
  if (!ok()) return *this;
  std::string appended;
  std::string_view rest = value;
  while (true) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (IsUnsafeSegment(segment)) {
      Refuse(value);
      return *this;
    }
    appended += '/';
    AppendSegment(appended, segment);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  text_ += appended;
  return *this;
}

void URLPath::Refuse(std::string_view value) { refused_ = std::string(value); }

}  // namespace stowbay::kit::rest
