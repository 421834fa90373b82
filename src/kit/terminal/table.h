#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace stowbay::kit::terminal {

// A column table: rows are collected by `Add` and written by `Print`. The
// table colours its headers and first cells itself; their text passes
// `ReplaceControlCharacters`, the other cells may bring the plugin's own
// colours (`ReplaceControlCharactersKeepingColors`).
class Table {
 public:
  virtual ~Table() = default;
  // Add one row of `cells` (at most one per header); a cell holding line feeds
  // spreads over several physical rows.
  virtual void Add(std::vector<std::string> cells) = 0;
  // Count `cells` in the column widths as a row of them would count, without
  // keeping them: a table whose rows were all counted first can be added and
  // printed a part at a time and still line up as one.
  virtual void Widen(const std::vector<std::string>& cells) = 0;
  // Write the header (the first time only) and the rows added since the last
  // call, with column widths that never shrink.
  virtual void Print() = 0;
};

// Return a new table with `headers` writing to `out`.
std::unique_ptr<Table> NewTable(std::ostream& out, std::vector<std::string> headers);

// Return the number of terminal columns `text` takes: East Asian wide and
// fullwidth characters count 2, zero-width and combining characters 0.
// Colour sequences are not removed here (see Decolorize).
std::size_t DisplayWidth(std::string_view text);

}  // namespace stowbay::kit::terminal
