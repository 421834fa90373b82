#include "kit/terminal/printable.h"

#include <utf8proc.h>

#include <array>

namespace stowbay::kit::terminal {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The sequences the colour functions write: each attribute list of
// color.cc, and the reset that ends every coloured text.
constexpr std::array<std::string_view, 7> kOwnColorSequences = {
    "\x1b[0m", "\x1b[1m", "\x1b[31;1m", "\x1b[32;1m", "\x1b[33;1m", "\x1b[35;1m", "\x1b[36;1m",
};

// The length of the plugin's own colour sequence at the start of `text`, or 0.
std::size_t OwnColorSequenceAt(std::string_view text) {
  for (std::string_view sequence : kOwnColorSequences) {
    if (text.starts_with(sequence)) return sequence.size();
  }
  return 0;
}

bool IsBidiControl(utf8proc_int32_t code_point) {
  return code_point == 0x061C || code_point == 0x200E || code_point == 0x200F ||
         (code_point >= 0x202A && code_point <= 0x202E) || (code_point >= 0x2066 && code_point <= 0x2069);
}

// Whether `text` holds only printable ASCII, tabs and line feeds, the common
// case that needs no copy through the filter.
bool IsPlainASCII(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte >= 0x7f) return false;
  }
  return true;
}

std::string Replace(std::string_view text, bool keep_own_colors) {
  if (IsPlainASCII(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte == 0x1b && keep_own_colors) {
        if (const std::size_t length = OwnColorSequenceAt(text.substr(i)); length > 0) {
          out.append(text.substr(i, length));
          i += length;
          continue;
        }
      }
      if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f) {
        out += kReplacement;
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    utf8proc_int32_t code_point = 0;
    const utf8proc_ssize_t length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                                     static_cast<utf8proc_ssize_t>(text.size() - i), &code_point);
    if (length <= 0) {
      // Not UTF-8: a byte in the C1 range may still act as one on some
      // terminals; other bytes are left as they are.
      if (byte <= 0x9f) {
        out += kReplacement;
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    if ((code_point >= 0x80 && code_point <= 0x9f) || IsBidiControl(code_point)) {
      out += kReplacement;
    } else {
      out.append(text.substr(i, static_cast<std::size_t>(length)));
    }
    i += static_cast<std::size_t>(length);
  }
  return out;
}

}  // namespace

std::string ReplaceControlCharacters(std::string_view text) { return Replace(text, false); }

std::string ReplaceControlCharactersKeepingColors(std::string_view text) { return Replace(text, true); }

}  // namespace stowbay::kit::terminal
