#pragma once

#include <random>
#include <string>

namespace stowbay::base {

// `digits` random lowercase hexadecimal digits from the system's source of
// randomness, for names that must not collide.
inline std::string RandomHex(size_t digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string out;
  out.reserve(digits);
  while (out.size() < digits) {
    unsigned value = device();
    for (int i = 0; i < 8 && out.size() < digits; ++i, value >>= 4) out += kHex[value & 0xf];
  }
  return out;
}

}  // namespace stowbay::base
