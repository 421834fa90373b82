#pragma once

// Sizes for people, with unit prefixes.

#include <initializer_list>
#include <string>
#include <string_view>

namespace stowbay::commands {

// Return `amount` with the largest of `units` (powers of `base`, the first
// being 1) not above it: below 10 as a whole number of the first unit;
// otherwise rounded to one decimal (halves up), shown with that decimal
// below 10 and as a whole number (halves to even) from 10 on.
std::string HumanUnits(double amount, double base, std::initializer_list<std::string_view> units);

}  // namespace stowbay::commands
