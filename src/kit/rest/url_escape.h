#pragma once

// How values enter a URL. A request path is built from the caller's fixed
// text and values through `URLPath`; a query value through `QueryEscape`
// (`Request::Query` does that). Nothing else puts a value into a URL, so a
// value never changes which resource a request addresses: it cannot add or
// remove a path segment ("/", "." or ".."), start a query ("?") or a fragment
// ("#"), or carry an escape of its own ("%") for the server to undo.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace stowbay::kit::rest {

// Escape `text` for a form or query: unreserved characters stay, a space
// becomes "+", everything else "%XX".
std::string QueryEscape(std::string_view text);

// Escape `value` as one path segment: the unreserved bytes (A-Z a-z 0-9 - . _
// ~) and the segment characters ":" and "@" stay, every other byte becomes
// "%XX" (upper-case hex), "/", "?", "#" and "%" among them.
std::string EscapePathSegment(std::string_view value);

// A request path: fixed text of the caller's own, followed by values each
// appended as one segment or as several checked segments. A value that a
// path cannot carry safely is refused: the first refused value is kept, and
// a request built from a refused path is never sent.
class URLPath {
 public:
  // `fixed` is the caller's own text ("/tokens"), never a value. A string
  // literal converts implicitly; a built string does not, so that a value
  // cannot slip into a path by concatenation.
  template <size_t N>
  URLPath(const char (&fixed)[N]) : text_(fixed, N - 1) {}  // NOLINT(google-explicit-constructor)
  explicit URLPath(std::string_view fixed) : text_(fixed) {}

  // Append more fixed text ("/json").
  URLPath& Fixed(std::string_view text);
  // Append "/" and `value` as one segment (`EscapePathSegment`). An empty
  // value, "." and ".." are refused: a server folds "%2E%2E" as it folds
  // "..", and an empty segment addresses the collection above.
  URLPath& Segment(std::string_view value);
  // Append "/" and `value` as the segments it holds between "/" characters,
  // for a value that names a resource by a path of its own (an image
  // reference "host/namespace/name:tag"). Each segment is escaped as by
  // `EscapePathSegment`; a value with an empty segment, "." or ".." is
  // refused.
  URLPath& Segments(std::string_view value);

  bool ok() const { return !refused_.has_value(); }
  // The path; meaningful only when `ok()`.
  const std::string& text() const { return text_; }
  // The value that was refused, as given.
  const std::optional<std::string>& refused() const { return refused_; }

 private:
  void Refuse(std::string_view value);

  std::string text_;
  std::optional<std::string> refused_;
};

}  // namespace stowbay::kit::rest
