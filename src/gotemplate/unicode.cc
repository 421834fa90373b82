/*
 * Decodes, encodes, counts and classifies runes for the template code. UTF-8 work goes to the base
 * helpers, and classes come from utf8proc's general categories, looked up through Category.
 * ValidRune guards both sides: it decides what AppendRune replaces and what Category may pass to
 * utf8proc.
 */
#include "gotemplate/unicode.h"

#include <utf8proc.h>

#include "base/utf8.h"

namespace stowbay::gotemplate::unicode {

Decoded DecodeRune(std::string_view s) {
  const base::DecodedRune decoded = base::DecodeRune(s);
  return {decoded.rune, decoded.size};
}

// Surrogates, 0xD800 to 0xDFFF, are no scalar values and have no UTF-8 form.
bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

void AppendRune(std::string& out, char32_t r) { base::AppendRune(out, ValidRune(r) ? r : kRuneError); }

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    // ASCII bytes skip the decoder. For the rest the loop ends because decoding consumes at least
    // one byte.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      i += DecodeRune(s.substr(i)).size;
    }
  }
  return n;
}

namespace {
utf8proc_category_t Category(char32_t r) {
  // Counted as unassigned, so the class tests below answer false.
  if (!ValidRune(r)) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(r));
}
}  // namespace

bool IsPrint(char32_t r) {
  // The one separator that is printable; others, such as U+00A0, fall to the default.
  if (r == ' ') return true;
  switch (Category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

bool IsLetter(char32_t r) {
  // Answers ASCII without a table lookup.
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  switch (Category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return Category(r) == UTF8PROC_CATEGORY_ND;
}

}  // namespace stowbay::gotemplate::unicode
