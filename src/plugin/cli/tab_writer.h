#pragma once

#include <string>
#include <string_view>

namespace stowbay::plugin::cli {

// Settings of the column aligner: every cell is at least `min_width` wide and
// followed by `padding` filler characters; `tab_width` only matters when the
// filler is a tab.
struct TabWriterSettings {
  int min_width = 1;
  int tab_width = 8;
  int padding = 2;
  char pad_char = ' ';
};

// Align the tab-separated cells of `text` into columns, the way an elastic
// tab stop writer does: a run of consecutive lines that all have a cell in a
// column forms one block, every cell of a block is padded to the block's widest
// cell plus padding, and the text after the last tab of a line is not a cell.
// Cell widths count Unicode code points.
std::string AlignColumns(std::string_view text, const TabWriterSettings& settings = {});

}  // namespace stowbay::plugin::cli
