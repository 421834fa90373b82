/*
 * Formats Value arguments the way Go's fmt package does and appends the text to a string owned by
 * the caller. The Append functions at the end each build a Printer; the printf form parses its
 * format in DoPrintf, while the other two loop over the operands directly. Each operand goes to
 * PrintArg, which tries a String method, then picks a formatter by kind or hands composites to the
 * recursive PrintValue. The flags in f steer the formatters and must be reset before each operand.
 * Formatting mistakes do not stop the output: they become %!-style text inside it.
 */
#include "gotemplate/format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gotemplate/unicode.h"

namespace stowbay::gotemplate {
namespace {

// Index 16 holds the letter of the hex prefix, so code that is handed a digit table also gets the
// matching x or X from digits[16].
constexpr std::string_view kLowerDigits = "0123456789abcdefx";
constexpr std::string_view kUpperDigits = "0123456789ABCDEFX";
constexpr char kLowerHex[] = "0123456789abcdef";

// The range tests here and in IsUnsigned depend on the order of the Kind enumerators: a new kind
// placed between the two ends would be taken for an integer.
bool IsSigned(Kind k) { return k >= Kind::Int && k <= Kind::Int64; }
bool IsUnsigned(Kind k) { return k >= Kind::Uint && k <= Kind::Uintptr; }
// A value whose own kind is Interface counts as nil, in line with PrintValue, which prints that
// kind as nil.
bool IsNilArg(const Value& v) { return !v.IsValid() || v.kind() == Kind::Interface; }

// Go limits widths and precisions to avoid absurd allocations.
bool TooLarge(std::int64_t x) { return !(-1000000 < x && x < 1000000); }

// Appends one rune as it must appear inside a Go literal delimited by quote. The delimiter and
// backslash are tested first because both are printable and would otherwise be copied unescaped.
void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (ascii_only) {
    if (r < 0x80 && unicode::IsPrint(r)) {
      out.push_back(static_cast<char>(r));
      return;
    }
  } else if (unicode::IsPrint(r)) {
    unicode::AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  // Control characters without a short escape take two hex digits: 0x1b gives \x1b.
  if (r < ' ' || r == 0x7f) {
    out += "\\x";
    out.push_back(kLowerHex[(r >> 4) & 0xF]);
    out.push_back(kLowerHex[r & 0xF]);
    return;
  }
  // Surrogates and out-of-range values have no encoding of their own, so they are written as the
  // escape of the replacement rune.
  if (!unicode::ValidRune(r)) r = unicode::kRuneError;
  // Four digits cover the range below 0x10000 and eight the rest: U+1F600 becomes \U0001f600.
  if (r < 0x10000) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kLowerHex[(r >> shift) & 0xF]);
  } else {
    out += "\\U";
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kLowerHex[(r >> shift) & 0xF]);
  }
}

// Quotes s rune by rune. The loop advances by the decoded width, so DecodeRune must return at
// least 1 for non-empty input.
void AppendQuoted(std::string& out, std::string_view s, char quote, bool ascii_only) {
  out.push_back(quote);
  for (std::size_t i = 0; i < s.size();) {
    auto [r, width] = unicode::DecodeRune(s.substr(i));
    // Width 1 together with the error rune marks a byte that is not valid UTF-8, and that byte is
    // kept as \xNN. A properly encoded U+FFFD is three bytes wide and takes the other branch.
    if (width == 1 && r == unicode::kRuneError) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out.push_back(kLowerHex[c >> 4]);
      out.push_back(kLowerHex[c & 0xF]);
    } else {
      AppendEscapedRune(out, r, quote, ascii_only);
    }
    i += width;
  }
  out.push_back(quote);
}

// Tells whether s can stand unchanged between backquotes. A raw literal has no escapes, so a
// backquote, invalid UTF-8, a byte order mark, DEL or a control character other than tab rules it
// out.
bool CanBackquote(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto [r, width] = unicode::DecodeRune(s.substr(i));
    i += width;
    if (width > 1) {
      if (r == 0xFEFF) return false;
      continue;
    }
    if (r == unicode::kRuneError) return false;
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

// Decimal digits of a float: value = 0.d1d2d3... x 10^dp; no trailing zeros.
struct Digits {
  // Zero is the empty string with dp 0, so code that reads d[0] must check for empty first.
  std::string d;
  // Position of the decimal point relative to the start of d: 12.5 is "125" with dp 2, and 0.05 is
  // "5" with dp -1.
  int dp = 0;
};

// Parse "d.ddde+XX" from std::to_chars into Digits.
Digits FromScientific(std::string_view text) {
  Digits out;
  std::size_t e = text.find('e');
  std::string_view mant = text.substr(0, e);
  int exp = 0;
  // std::from_chars rejects a leading plus sign, so it is stepped over; a minus sign is left for
  // it to parse.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exp);
  for (char c : mant) {
    if (c != '.') out.d.push_back(c);
  }
  while (!out.d.empty() && out.d.back() == '0') out.d.pop_back();
  std::size_t lead = 0;
  while (lead < out.d.size() && out.d[lead] == '0') ++lead;
  // For zero, the trailing-zero strip above has already removed every digit, so this returns the
  // canonical empty form.
  if (lead == out.d.size()) return Digits{};  // zero
  // The input has one digit before the point and Digits has none, hence the extra one: "1.25e+01"
  // becomes "125" with dp 2.
  out.dp = exp + 1;
  return out;
}

// Shortest digits that read back as `v` at `bits` precision.
Digits ShortestDigits(double v, int bits) {
  char buf[64];
  // The cast picks the float overload, which searches for the shortest text at float precision.
  // 0.1f then yields the single digit 1, where the same value as a double would need 17 digits.
  auto r = bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
                      : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return FromScientific(std::string_view(buf, r.ptr - buf));
}

// `n` >= 1 significant digits of `v`, correctly rounded.
Digits RoundedDigits(double v, int n) {
  // The 32 spare bytes hold the point, the exponent and its sign.
  std::vector<char> buf(static_cast<std::size_t>(n) + 32);
  // In scientific format the precision counts digits after the point, so n significant digits
  // means n - 1.
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific, n - 1);
  return FromScientific(std::string_view(buf.data(), r.ptr - buf.data()));
}

// Writes d.ddde+XX with prec digits after the point. Missing digits are filled with zeros and
// surplus ones are cut without rounding, so d must already be rounded. Digits "125" with dp 2 and
// prec 4 give 1.2500e+01.
void AppendE(std::string& out, const Digits& d, int prec, char fmt) {
  out.push_back(d.d.empty() ? '0' : d.d[0]);
  if (prec > 0) {
    out.push_back('.');
    int i = 1;
    int m = std::min(static_cast<int>(d.d.size()), prec + 1);
    if (i < m) {
      out.append(d.d, i, m - i);
      i = m;
    }
    for (; i <= prec; ++i) out.push_back('0');
  }
  out.push_back(fmt);
  int exp = d.d.empty() ? 0 : d.dp - 1;
  if (exp < 0) {
    out.push_back('-');
    exp = -exp;
  } else {
    out.push_back('+');
  }
  // The exponent has at least two digits, so 5 is written as 05 while 123 stays as it is.
  if (exp < 10) {
    out.push_back('0');
    out.push_back(static_cast<char>('0' + exp));
  } else {
    out += std::to_string(exp);
  }
}

// Writes plain decimal notation, filling with zeros wherever d has no digit. Digits "12" with dp 4
// give 1200.
void AppendF(std::string& out, const Digits& d, int prec) {
  int nd = static_cast<int>(d.d.size());
  if (d.dp > 0) {
    int m = std::min(nd, d.dp);
    out.append(d.d, 0, m);
    for (; m < d.dp; ++m) out.push_back('0');
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) {
      // j is the index in d of the i-th digit after the point, and is negative for zeros that
      // precede the digits. For "5" with dp -1 and prec 2, j is -1 and then 0, giving 0.05.
      int j = d.dp + i - 1;
      out.push_back(j >= 0 && j < nd ? d.d[j] : '0');
    }
  }
}

// strconv.FormatFloat(v, fmt, prec, bits) for fmt in e E f g G, without the sign
// of negative numbers handled here (caller passes |v| and adds the sign).
void AppendFloatAbs(std::string& out, double v, char fmt, int prec, int bits) {
  bool shortest = prec < 0;
  switch (fmt) {
    case 'e':
    case 'E': {
      Digits d = shortest ? ShortestDigits(v, bits) : RoundedDigits(v, prec + 1);
      // All shortest digits but the first go after the point; the max covers zero, which has no
      // digits.
      if (shortest) prec = std::max(static_cast<int>(d.d.size()) - 1, 0);
      AppendE(out, d, prec, fmt);
      return;
    }
    case 'f': {
      if (shortest) {
        Digits d = ShortestDigits(v, bits);
        // The digits to the right of the point number size - dp: "125" with dp 2 leaves one,
        // giving 12.5. Whole numbers such as 1200 would go negative and are held at 0.
        AppendF(out, d, std::max(static_cast<int>(d.d.size()) - d.dp, 0));
        return;
      }
      // The largest double has 309 digits before the point, so 330 spare bytes leave room for them
      // and the point itself.
      std::vector<char> buf(static_cast<std::size_t>(prec) + 330);
      auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, prec);
      out.append(buf.data(), r.ptr - buf.data());
      return;
    }
    case 'g':
    case 'G': {
      Digits d;
      if (shortest) {
        d = ShortestDigits(v, bits);
        prec = static_cast<int>(d.d.size());
      } else {
        // Zero significant digits is not meaningful, so %.0g behaves as %.1g.
        if (prec == 0) prec = 1;
        d = RoundedDigits(v, prec);
      }
      int nd = static_cast<int>(d.d.size());
      // eprec is the exponent from which %g switches to the e form. An exact number with fewer
      // digits than the requested precision lowers it to its digit count, provided those digits
      // reach the point.
      int eprec = prec;
      if (eprec > nd && nd >= d.dp) eprec = nd;
      // The shortest form uses a fixed limit of 6, so 100000 (exponent 5) prints in full while
      // 1000000 (exponent 6) prints as 1e+06.
      if (shortest) eprec = 6;
      int exp = d.dp - 1;
      if (exp < -4 || exp >= eprec) {
        if (prec > nd) prec = nd;
        AppendE(out, d, prec - 1, fmt == 'g' ? 'e' : 'E');
        return;
      }
      // Cutting prec to the digits that exist keeps %g from printing trailing zeros: 12.5 with
      // %.5g has digits "125", so one digit follows the point instead of three.
      if (prec > d.dp) prec = nd;
      AppendF(out, d, std::max(prec - d.dp, 0));
      return;
    }
    default:
      return;
  }
}

// Hexadecimal float (%x, %X) and binary exponent (%b) forms.
void AppendFloatOther(std::string& out, double v, char fmt, int prec, int bits) {
  // The %b form is an integer mantissa, p and a power of two, read straight from the IEEE 754
  // bits. The double 1.0 gives 4503599627370496p-52.
  if (fmt == 'b') {
    int exp = 0;
    std::uint64_t mant = 0;
    if (bits == 32) {
      float f = static_cast<float>(v);
      std::uint32_t b;
      std::memcpy(&b, &f, 4);
      exp = static_cast<int>((b >> 23) & 0xFF);
      mant = b & 0x7FFFFF;
      // An exponent field of zero means zero or a subnormal: it has the same scale as field 1 but
      // no implicit leading bit, so no bit is added to the mantissa.
      if (exp == 0) {
        exp = 1;
      } else {
        mant |= 1u << 23;
      }
      // Subtracts the bias and also the 23 fraction bits, since the mantissa is printed as an
      // integer.
      exp -= 127 + 23;
    } else {
      std::uint64_t b;
      std::memcpy(&b, &v, 8);
      exp = static_cast<int>((b >> 52) & 0x7FF);
      mant = b & ((1ull << 52) - 1);
      if (exp == 0) {
        exp = 1;
      } else {
        mant |= 1ull << 52;
      }
      exp -= 1023 + 52;
    }
    out += std::to_string(mant);
    out.push_back('p');
    if (exp >= 0) out.push_back('+');
    out += std::to_string(exp);
    return;
  }
  // %x: -0x1.23abcp+20 style with Go's rounding of the mantissa to `prec` hex digits.
  double m = v;
  int exp = 0;
  std::uint64_t mant = 0;
  if (m != 0) {
    int e2;
    double frac = std::frexp(m, &e2);  // m = frac * 2^e2, frac in [0.5, 1)
    // Puts the leading 1 at bit 60. A double carries 53 significant bits, so the scaling is exact.
    // As the mantissa is read as 1.xxx instead of 0.1xxx, exp is one less than e2.
    mant = static_cast<std::uint64_t>(std::ldexp(frac, 61));  // 61 bits: 1 + 60 fraction bits
    exp = e2 - 1;
  }
  int shift = 60;  // fraction bits below the leading 1
  // Keeps 4 * prec fraction bits and rounds on the dropped ones. At 15 digits or more nothing
  // needs dropping, and the other branch with zero padding handles it.
  if (prec >= 0 && prec < 15) {
    int drop = shift - 4 * prec;
    std::uint64_t extra = mant & ((1ull << drop) - 1);
    mant >>= drop;
    std::uint64_t half = 1ull << (drop - 1);
    // Ties go to the even mantissa, and mant & 1 is tested after the shift so that it sees the
    // last kept bit.
    if (extra > half || (extra == half && (mant & 1))) ++mant;
    shift = 4 * prec;
    // Rounding up can carry past the leading 1. With prec 1, 0x1.f8 is a tie on an odd digit, so
    // mant goes from 0x1f to 0x20 and is renormalised to 0x10 with exp one higher: 0x1.0p+01.
    if (mant >> (shift + 1)) {
      mant >>= 1;
      ++exp;
    }
  } else {
    mant >>= 60 - 52;
    shift = 52;
    // A float has 23 fraction bits; keeping 24 makes exactly six hex digits.
    if (bits == 32) {
      mant >>= 52 - 24;
      shift = 24;
    }
  }
  const char* digits = fmt == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  out.push_back('0');
  out.push_back(fmt == 'X' ? 'X' : 'x');
  out.push_back(static_cast<char>('0' + ((mant >> shift) & 1)));
  std::uint64_t frac = mant & ((shift == 64 ? 0 : (1ull << shift)) - 1);
  // Emit the fraction in whole hex digits.
  int pad = (4 - shift % 4) % 4;
  frac <<= pad;
  int ndig = (shift + pad) / 4;
  std::string fd;
  for (int i = ndig - 1; i >= 0; --i) fd.push_back(digits[(frac >> (4 * i)) & 0xF]);
  // Without a precision trailing zeros are dropped, so 1.0 prints as 0x1p+00. With one, zeros are
  // added until prec digits stand after the point.
  if (prec < 0) {
    while (!fd.empty() && fd.back() == '0') fd.pop_back();
  } else {
    while (static_cast<int>(fd.size()) < prec) fd.push_back('0');
  }
  if (!fd.empty()) {
    out.push_back('.');
    out += fd;
  }
  out.push_back(fmt == 'X' ? 'P' : 'p');
  if (exp >= 0) {
    out.push_back('+');
  } else {
    out.push_back('-');
    exp = -exp;
  }
  if (exp < 10) out.push_back('0');
  out += std::to_string(exp);
}

// Options of a single verb. Presence is stored apart from the number because an explicit precision
// of 0 differs from none.
struct Flags {
  bool wid_present = false;
  bool prec_present = false;
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  // For %+v and %#v, DoPrintf moves plus and sharp into these two fields. Otherwise the numbers
  // nested in a value would pick up a sign or a base prefix as well.
  bool plus_v = false;
  bool sharp_v = false;
  int wid = 0;
  int prec = 0;
};

// Holds the state of one formatting call. arg_ and value_ record what is being printed so that
// BadVerb can name the operand; PrintArg sets the first and clears the second, and PrintValue does
// the reverse.
class Printer {
 public:
  explicit Printer(std::string& buf) : buf_(buf) {}

  void PrintArg(const Value& arg, char32_t verb);
  void DoPrintf(std::string_view format, std::span<const Value> args);
  // Assign a fresh Flags before each operand passed to PrintArg; PrintArg does not reset it.
  Flags f;

 private:
  // Fills with zeros when f.zero is set, so a formatter that needs blanks must clear the flag
  // around the call and restore it afterwards.
  void WritePadding(int n) {
    if (n <= 0) return;
    buf_.append(static_cast<std::size_t>(n), f.zero ? '0' : ' ');
  }
  void Pad(std::string_view s) {
    if (!f.wid_present || f.wid == 0) {
      buf_ += s;
      return;
    }
    // Width counts runes, not bytes: a two-byte letter at width 5 still gets four fill characters.
    // Text wider than the field gives a negative number, which WritePadding ignores.
    int width = f.wid - static_cast<int>(unicode::RuneCount(s));
    if (!f.minus) {
      WritePadding(width);
      buf_ += s;
    } else {
      buf_ += s;
      WritePadding(width);
    }
  }
  // Limits s to f.prec runes and returns a view into it, so the result lives no longer than the
  // argument. The cut falls between runes and cannot split a UTF-8 sequence.
  std::string_view Truncate(std::string_view s) {
    if (f.prec_present) {
      int n = f.prec;
      for (std::size_t i = 0; i < s.size();) {
        --n;
        if (n < 0) return s.substr(0, i);
        i += unicode::DecodeRune(s.substr(i)).size;
      }
    }
    return s;
  }

  void BadVerb(char32_t verb);
  void FmtBool(bool v, char32_t verb);
  void FmtInteger(std::uint64_t v, bool is_signed, char32_t verb);
  void FmtIntegerBase(std::uint64_t u, int base, bool is_signed, char32_t verb, std::string_view digits);
  void FmtUnicode(std::uint64_t u);
  void FmtFloat(double v, int bits, char32_t verb);
  void FmtFloatInner(double v, int bits, char verb, int prec);
  void FmtComplex(double re, double im, char32_t verb);
  void FmtString(std::string_view s, char32_t verb);
  void FmtQ(std::string_view s);
  void FmtSbx(std::string_view s, std::string_view digits);
  void FmtPointer(const Value& v, char32_t verb);
  void Fmt0x64(std::uint64_t v, bool leading0x);
  void PrintValue(const Value& v, char32_t verb, int depth);
  bool HandleMethods(const Value& v, char32_t verb);

  // A reference: the string must outlive the Printer.
  std::string& buf_;
  const Value* arg_ = nullptr;    // top-level argument being printed, when set
  const Value* value_ = nullptr;  // nested value being printed, when set
  bool erroring_ = false;         // printing the operand of an error form
};

// The String method of `type` when it makes a Stringer; a pointer has the
// methods of its target.
const Method* StringMethod(const Type* type) {
  // Looks through one pointer level, matching HandleMethods, which calls the method on the target.
  if (type->kind == Kind::Pointer) type = type->elem;
  const Method* method = type->FindMethod("String");
  if (method == nullptr || !method->type->params.empty() || method->type->results.size() != 1 ||
      method->type->results[0] != BasicType(Kind::String)) {
    return nullptr;
  }
  return method;
}

// Go's handleMethods: for a verb that takes a string, a Stringer prints
// what its String method returns. Neither %#v nor the operand of an error
// form asks for it.
bool Printer::HandleMethods(const Value& v, char32_t verb) {
  if (erroring_ || f.sharp_v) return false;
  // Other verbs skip the String method, so %d on an integer type that has one still prints the
  // number.
  if (verb != 'v' && verb != 's' && verb != 'x' && verb != 'X' && verb != 'q') return false;
  const Method* method = StringMethod(v.type());
  if (method == nullptr) return false;
  // Must precede the call below, which dereferences the pointer.
  if (v.kind() == Kind::Pointer && v.IsNil()) {
    // Go's String on a nil pointer panics, and fmt prints the panic so.
    buf_ += "<nil>";
    return true;
  }
  auto text = method->fn(v.kind() == Kind::Pointer ? v.Elem() : v, {});
  // A failing String method is reported inside the output, and the operand counts as handled.
  if (!text) {
    buf_ += "%!";
    unicode::AppendRune(buf_, verb);
    buf_ += "(PANIC=String method: " + text.error().message + ")";
    return true;
  }
  // The returned text is formatted under the original verb, so %q quotes it, %x hex-encodes it,
  // and width and precision apply.
  FmtString(text->AsString(), verb);
  return true;
}

void Printer::BadVerb(char32_t verb) {
  // While this is set HandleMethods declines, so the error shows the raw value instead of the
  // result of its String method. The operand is printed with 'v', which every formatter here
  // accepts, so BadVerb does not call itself again.
  erroring_ = true;
  buf_ += "%!";
  unicode::AppendRune(buf_, verb);
  buf_.push_back('(');
  const Value* v = arg_ ? arg_ : value_;
  if (v && !IsNilArg(*v)) {
    buf_ += v->type()->name;
    buf_.push_back('=');
    // The nested call overwrites arg_ and value_, so the value is taken out before it starts.
    Value copy = *v;
    if (arg_) {
      PrintArg(copy, 'v');
    } else {
      PrintValue(copy, 'v', 0);
    }
  } else {
    buf_ += "<nil>";
  }
  buf_.push_back(')');
  erroring_ = false;
}

void Printer::FmtBool(bool v, char32_t verb) {
  if (verb == 't' || verb == 'v') {
    Pad(v ? "true" : "false");
  } else {
    BadVerb(verb);
  }
}

// Prints v in hex with the prefix decided by leading0x instead of the user's # flag, which is put
// back afterwards.
void Printer::Fmt0x64(std::uint64_t v, bool leading0x) {
  bool sharp = f.sharp;
  f.sharp = leading0x;
  FmtIntegerBase(v, 16, false, 'v', kLowerDigits);
  f.sharp = sharp;
}

// v carries the raw 64 bits; is_signed tells FmtIntegerBase whether to read them as two's
// complement.
void Printer::FmtInteger(std::uint64_t v, bool is_signed, char32_t verb) {
  switch (verb) {
    case 'v':
      // %#v shows unsigned integers in hex with a 0x prefix, while signed ones stay decimal.
      if (f.sharp_v && !is_signed) {
        Fmt0x64(v, true);
      } else {
        FmtIntegerBase(v, 10, is_signed, verb, kLowerDigits);
      }
      break;
    case 'd': FmtIntegerBase(v, 10, is_signed, verb, kLowerDigits); break;
    case 'b': FmtIntegerBase(v, 2, is_signed, verb, kLowerDigits); break;
    case 'o':
    case 'O': FmtIntegerBase(v, 8, is_signed, verb, kLowerDigits); break;
    case 'x': FmtIntegerBase(v, 16, is_signed, verb, kLowerDigits); break;
    case 'X': FmtIntegerBase(v, 16, is_signed, verb, kUpperDigits); break;
    case 'c': {
      std::string s;
      // A negative integer arrives here as a huge unsigned number, so this one comparison also
      // turns it into the replacement rune.
      unicode::AppendRune(s, v > unicode::kMaxRune ? unicode::kRuneError : static_cast<char32_t>(v));
      Pad(s);
      break;
    }
    case 'q': {
      char32_t r = v > unicode::kMaxRune ? unicode::kRuneError : static_cast<char32_t>(v);
      if (!unicode::ValidRune(r)) r = unicode::kRuneError;
      std::string s = "'";
      AppendEscapedRune(s, r, '\'', f.plus);
      s.push_back('\'');
      Pad(s);
      break;
    }
    case 'U': FmtUnicode(v); break;
    default: BadVerb(verb); break;
  }
}

// Builds the number backwards in tmp: digits, leading zeros, base prefix, then sign. Prefixes are
// therefore spelled in reverse, "b0" for 0b.
void Printer::FmtIntegerBase(std::uint64_t u, int base, bool is_signed, char32_t verb, std::string_view digits) {
  bool negative = is_signed && static_cast<std::int64_t>(u) < 0;
  // Unsigned negation gives the magnitude even for the smallest int64, which has no positive int64
  // counterpart.
  if (negative) u = -u;
  int prec = 0;
  if (f.prec_present) {
    prec = f.prec;
    // An explicit precision of 0 prints the value 0 as nothing, leaving just the field width in
    // blanks.
    if (prec == 0 && u == 0) {
      bool old_zero = f.zero;
      f.zero = false;
      WritePadding(f.wid);
      f.zero = old_zero;
      return;
    }
  } else if (f.zero && f.wid_present) {
    // Zero padding is turned into a minimum digit count so that the zeros land after the sign. For
    // %05d and -42, prec becomes 4 and the result is -0042. An explicit precision takes the other
    // branch and disables zero padding.
    prec = f.wid;
    if (negative || f.plus || f.space) --prec;
  }
  std::string tmp;
  // 64 binary digits, two prefixes and a sign fit in 70 characters.
  tmp.reserve(70 + static_cast<std::size_t>(std::max(prec, 0)));
  // Digits are produced right to left, then reversed.
  do {
    tmp.push_back(digits[u % static_cast<unsigned>(base)]);
    u /= static_cast<unsigned>(base);
  } while (u != 0);
  while (static_cast<int>(tmp.size()) < prec) tmp.push_back('0');
  if (f.sharp) {
    switch (base) {
      case 2: tmp += "b0"; break;
      case 8:
        // tmp.back() is the most significant digit; an octal number that already starts with 0
        // gets no second one.
        if (tmp.back() != '0') tmp.push_back('0');
        break;
      case 16:
        tmp.push_back(digits[16]);
        tmp.push_back('0');
        break;
      default: break;
    }
  }
  if (verb == 'O') tmp += "o0";
  if (negative) {
    tmp.push_back('-');
  } else if (f.plus) {
    tmp.push_back('+');
  } else if (f.space) {
    tmp.push_back(' ');
  }
  std::string s(tmp.rbegin(), tmp.rend());
  // Any zeros wanted are already among the digits, so the rest of the field must be blanks.
  bool old_zero = f.zero;
  f.zero = false;
  Pad(s);
  f.zero = old_zero;
}

// Writes at least four hex digits, or more if the precision asks for them. 0x41 yields two digits
// and leaves prec at 2, so two zeros are added: U+0041.
void Printer::FmtUnicode(std::uint64_t u) {
  int prec = 4;
  if (f.prec_present && f.prec > 4) prec = f.prec;
  std::string hex;
  std::uint64_t x = u;
  do {
    hex.push_back(kUpperDigits[x & 0xF]);
    x >>= 4;
    --prec;
  } while (x != 0);
  for (; prec > 0; --prec) hex.push_back('0');
  std::string s = "U+";
  s.append(hex.rbegin(), hex.rend());
  if (f.sharp && u <= unicode::kMaxRune && unicode::IsPrint(static_cast<char32_t>(u))) {
    s += " '";
    unicode::AppendRune(s, static_cast<char32_t>(u));
    s += "'";
  }
  bool old_zero = f.zero;
  f.zero = false;
  Pad(s);
  f.zero = old_zero;
}

// Chooses the default precision: -1 asks for the shortest text that reads back as the same value,
// and the e and f forms use 6 digits after the point.
void Printer::FmtFloat(double v, int bits, char32_t verb) {
  switch (verb) {
    case 'v': FmtFloatInner(v, bits, 'g', -1); break;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X': FmtFloatInner(v, bits, static_cast<char>(verb), -1); break;
    case 'f':
    case 'e':
    case 'E': FmtFloatInner(v, bits, static_cast<char>(verb), 6); break;
    case 'F': FmtFloatInner(v, bits, 'f', 6); break;
    default: BadVerb(verb); break;
  }
}

// num keeps its sign at index 0 until the end, so the later steps can test or remove it without
// looking at the digits.
void Printer::FmtFloatInner(double v, int bits, char verb, int prec) {
  if (f.prec_present) prec = f.prec;
  if (bits == 32) v = static_cast<float>(v);
  std::string num = "+";
  if (std::isnan(v)) {
    num += "NaN";
  } else if (std::isinf(v)) {
    num = v < 0 ? "-Inf" : "+Inf";
  } else {
    // signbit also catches negative zero, which a comparison with 0 would miss.
    if (std::signbit(v)) num[0] = '-';
    if (verb == 'b' || verb == 'x' || verb == 'X') {
      AppendFloatOther(num, std::fabs(v), verb, prec, bits);
    } else {
      AppendFloatAbs(num, std::fabs(v), verb, prec, bits);
    }
  }
  if (f.space && num[0] == '+' && !f.plus) num[0] = ' ';
  // Infinity and NaN are padded with blanks even under the 0 flag. NaN loses its sign unless + or
  // a space was asked for; infinity keeps it.
  if (num[1] == 'I' || num[1] == 'N') {
    bool old_zero = f.zero;
    f.zero = false;
    if (num[1] == 'N' && !f.space && !f.plus) num.erase(0, 1);
    Pad(num);
    f.zero = old_zero;
    return;
  }
  // The # flag forces a decimal point and, for %g, keeps trailing zeros. digits counts the
  // significant digits still owed: 1.5 starts at 6, uses two, and gets four zeros, giving 1.50000.
  if (f.sharp && verb != 'b') {
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
      digits = prec;
      if (digits == -1) digits = 6;
    }
    std::string tail;
    bool has_point = false;
    bool saw_nonzero = false;
    for (std::size_t i = 1; i < num.size(); ++i) {
      char c = num[i];
      if (c == '.') {
        has_point = true;
      } else if (c == 'p' || c == 'P') {
        // The exponent is set aside so that the point and the zeros go in front of it.
        tail = num.substr(i);
        num.resize(i);
        break;
      } else if ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X') {
        tail = num.substr(i);
        num.resize(i);
        break;
      } else {
        if (c != '0') saw_nonzero = true;
        if (saw_nonzero) --digits;
      }
    }
    if (!has_point) {
      // A lone 0 was not counted by the loop, which starts at the first nonzero digit. Counting it
      // here makes %#g of zero print 0.00000, six digits in all.
      if (num.size() == 2 && num[1] == '0') --digits;
      num.push_back('.');
    }
    for (; digits > 0; --digits) num.push_back('0');
    num += tail;
  }
  if (f.plus || num[0] != '+') {
    // Zeros go between the sign and the digits. For %+08.2f and 3.14159, num is "+3.14", so three
    // zeros follow the plus: +0003.14.
    if (f.zero && f.wid_present && f.wid > static_cast<int>(num.size())) {
      buf_.push_back(num[0]);
      WritePadding(f.wid - static_cast<int>(num.size()));
      buf_.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  Pad(std::string_view(num).substr(1));
}

void Printer::FmtComplex(double re, double im, char32_t verb) {
  switch (verb) {
    case 'v':
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
    case 'f':
    case 'F':
    case 'e':
    case 'E': {
      bool old_plus = f.plus;
      buf_.push_back('(');
      FmtFloat(re, 64, verb);
      // A forced sign on the imaginary part joins the two halves, as in (1+2i). Width and
      // precision apply to each half separately.
      f.plus = true;
      FmtFloat(im, 64, verb);
      buf_ += "i)";
      f.plus = old_plus;
      break;
    }
    default: BadVerb(verb); break;
  }
}

void Printer::FmtQ(std::string_view s) {
  // Cutting before quoting makes the precision count runes of the source text, not of the escaped
  // result.
  s = Truncate(s);
  if (f.sharp && CanBackquote(s)) {
    std::string q = "`";
    q += s;
    q += "`";
    Pad(q);
    return;
  }
  std::string q;
  AppendQuoted(q, s, '"', f.plus);
  Pad(q);
}

// Writes the hex bytes straight to buf_, so the total width must be worked out first for the
// padding. Here precision limits bytes, not runes.
void Printer::FmtSbx(std::string_view s, std::string_view digits) {
  int length = static_cast<int>(s.size());
  if (f.prec_present && f.prec < length) length = f.prec;
  int width = 2 * length;
  if (width > 0) {
    // With a space between bytes, three bytes take 6 + 2 = 8 columns. Adding # gives each byte its
    // own prefix, so the same three take 12 + 2 = 14.
    if (f.space) {
      if (f.sharp) width *= 2;
      width += length - 1;
    } else if (f.sharp) {
      width += 2;
    }
  } else {
    // Empty input prints no prefix, just the padding.
    if (f.wid_present) WritePadding(f.wid);
    return;
  }
  if (f.wid_present && f.wid > width && !f.minus) WritePadding(f.wid - width);
  if (f.sharp) {
    buf_.push_back('0');
    buf_.push_back(digits[16]);
  }
  for (int i = 0; i < length; ++i) {
    if (f.space && i > 0) {
      buf_.push_back(' ');
      if (f.sharp) {
        buf_.push_back('0');
        buf_.push_back(digits[16]);
      }
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    buf_.push_back(digits[c >> 4]);
    buf_.push_back(digits[c & 0xF]);
  }
  if (f.wid_present && f.wid > width && f.minus) WritePadding(f.wid - width);
}

void Printer::FmtString(std::string_view s, char32_t verb) {
  switch (verb) {
    case 'v':
      if (f.sharp_v) {
        FmtQ(s);
      } else {
        Pad(Truncate(s));
      }
      break;
    case 's': Pad(Truncate(s)); break;
    case 'x': FmtSbx(s, kLowerDigits); break;
    case 'X': FmtSbx(s, kUpperDigits); break;
    case 'q': FmtQ(s); break;
    default: BadVerb(verb); break;
  }
}

void Printer::FmtPointer(const Value& v, char32_t verb) {
  std::uint64_t u = 0;
  if (!v.IsNil()) {
    // Go prints a machine address here; ours is the address of the shared data.
    u = reinterpret_cast<std::uintptr_t>(&v.Elem());
  }
  switch (verb) {
    case 'v':
      if (f.sharp_v) {
        buf_.push_back('(');
        buf_ += v.type()->name;
        buf_ += ")(";
        if (u == 0) {
          buf_ += "nil";
        } else {
          Fmt0x64(u, true);
        }
        buf_.push_back(')');
      } else if (u == 0) {
        Pad("<nil>");
      } else {
        // The prefix is on by default for pointers and # removes it, the reverse of its effect on
        // integers.
        Fmt0x64(u, !f.sharp);
      }
      break;
    case 'p': Fmt0x64(u, !f.sharp); break;
    case 'b':
    case 'o':
    case 'd':
    case 'x':
    case 'X': FmtInteger(u, false, verb); break;
    default: BadVerb(verb); break;
  }
}

// Prints v by kind and recurses into composites. depth is 0 for a top-level operand and grows with
// nesting; it decides how pointers and invalid values are shown.
void Printer::PrintValue(const Value& v, char32_t verb, int depth) {
  // A top-level operand had its methods asked in PrintArg.
  if (depth > 0 && v.IsValid() && HandleMethods(v, verb)) return;
  // From here BadVerb describes this value, so %d on a slice of strings reports each element
  // rather than the whole slice.
  arg_ = nullptr;
  value_ = &v;
  if (!v.IsValid()) {
    if (depth == 0) {
      buf_ += "<invalid reflect.Value>";
    } else if (verb == 'v') {
      buf_ += "<nil>";
    } else {
      BadVerb(verb);
    }
    return;
  }
  Kind k = v.kind();
  if (k == Kind::Bool) {
    FmtBool(v.AsBool(), verb);
  } else if (IsSigned(k)) {
    FmtInteger(static_cast<std::uint64_t>(v.AsInt()), true, verb);
  } else if (IsUnsigned(k)) {
    FmtInteger(v.AsUint(), false, verb);
  } else if (k == Kind::Float32) {
    FmtFloat(v.AsFloat(), 32, verb);
  } else if (k == Kind::Float64) {
    FmtFloat(v.AsFloat(), 64, verb);
  } else if (k == Kind::Complex128) {
    FmtComplex(v.Real(), v.Imag(), verb);
  } else if (k == Kind::String) {
    FmtString(v.AsString(), verb);
  } else if (k == Kind::Map) {
    if (f.sharp_v) {
      buf_ += v.type()->name;
      if (v.IsNil()) {
        buf_ += "(nil)";
        // Leaves early because the closing bracket below belongs to the non-nil form.
        return;
      }
      buf_.push_back('{');
    } else {
      buf_ += "map[";
    }
    auto entries = v.MapEntries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) buf_ += f.sharp_v ? ", " : " ";
      PrintValue(entries[i].first, verb, depth + 1);
      buf_.push_back(':');
      PrintValue(entries[i].second, verb, depth + 1);
    }
    buf_.push_back(f.sharp_v ? '}' : ']');
  } else if (k == Kind::Struct) {
    if (f.sharp_v) buf_ += v.type()->name;
    buf_.push_back('{');
    // Names and values are matched by position: names[i] labels v.Field(i).
    const auto& names = v.type()->fields;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) buf_ += f.sharp_v ? ", " : " ";
      if (f.plus_v || f.sharp_v) {
        buf_ += names[i];
        buf_.push_back(':');
      }
      PrintValue(v.Field(i), verb, depth + 1);
    }
    buf_.push_back('}');
  } else if (k == Kind::Interface) {
    if (f.sharp_v) {
      buf_ += v.type()->name;
      buf_ += "(nil)";
    } else {
      buf_ += "<nil>";
    }
  } else if (k == Kind::Slice) {
    // A byte slice under a string verb is printed as one string; %d and %v still list it element
    // by element.
    if ((verb == 's' || verb == 'q' || verb == 'x' || verb == 'X') && v.type()->elem->kind == Kind::Uint8) {
      std::string bytes;
      for (std::size_t i = 0; i < v.Len(); ++i) bytes.push_back(static_cast<char>(v.Index(i).AsUint()));
      FmtString(bytes, verb);
      return;
    }
    if (f.sharp_v) {
      buf_ += v.type()->name;
      if (v.IsNil()) {
        buf_ += "(nil)";
        return;
      }
      buf_.push_back('{');
      for (std::size_t i = 0; i < v.Len(); ++i) {
        if (i > 0) buf_ += ", ";
        PrintValue(v.Index(i), verb, depth + 1);
      }
      buf_.push_back('}');
    } else {
      buf_.push_back('[');
      for (std::size_t i = 0; i < v.Len(); ++i) {
        if (i > 0) buf_.push_back(' ');
        PrintValue(v.Index(i), verb, depth + 1);
      }
      buf_.push_back(']');
    }
  } else if (k == Kind::Pointer) {
    // A pointer to a composite is followed just at the top level and shown as &{...}. Deeper
    // pointers print as addresses, so data that reaches itself through a pointer still ends.
    if (depth == 0 && !v.IsNil()) {
      Kind ek = v.Elem().kind();
      if (ek == Kind::Slice || ek == Kind::Struct || ek == Kind::Map) {
        buf_.push_back('&');
        PrintValue(v.Elem(), verb, depth + 1);
        return;
      }
    }
    FmtPointer(v, verb);
  } else if (k == Kind::Func) {
    FmtPointer(v, verb);
  }
}

// Entry point for one operand. Nil comes first because the steps below read its type and kind; %T
// and %p come before the method lookup, so a String method cannot hide the type or the address.
void Printer::PrintArg(const Value& arg, char32_t verb) {
  arg_ = &arg;
  value_ = nullptr;
  if (IsNilArg(arg)) {
    if (verb == 'T' || verb == 'v') {
      Pad("<nil>");
    } else {
      BadVerb(verb);
    }
    return;
  }
  if (verb == 'T') {
    Pad(Truncate(arg.type()->name));
    return;
  }
  if (verb == 'p') {
    Kind k = arg.kind();
    // These are the kinds %p takes; the others get the bad-verb form.
    if (k == Kind::Pointer || k == Kind::Map || k == Kind::Slice || k == Kind::Func) {
      FmtPointer(arg, 'p');
    } else {
      BadVerb('p');
    }
    return;
  }
  if (HandleMethods(arg, verb)) return;
  Kind k = arg.kind();
  if (k == Kind::Bool) {
    FmtBool(arg.AsBool(), verb);
  } else if (IsSigned(k)) {
    FmtInteger(static_cast<std::uint64_t>(arg.AsInt()), true, verb);
  } else if (IsUnsigned(k)) {
    FmtInteger(arg.AsUint(), false, verb);
  } else if (k == Kind::Float32) {
    FmtFloat(arg.AsFloat(), 32, verb);
  } else if (k == Kind::Float64) {
    FmtFloat(arg.AsFloat(), 64, verb);
  } else if (k == Kind::Complex128) {
    FmtComplex(arg.Real(), arg.Imag(), verb);
  } else if (k == Kind::String) {
    FmtString(arg.AsString(), verb);
  } else {
    PrintValue(arg, verb, 0);
  }
}

// Parse a decimal number in `s[start, end)` as Go's fmt does.
struct Num {
  int num = 0;
  bool isnum = false;
  // Index at which the caller resumes scanning.
  std::size_t newi = 0;
};

// With no digits, isnum stays false and newi stays at start, so the caller can treat the number as
// absent.
Num ParseNum(std::string_view s, std::size_t start, std::size_t end) {
  Num n;
  if (start >= end) {
    n.newi = end;
    return n;
  }
  for (n.newi = start; n.newi < end && s[n.newi] >= '0' && s[n.newi] <= '9'; ++n.newi) {
    // Tested before each further digit, so num stays at or below 9999999 and cannot overflow an
    // int. A longer number returns end as its position, which makes DoPrintf skip the rest of the
    // format and report NOVERB.
    if (TooLarge(n.num)) return Num{0, false, end};
    n.num = n.num * 10 + (s[n.newi] - '0');
    n.isnum = true;
  }
  return n;
}

// Result of looking for an explicit [n]: the argument to use, counted from 0, and the position
// after the brackets.
struct ArgIndex {
  int arg_num;
  std::size_t newi;
  bool found;
};

struct IntArg {
  int num = 0;
  bool is_int = false;
  int new_arg_num = 0;
};

// Reads the argument that a * takes as width or precision. is_int is false if it is absent, nil,
// not an integer or out of range.
IntArg IntFromArg(std::span<const Value> a, int arg_num) {
  IntArg r;
  r.new_arg_num = arg_num;
  if (arg_num < static_cast<int>(a.size())) {
    const Value& v = a[arg_num];
    if (!IsNilArg(v)) {
      if (IsSigned(v.kind())) {
        std::int64_t n = v.AsInt();
        r.num = static_cast<int>(n);
        // The round trip detects values that do not fit an int: 5000000000 would come back as
        // 705032704.
        r.is_int = static_cast<std::int64_t>(r.num) == n;
        if (!r.is_int) r.num = 0;
      } else if (IsUnsigned(v.kind())) {
        std::uint64_t n = v.AsUint();
        if (static_cast<std::int64_t>(n) >= 0 && static_cast<std::uint64_t>(static_cast<int>(n)) == n) {
          r.num = static_cast<int>(n);
          r.is_int = true;
        }
      }
    }
    // An unusable argument is consumed too, so the verb goes on to the next one.
    r.new_arg_num = arg_num + 1;
    if (TooLarge(r.num)) {
      r.num = 0;
      r.is_int = false;
    }
  }
  return r;
}

void Printer::DoPrintf(std::string_view format, std::span<const Value> a) {
  std::size_t end = format.size();
  int arg_num = 0;
  int num_args = static_cast<int>(a.size());
  // True while an [n] has been read but not yet used by a * or the verb.
  bool after_index = false;
  // Once set it stays set for the whole format and turns off the check for extra arguments.
  bool reordered = false;
  bool good_arg_num = true;

  // Reads an optional [n] at i. "[3]" gives index 2 and skips three characters. A malformed or
  // out-of-range index keeps the current argument and clears good_arg_num, which later prints
  // BADINDEX.
  auto arg_number = [&](int current, std::size_t i) -> ArgIndex {
    if (format.size() <= i || format[i] != '[') return {current, i, false};
    reordered = true;
    // Parse "[n]".
    std::string_view rest = format.substr(i);
    int index = 0;
    // Without a closing bracket just the '[' is skipped, and scanning goes on right after it.
    std::size_t wid = 1;
    bool ok = false;
    if (rest.size() >= 3) {
      for (std::size_t j = 1; j < rest.size(); ++j) {
        if (rest[j] == ']') {
          Num n = ParseNum(rest, 1, j);
          if (!n.isnum || n.newi != j) {
            index = 0;
            wid = j + 1;
            ok = false;
          } else {
            index = n.num - 1;
            wid = j + 1;
            ok = true;
          }
          break;
        }
      }
    }
    if (ok && 0 <= index && index < num_args) return {index, i + wid, true};
    good_arg_num = false;
    return {current, i + wid, ok};
  };

  for (std::size_t i = 0; i < end;) {
    good_arg_num = true;
    std::size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    if (i > lasti) buf_.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;
    f = Flags{};
    bool simple_done = false;
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '#') {
        f.sharp = true;
      } else if (c == '0') {
        // Minus beats zero in either order: this line ignores 0 after -, and the - branch clears
        // an earlier 0.
        f.zero = !f.minus;
      } else if (c == '+') {
        f.plus = true;
      } else if (c == '-') {
        f.minus = true;
        f.zero = false;
      } else if (c == ' ') {
        f.space = true;
      } else {
        // Shortcut for a lowercase verb right after the flags, with no index, width or precision.
        // With no argument left it is not taken, and the general path reports MISSING.
        if ('a' <= c && c <= 'z' && arg_num < num_args) {
          if (c == 'v') {
            f.sharp_v = f.sharp;
            f.sharp = false;
            f.plus_v = f.plus;
            f.plus = false;
          }
          PrintArg(a[arg_num], static_cast<char32_t>(c));
          ++arg_num;
          ++i;
          simple_done = true;
        }
        break;
      }
    }
    if (simple_done) continue;

    ArgIndex ai = arg_number(arg_num, i);
    arg_num = ai.arg_num;
    i = ai.newi;
    after_index = ai.found;

    if (i < end && format[i] == '*') {
      ++i;
      IntArg w = IntFromArg(a, arg_num);
      f.wid = w.num;
      f.wid_present = w.is_int;
      arg_num = w.new_arg_num;
      if (!f.wid_present) buf_ += "%!(BADWIDTH)";
      // A negative width means left-justify: -5 becomes width 5 with minus set. IntFromArg bounds
      // the number, so negating it cannot overflow.
      if (f.wid < 0) {
        f.wid = -f.wid;
        f.minus = true;
        f.zero = false;
      }
      // The index was used up by the *, so the verb may have its own, as in %[1]*[2]d.
      after_index = false;
    } else {
      Num n = ParseNum(format, i, end);
      f.wid = n.num;
      f.wid_present = n.isnum;
      i = n.newi;
      // An index must stand directly before a * or the verb, so %[2]5d is a bad index.
      if (after_index && f.wid_present) good_arg_num = false;
    }

    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num = false;
      ai = arg_number(arg_num, i);
      arg_num = ai.arg_num;
      i = ai.newi;
      after_index = ai.found;
      if (i < end && format[i] == '*') {
        ++i;
        IntArg p = IntFromArg(a, arg_num);
        f.prec = p.num;
        f.prec_present = p.is_int;
        arg_num = p.new_arg_num;
        // A negative precision is dropped and then reported as BADPREC, unlike a negative width.
        if (f.prec < 0) {
          f.prec = 0;
          f.prec_present = false;
        }
        if (!f.prec_present) buf_ += "%!(BADPREC)";
        after_index = false;
      } else {
        Num n = ParseNum(format, i, end);
        f.prec = n.num;
        f.prec_present = n.isnum;
        i = n.newi;
        // A point without digits means precision 0, so %.f rounds to a whole number.
        if (!f.prec_present) {
          f.prec = 0;
          f.prec_present = true;
        }
      }
    }

    if (!after_index) {
      ai = arg_number(arg_num, i);
      arg_num = ai.arg_num;
      i = ai.newi;
      after_index = ai.found;
    }

    if (i >= end) {
      buf_ += "%!(NOVERB)";
      break;
    }

    char32_t verb = static_cast<unsigned char>(format[i]);
    std::size_t size = 1;
    // Decodes a multi-byte verb whole, so error texts show the full character and scanning resumes
    // after it.
    if (verb >= 0x80) {
      auto d = unicode::DecodeRune(format.substr(i));
      verb = d.rune;
      size = d.size;
    }
    i += size;

    // Tested before the argument checks: %% consumes nothing and works when no arguments are left.
    if (verb == '%') {
      buf_.push_back('%');
    } else if (!good_arg_num) {
      buf_ += "%!";
      unicode::AppendRune(buf_, verb);
      buf_ += "(BADINDEX)";
    } else if (arg_num >= num_args) {
      buf_ += "%!";
      unicode::AppendRune(buf_, verb);
      buf_ += "(MISSING)";
    } else {
      if (verb == 'v') {
        f.sharp_v = f.sharp;
        f.sharp = false;
        f.plus_v = f.plus;
        f.plus = false;
      }
      PrintArg(a[arg_num], verb);
      ++arg_num;
    }
  }

  // After explicit indexes arg_num no longer shows which arguments were used, so leftovers are
  // reported just for plain sequential formats.
  if (!reordered && arg_num < num_args) {
    // Drops the last verb's width and flags, which would otherwise shape the leftover values.
    f = Flags{};
    buf_ += "%!(EXTRA ";
    for (int i = arg_num; i < num_args; ++i) {
      if (i > arg_num) buf_ += ", ";
      if (IsNilArg(a[i])) {
        buf_ += "<nil>";
      } else {
        buf_ += a[i].type()->name;
        buf_.push_back('=');
        PrintArg(a[i], 'v');
      }
    }
    buf_.push_back(')');
  }
}

}  // namespace

// Puts a space between two operands when neither is a string: "a", 1, 2, "b" gives a1 2b.
void AppendSprint(std::string& out, std::span<const Value> args) {
  Printer p(out);
  bool prev_string = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool is_string = !IsNilArg(args[i]) && args[i].kind() == Kind::String;
    if (i > 0 && !is_string && !prev_string) out.push_back(' ');
    p.f = Flags{};
    p.PrintArg(args[i], 'v');
    prev_string = is_string;
  }
}

// Unlike AppendSprint, separates all operands with a space, strings included, and ends with a
// newline.
void AppendSprintln(std::string& out, std::span<const Value> args) {
  Printer p(out);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.push_back(' ');
    p.f = Flags{};
    p.PrintArg(args[i], 'v');
  }
  out.push_back('\n');
}

void AppendSprintf(std::string& out, std::string_view format, std::span<const Value> args) {
  Printer p(out);
  p.DoPrintf(format, args);
}

void AppendFormatFloat(std::string& out, double v, char fmt, int prec, int bits) {
  // Rounds to float first, so a fixed precision works on the value a float can hold.
  if (bits == 32) v = static_cast<float>(v);
  // The sign is written here because AppendFloatAbs expects a non-negative value; signbit keeps
  // the minus of negative zero.
  if (std::signbit(v)) out.push_back('-');
  AppendFloatAbs(out, std::fabs(v), fmt, prec, bits);
}

// Printable runes beyond ASCII are kept as they are, since ascii_only is false.
std::string Quote(std::string_view s) {
  std::string out;
  AppendQuoted(out, s, '"', false);
  return out;
}

}  // namespace stowbay::gotemplate
