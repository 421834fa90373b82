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
  // it. The value is the whole string, commas and escaped quotes included;
  // one that the text cuts off (a truncated body) runs to the end.
  static const RE2 kJSONMember(
      "(?i)\"([^\"]*(?:password|token|apikey)[^\"_]*)\"\\s*:\\s*\"(?:[^\"\\\\]|\\\\(?s:.))*(?:\"|\\\\?\\z)");

  std::string out(text);
  RE2::GlobalReplace(&out, kHeader, "\\1: [PRIVATE DATA HIDDEN]");
  RE2::GlobalReplace(&out, kParameter, "\\1=[PRIVATE DATA HIDDEN]\\2");
  RE2::GlobalReplace(&out, kJSONMember, "\"\\1\":\"[PRIVATE DATA HIDDEN]\"");
  return out;
}

namespace {

// Whether `text`, up to its first "/", "?" or "#", may be a host with an
// optional port. A port begins with a digit: "app@sha256:..." in a path
// names a digest, not a host.
bool LooksLikeHost(std::string_view text) {
  const std::string_view host = text.substr(0, text.find_first_of("/?#"));
  if (host.find('@') != std::string_view::npos) return false;
  size_t colon = std::string_view::npos;
  if (!host.empty() && host.front() == '[') {
    // An IPv6 address: its colons are no port.
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    if (close + 1 < host.size() && host[close + 1] == ':') colon = close + 1;
  } else {
    colon = host.find(':');
  }
  if (colon == std::string_view::npos || colon + 1 == host.size()) return true;
  return host[colon + 1] >= '0' && host[colon + 1] <= '9';
}

// The length of the scheme and "://" that start `url`; 0 when it has none.
size_t SchemeLength(std::string_view url) {
  const size_t end = url.find("://");
  if (end == std::string_view::npos || end == 0) return 0;
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_letter(url.front())) return 0;
  for (char c : url.substr(0, end)) {
    if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '.' && c != '-') return 0;
  }
  return end + 3;
}

std::string MaskURL(std::string_view url) {
  const std::string hidden(kPrivateDataHidden);
  std::string out;
  size_t scheme_end = url.find("://") + 3;
  out.append(url.substr(0, scheme_end));
  std::string_view rest = url.substr(scheme_end);
  if (const size_t user = UserInformationLength(rest); user > 0) {
    out += hidden;
    out += '@';
    rest.remove_prefix(user);
  }
  size_t authority_end = rest.find_first_of("/?#");
  out.append(rest.substr(0, authority_end));
  if (authority_end == std::string_view::npos) return out;
  rest.remove_prefix(authority_end);
  size_t question = rest.find('?');
  if (question == std::string_view::npos) {
    out.append(rest);
    return out;
  }
  out.append(rest.substr(0, question + 1));
  std::string_view query = rest.substr(question + 1);
  std::string_view fragment;
  if (size_t hash = query.find('#'); hash != std::string_view::npos) {
    fragment = query.substr(hash);
    query = query.substr(0, hash);
  }
  bool first = true;
  while (true) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (!first) out += '&';
    first = false;
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos || eq + 1 == pair.size() || pair.substr(eq + 1).starts_with("[PRIVATE")) {
      out.append(pair);
    } else {
      out.append(pair.substr(0, eq + 1));
      out += hidden;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  out.append(fragment);
  return out;
}

}  // namespace

size_t UserInformationLength(std::string_view authority) {
  // At least what the URL rules make it: up to the last "@" before the
  // first "/", "?" or "#", whatever follows that "@".
  const size_t plain = authority.substr(0, authority.find_first_of("/?#")).rfind('@');
  const size_t least = plain == std::string_view::npos ? 0 : plain + 1;
  for (size_t at = authority.rfind('@'); at != std::string_view::npos && at + 1 > least;
       at = at == 0 ? std::string_view::npos : authority.rfind('@', at - 1)) {
    if (LooksLikeHost(authority.substr(at + 1))) return at + 1;
  }
  return least;
}

std::string MaskUserInformation(std::string_view url) {
  const size_t scheme = SchemeLength(url);
  const size_t user = UserInformationLength(url.substr(scheme));
  if (user == 0) return std::string(url);
  std::string out(url.substr(0, scheme));
  out += kPrivateDataHidden;
  out += '@';
  out.append(url.substr(scheme + user));
  return out;
}

std::string MaskURLs(std::string_view text) {
  // A URL runs to the first white space, quote or angle bracket.
  static const RE2 kURL("(?i)[a-z][a-z0-9+.-]*://[^\\s\"'<>]+");
  std::string out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  size_t done = 0;
  while (kURL.Match(input, done, input.size(), RE2::UNANCHORED, &match, 1)) {
    size_t begin = static_cast<size_t>(match.data() - input.data());
    out.append(text.substr(done, begin - done));
    out += MaskURL(std::string_view(match.data(), match.size()));
    done = begin + match.size();
  }
  if (done == 0) return std::string(text);
  out.append(text.substr(done));
  return out;
}

std::string MaskCredentials(std::string_view record) {
  // URLs first: a masked parameter value holds spaces, which would end the
  // URL before the parameters after it.
  return Sanitize(MaskURLs(record));
}

}  // namespace stowbay::kit::trace
