#include "commands/human_units.h"

#include <cmath>
#include <cstdio>

namespace stowbay::commands {

std::string HumanUnits(double amount, double base, std::initializer_list<std::string_view> units) {
  const std::string_view* unit = units.begin();
  char text[64];
  if (amount < 10) {
    std::snprintf(text, sizeof text, "%.0f %.*s", std::floor(amount), static_cast<int>(unit->size()), unit->data());
    return text;
  }
  double value = amount;
  while (value >= base && unit + 1 != units.end()) {
    value /= base;
    ++unit;
  }
  const double rounded = std::floor(value * 10 + 0.5) / 10;
  // "%.0f" rounds an exact half to the even neighbour.
  std::snprintf(text, sizeof text, rounded < 10 ? "%.1f %.*s" : "%.0f %.*s", rounded, static_cast<int>(unit->size()),
                unit->data());
  return text;
}

}  // namespace stowbay::commands
