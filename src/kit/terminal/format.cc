#include "kit/terminal/format.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "base/strings.h"

namespace stowbay::kit::terminal {
namespace {

struct Spec {
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  int width = -1;
  int precision = -1;
};

std::string TypeName(const FormatArg& arg) {
  switch (arg.value.index()) {
    case 0: return "string";
    case 1: return "int";
    case 2: return "uint";
    case 3: return "float64";
    default: return "bool";
  }
}

// Shortest text that reads back as `value`, in Go's %v style: exponent form
// below 1e-4 and from 1e21 on.
std::string FormatFloatNatural(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";
  std::string scientific(buffer, end);
  if (scientific == "inf") return "+Inf";
  if (scientific == "-inf") return "-Inf";
  if (scientific.find("nan") != std::string::npos) return "NaN";
  auto e = scientific.find('e');
  int exponent = std::stoi(scientific.substr(e + 1));
  if (exponent < -4 || exponent >= 21) {
    std::string mantissa = scientific.substr(0, e);
    std::string digits = scientific.substr(e + 1);
    char sign = digits[0] == '-' ? '-' : '+';
    if (digits[0] == '-' || digits[0] == '+') digits.erase(0, 1);
    while (digits.size() > 2 && digits[0] == '0') digits.erase(0, 1);
    // Built front to back: at least two exponent digits.
    std::string text = std::move(mantissa);
    text += 'e';
    text += sign;
    if (digits.size() < 2) text += '0';
    text += digits;
    return text;
  }
  auto [fixed_end, fixed_ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (fixed_ec != std::errc()) return scientific;
  return std::string(buffer, fixed_end);
}

std::string Natural(const FormatArg& arg) {
  switch (arg.value.index()) {
    case 0: return std::get<0>(arg.value);
    case 1: return std::to_string(std::get<1>(arg.value));
    case 2: return std::to_string(std::get<2>(arg.value));
    case 3: return FormatFloatNatural(std::get<3>(arg.value));
    default: return std::get<4>(arg.value) ? "true" : "false";
  }
}

std::string Pad(std::string body, const Spec& spec, bool zero_allowed) {
  if (spec.width < 0 || static_cast<int>(body.size()) >= spec.width) return body;
  std::size_t fill = static_cast<std::size_t>(spec.width) - body.size();
  if (spec.minus) return body + std::string(fill, ' ');
  if (spec.zero && zero_allowed) {
    std::size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+')) ? 1 : 0;
    return body.insert(sign, std::string(fill, '0'));
  }
  return std::string(fill, ' ') + body;
}

std::string Flags(const Spec& spec) {
  std::string flags = "%";
  if (spec.minus) flags += '-';
  if (spec.plus) flags += '+';
  if (spec.sharp) flags += '#';
  if (spec.space) flags += ' ';
  if (spec.zero) flags += '0';
  if (spec.width >= 0) flags += std::to_string(spec.width);
  if (spec.precision >= 0) {
    flags += '.';
    flags += std::to_string(spec.precision);
  }
  return flags;
}

template <typename T>
std::string CFormat(const std::string& format, T value) {
  char small[128];
  int n = std::snprintf(small, sizeof small, format.c_str(), value);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), format.c_str(), value);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

std::string EncodeRune(std::int64_t rune) {
  if (rune < 0 || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = 0xFFFD;
  std::string out;
  auto r = static_cast<std::uint32_t>(rune);
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
  return out;
}

std::string BadVerb(char verb, const FormatArg& arg) {
  return std::string("%!") + verb + "(" + TypeName(arg) + "=" + Natural(arg) + ")";
}

std::string FormatOne(char verb, const Spec& spec, const FormatArg& arg) {
  const auto& v = arg.value;
  bool is_string = v.index() == 0;
  bool is_signed = v.index() == 1;
  bool is_unsigned = v.index() == 2;
  bool is_float = v.index() == 3;
  bool is_bool = v.index() == 4;
  switch (verb) {
    case 'v':
      if (is_float && spec.precision < 0) return Pad(FormatFloatNatural(std::get<3>(v)), spec, true);
      if (is_float) return CFormat(Flags(spec) + "g", std::get<3>(v));
      if (is_signed || is_unsigned) return FormatOne('d', spec, arg);
      return Pad(Natural(arg), spec, false);
    case 's': {
      if (!is_string) return FormatOne('v', spec, arg);
      std::string text = std::get<0>(v);
      if (spec.precision >= 0 && static_cast<int>(text.size()) > spec.precision) text.resize(spec.precision);
      return Pad(std::move(text), spec, false);
    }
    case 'q':
      if (!is_string) return BadVerb(verb, arg);
      return Pad(base::Quote(std::get<0>(v)), spec, false);
    case 't':
      if (!is_bool) return BadVerb(verb, arg);
      return Pad(Natural(arg), spec, false);
    case 'd': case 'x': case 'X': case 'o': {
      if (is_string && verb != 'd') {
        std::string hex;
        const char* digits = verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        for (unsigned char c : std::get<0>(v)) {
          hex += digits[c >> 4];
          hex += digits[c & 0xF];
        }
        return Pad(std::move(hex), spec, false);
      }
      if (is_signed) {
        auto value = static_cast<long long>(std::get<1>(v));
        if (verb == 'd') return CFormat(Flags(spec) + "lld", value);
        // Go writes a negative hexadecimal or octal number with a minus sign.
        unsigned long long magnitude =
            value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        std::string body = value < 0 ? "-" : spec.plus ? "+" : "";
        body += CFormat(Flags(Spec{spec.minus, false, spec.sharp, false, false, -1, spec.precision}) + "ll" + verb,
                        magnitude);
        return Pad(std::move(body), spec, true);
      }
      if (is_unsigned) {
        return CFormat(Flags(spec) + (verb == 'd' ? "llu" : std::string("ll") + verb),
                       static_cast<unsigned long long>(std::get<2>(v)));
      }
      return BadVerb(verb, arg);
    }
    case 'b':
      if (is_signed || is_unsigned) {
        std::uint64_t value = is_signed ? static_cast<std::uint64_t>(std::get<1>(v)) : std::get<2>(v);
        bool negative = is_signed && std::get<1>(v) < 0;
        if (negative) value = 0 - static_cast<std::uint64_t>(std::get<1>(v));
        // Lowest bit first, then turned around behind the sign.
        std::string reversed;
        do {
          reversed += static_cast<char>('0' + (value & 1));
          value >>= 1;
        } while (value != 0);
        std::string bits = negative ? "-" : "";
        bits.append(reversed.rbegin(), reversed.rend());
        return Pad(std::move(bits), spec, true);
      }
      return BadVerb(verb, arg);
    case 'c':
      if (is_signed) return Pad(EncodeRune(std::get<1>(v)), spec, false);
      if (is_unsigned) return Pad(EncodeRune(static_cast<std::int64_t>(std::get<2>(v) & 0x1FFFFF)), spec, false);
      return BadVerb(verb, arg);
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': {
      double value;
      if (is_float) value = std::get<3>(v);
      else return BadVerb(verb, arg);
      return CFormat(Flags(spec) + verb, value);
    }
    default:
      return BadVerb(verb, arg);
  }
}

}  // namespace

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    Spec spec;
    for (; i < format.size(); ++i) {
      char f = format[i];
      if (f == '-') spec.minus = true;
      else if (f == '+') spec.plus = true;
      else if (f == '#') spec.sharp = true;
      else if (f == ' ') spec.space = true;
      else if (f == '0') spec.zero = !spec.minus;
      else break;
    }
    auto number = [&](int& target) {
      if (i < format.size() && format[i] == '*') {
        ++i;
        if (next < args.size() && args[next].value.index() == 1) {
          target = static_cast<int>(std::get<1>(args[next].value));
          if (target < 0) {
            spec.minus = true;
            target = -target;
          }
        } else {
          out += "%!(BADWIDTH)";
        }
        ++next;
        return;
      }
      int value = -1;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        value = (value < 0 ? 0 : value) * 10 + (format[i] - '0');
        ++i;
      }
      target = value;
    };
    number(spec.width);
    if (i < format.size() && format[i] == '.') {
      ++i;
      number(spec.precision);
      if (spec.precision < 0) spec.precision = 0;
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i++];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    out += FormatOne(verb, spec, args[next++]);
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k != next) out += ", ";
      out += TypeName(args[k]) + "=" + Natural(args[k]);
    }
    out += ")";
  }
  return out;
}

}  // namespace stowbay::kit::terminal
