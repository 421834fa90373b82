#pragma once

// What may reach a terminal. Text from outside the plugin (a service's
// answer, a program's output, a file) is cleaned where it enters the output
// with `ReplaceControlCharacters`; everything the UI writes for a person then
// passes `ReplaceControlCharactersKeepingColors`, which lets through the
// plugin's own colour sequences and nothing else that could steer the
// terminal.

#include <string>
#include <string_view>

namespace stowbay::kit::terminal {

// Return `text` with every character that could steer a terminal or reorder
// what it shows replaced by U+FFFD: the C0 controls other than tab and line
// feed, escape included; DEL; the C1 controls, encoded as UTF-8 or as stray
// bytes 0x80-0x9F; and the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069). Other bytes, invalid UTF-8 among them, stay.
std::string ReplaceControlCharacters(std::string_view text);

// As `ReplaceControlCharacters`, but keep the colour sequences that the
// colour functions of color.h write (their attribute lists and the reset
// "ESC[0m"), exactly as written. Any other sequence, such as "ESC[8m"
// (hidden) or "ESC[5m" (blinking), is replaced.
std::string ReplaceControlCharactersKeepingColors(std::string_view text);

}  // namespace stowbay::kit::terminal
