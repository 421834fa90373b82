#include "kit/trace/sanitize.h"

#include <re2/re2.h>

namespace stowbay::kit::trace {

std::string Sanitize(std::string_view text) {
  // Header lines carrying credentials, named exactly (letter case matters).
  static const RE2 kHeader("(?m)^(Authorization|X-Auth\\S*): .*");
  // Form and query parameters; without a following "&" the value runs to the
  // end of the whole text.
  static const RE2 kParameter("(?i)(password|token|apikey|passcode)=[^&]*(&|$)");
  // JSON string members whose key holds one of the words and no "_" after
  // it; the value runs to the last quote before the next comma.
  static const RE2 kJSONMember("(?i)\"([^\"]*(?:password|token|apikey)[^\"_]*)\":\\s*\"[^,]*\"");

  std::string out(text);
  RE2::GlobalReplace(&out, kHeader, "\\1: [PRIVATE DATA HIDDEN]");
  RE2::GlobalReplace(&out, kParameter, "\\1=[PRIVATE DATA HIDDEN]\\2");
  RE2::GlobalReplace(&out, kJSONMember, "\"\\1\":\"[PRIVATE DATA HIDDEN]\"");
  return out;
}

}  // namespace stowbay::kit::trace
