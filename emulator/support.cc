// Helpers the services share: text, digests and tokens, the answers and error
// bodies, and image references.

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>

#include "emulator/emulator_impl.h"

namespace stowbay::emulator {

namespace {

// A JSON text whose base64 form is the same in the standard and the URL
// alphabet: ASCII text only yields "+" or "/" (or "-" and "_") from the bytes
// ">", "?", "~" and DEL, which can only occur inside strings and are written as
// escapes here.
std::string TokenJSON(const json& value) {
  std::string text = value.dump(-1, ' ', true);
  std::string out;
  for (char c : text) {
    switch (c) {
      case '>':
        out += "\\u003e";
        break;
      case '?':
        out += "\\u003f";
        break;
      case '~':
        out += "\\u007e";
        break;
      case '\x7f':
        out += "\\u007f";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// A text shorter than the prefix gives a shorter substr and compares unequal, so no length check
// is needed.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool EndsWith(std::string_view text, std::string_view suffix) {
  // The size test must come first: with a longer suffix the subtraction would wrap around and
  // substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// An empty pattern matches every path. Otherwise the pattern must be the whole path or a tail of
// it that starts at a segment border: "b/c" matches "a/b/c" but not "ab/c".
bool PathMatches(std::string_view path, std::string_view pattern) {
  if (pattern.empty() || path == pattern) return true;
  if (!EndsWith(path, pattern)) return false;
  // The path is strictly longer than the pattern here, since equal texts returned above, so the
  // index before the tail cannot wrap below zero.
  return pattern.front() == '/' || path[path.size() - pattern.size() - 1] == '/';
}

// Empty parts are kept, so the result holds one part more than there are separators: "a,,b" gives
// "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Writes two lower-case digits for each byte, high half first, so 0xAF becomes "af" and the result
// is twice as long as the data.
std::string Hex(const unsigned char* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  return Hex(digest, size);
}

std::string RandomHexBytes(size_t bytes) {
  std::vector<unsigned char> data(bytes);
  RAND_bytes(data.data(), static_cast<int>(bytes));
  return Hex(data.data(), bytes);
}

std::string Base64(std::string_view data) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL,
  // which the extra byte makes room for. Four bytes of data need 4 * 2 + 1 = 9.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                             reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  // The returned size leaves out the NUL. Cutting there first lets the loop below see the "="
  // padding at the end; four bytes of data give eight characters, six once the padding is gone.
  out.resize(static_cast<size_t>(size));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::string MakeJWT(const json& claims, const std::string& key) {
  json header = {{"kid", "emulator"}, {"alg", "HS256"}};
  // Base64 writes the standard alphabet without padding, and TokenJSON keeps out the texts for
  // which the URL alphabet would differ. Passing a plain dump() here would lose that.
  std::string signed_part = Base64(TokenJSON(header)) + "." + Base64(TokenJSON(claims));
  std::string signature = Sha256Hex(key + signed_part);
  return signed_part + "." + signature;
}

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string RFC3339(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // The broken-down time must be UTC, because the format below writes a literal "Z". Zero seconds
  // gives "1970-01-01T00:00:00Z".
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Appends to `out` and keeps what it already holds. Bytes from 0x80 up are copied as they are, so
// the result is valid JSON only if `text` is valid UTF-8.
void AppendJSONString(std::string& out, std::string_view text) {
  static const char kDigits[] = "0123456789abcdef";
  out += '"';
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    // The cast matters where char is signed: bytes of multi-byte characters would be negative and
    // count as control characters.
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
  if (plain) {
    out += text;
    out += '"';
    return;
  }
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kDigits[(c >> 4) & 15];
          out += kDigits[c & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// ---------------------------------------------------------------------------
// Answers

Answer JSONAnswer(int status, const json& body) { return Answer{status, body.dump(), "application/json", {}}; }

Answer NoContent(int status) { return Answer{status, "", "", {}}; }

// An unknown code gives an empty text, not an error.
std::string ErrorText(const std::string& code) {
  static const std::map<std::string, std::string> kTexts = {
      {"SBG0002E", "You are not authorized to access the specified namespace."},
      {"SBG0003E", "Your request did not include a bearer token."},
      {"SBG0007E", "Your request did not include a target Account."},
      {"SBG0009E", "You are not authorized to access the specified account."},
      {"SBG0014E", "An error occurred when authenticating your request."},
      {"SBG0016E", "The provided authorization token has expired."},
      {"SBI0001I", "No namespaces were found for the targeted account."},
      {"SBI0101E", "The supplied image name was invalid."},
      {"SBI0103E", "The image was not found."},
      {"SBI0105E", "No vulnerability scan was found for your image."},
      {"SBN0003E", "The requested namespace is already in use in this registry."},
      {"SBN0007E", "The requested namespace is not valid."},
      {"SBN0009E", "Your account has reached the maximum number of allowed namespaces."},
      {"SBQ0103E", "The requested 'Storage' quota exceeds the pricing plan limit."},
      {"SBQ0104E", "The requested 'Traffic' quota exceeds the pricing plan limit."},
      {"SBQ0105E", "The requested quota document is not valid."},
      {"SBQ0106E", "The requested authorization options document is not valid."},
      {"SBQ0303E", "You cannot downgrade your pricing plan."},
      {"SBQ0305E", "The requested plan document is not valid."},
      {"SBQ0306E", "The pricing plan name provided is not valid."},
      {"SBQ0308E", "You cannot disable IAM Authorization."},
      {"SBT0010E", "The token description is too long."},
      {"SBT0102E", "The token was not found."},
  };
  auto it = kTexts.find(code);
  return it == kTexts.end() ? std::string() : it->second;
}

json ErrorBody(const std::string& code, const std::string& message, int rc, const std::string& request_id) {
  json body = {{"code", code}, {"message", message}};
  // A zero `rc` means there is none to report, and the key is left out altogether.
  if (rc != 0) body["rc"] = rc;
  body["request-id"] = request_id;
  return body;
}

// ---------------------------------------------------------------------------
// Image references

Reference ParseReference(std::string text, bool single_is_namespace) {
  // The parts are cut off in a fixed order: host, digest, tag, then namespace and repository.
  // "localhost:5000/ns/app:1.2@sha256:ab" gives host "localhost:5000", digest "sha256:ab", tag
  // "1.2", namespace "ns" and repository "app".
  Reference ref;
  size_t slash = text.find('/');
  if (slash != std::string::npos) {
    std::string first = text.substr(0, slash);
    // Only a first part with a dot or a colon, or "localhost", counts as a host; in "ns/app" the
    // first part stays a namespace.
    if (first.find_first_of(".:") != std::string::npos || first == "localhost") {
      ref.host = first;
      text = text.substr(slash + 1);
    }
  }
  // The digest has to go before the tag is looked for, since its own colon would otherwise be the
  // last one in the text.
  size_t at = text.find('@');
  if (at != std::string::npos) {
    ref.digest = text.substr(at + 1);
    text = text.substr(0, at);
  }
  size_t colon = text.rfind(':');
  size_t last_slash = text.rfind('/');
  // A colon before the last slash belongs to an earlier part of the path and does not start a tag.
  if (colon != std::string::npos && (last_slash == std::string::npos || colon > last_slash)) {
    ref.tag = text.substr(colon + 1);
    text = text.substr(0, colon);
  }
  slash = text.find('/');
  if (slash == std::string::npos) {
    (single_is_namespace ? ref.namespace_ : ref.repository) = text;
  } else {
    ref.namespace_ = text.substr(0, slash);
    // Only the first slash divides, so "ns/team/app" has the repository "team/app".
    ref.repository = text.substr(slash + 1);
  }
  return ref;
}

// Host and digest are dropped. A name without a slash is taken as a repository, and a missing or
// empty tag becomes "latest".
ImageName SplitImageName(const std::string& name) {
  Reference ref = ParseReference(name, false);
  return ImageName{ref.namespace_, ref.repository, ref.tag.empty() ? "latest" : ref.tag};
}

namespace {

// `image` already has the form `Normalize` gives it: every value set and a
// name "path:tag" without host or digest. Checked on every request, so it
// allocates nothing.
bool IsNormalized(const Image& image) {
  if (image.id.empty() || image.digest.empty() || image.created == 0 || image.size == 0) return false;
  std::string_view name = image.name;
  if (name.find('@') != std::string_view::npos) return false;
  const size_t slash = name.find('/');
  if (slash != std::string_view::npos) {
    // This host test must stay the same as the one in ParseReference; if they differ, Normalize
    // could skip a name that still carries a host.
    std::string_view first = name.substr(0, slash);
    if (first.find_first_of(".:") != std::string_view::npos || first == "localhost") return false;
  }
  const size_t colon = name.rfind(':');
  const size_t last_slash = name.rfind('/');
  // The tag must not be empty: "app:" is sent through Normalize, which turns it into "app:latest".
  return colon != std::string_view::npos && colon + 1 < name.size() &&
         (last_slash == std::string_view::npos || colon > last_slash);
}

}  // namespace

void Normalize(Image& image, std::int64_t started) {
  if (IsNormalized(image)) return;
  ImageName name = SplitImageName(image.name);
  // The name is settled first because the id is hashed from it, and the digest from the path and
  // the id. The same name thus gives the same made-up values each time, while values already set
  // are kept.
  image.name = name.Path() + ":" + name.tag;
  if (image.id.empty()) image.id = "sha256:" + Sha256Hex("image:" + image.name);
  if (image.digest.empty()) image.digest = "sha256:" + Sha256Hex("manifest:" + name.Path() + "@" + image.id);
  // One day, in seconds, before `started`.
  if (image.created == 0) image.created = started - 86400;
  // The size follows from the length of the name: "ns/app:1" has 8 characters and gives 27,000,000
  // + 8 * 1,000,003 = 35,000,024.
  if (image.size == 0) image.size = 27'000'000 + static_cast<std::int64_t>(image.name.size()) * 1'000'003;
}

}  // namespace stowbay::emulator
