#pragma once

// Sizes for people, with unit prefixes.

#include <cstdint>
#include <string>

namespace stowbay::commands {

// Return `count` units of 1000 or 1024 (`base`) to the power `unit_exponent`
// (0: bytes) in the largest of B, kB, MB, GB, TB, PB and EB not above it,
// rounded to one decimal (halves up) and shown with that decimal below 10,
// from 10 on as a whole number (halves to even). 0, and a count of bytes
// below 10, are whole bytes: "0 B", "7 B".
std::string FormatUnits(uint64_t count, uint64_t base, int unit_exponent);

}  // namespace stowbay::commands
