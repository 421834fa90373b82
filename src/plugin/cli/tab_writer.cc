#include "plugin/cli/tab_writer.h"

#include <cstddef>
#include <vector>

namespace stowbay::plugin::cli {
namespace {

struct Cell {
  std::string_view text;
  int width = 0;
};

using Line = std::vector<Cell>;

int CodePoints(std::string_view text) {
  int count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

class Aligner {
 public:
  Aligner(std::vector<Line> lines, const TabWriterSettings& settings)
      : lines_(std::move(lines)), settings_(settings) {}

  std::string Run() {
    Format(0, lines_.size());
    return std::move(out_);
  }

 private:
  void WritePadding(int text_width, int cell_width) {
    if (settings_.pad_char == '\t') {
      // Tab filler: as many tabs as it takes to reach the next multiple of
      // the tab width.
      int tab = settings_.tab_width > 0 ? settings_.tab_width : 1;
      int target = (cell_width + tab - 1) / tab * tab;
      int n = (target - text_width + tab - 1) / tab;
      out_.append(static_cast<std::size_t>(n > 0 ? n : 0), '\t');
      return;
    }
    if (cell_width > text_width) out_.append(static_cast<std::size_t>(cell_width - text_width), settings_.pad_char);
  }

  void WriteLines(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const Line& line = lines_[i];
      for (std::size_t j = 0; j < line.size(); ++j) {
        const Cell& cell = line[j];
        out_.append(cell.text);
        if (j < widths_.size()) WritePadding(cell.width, widths_[j]);
      }
      // The last line carries no line break of its own: it is the text after
      // the final newline (possibly empty).
      if (i + 1 < lines_.size()) out_.push_back('\n');
    }
  }

  // Lay out lines [line0, line1) whose columns left of widths_.size() are known.
  void Format(std::size_t line0, std::size_t line1) {
    std::size_t column = widths_.size();
    for (std::size_t current = line0; current < line1; ++current) {
      if (column + 1 >= lines_[current].size()) continue;
      // This line has a cell in `column` (the last cell of a line never counts):
      // a block of such lines begins here.
      WriteLines(line0, current);
      line0 = current;
      int width = settings_.min_width;
      for (; current < line1; ++current) {
        const Line& line = lines_[current];
        if (column + 1 >= line.size()) break;
        int w = line[column].width + settings_.padding;
        if (w > width) width = w;
      }
      widths_.push_back(width);
      Format(line0, current);
      widths_.pop_back();
      // `current` has no cell in this column, so stepping past it is safe.
      line0 = current;
    }
    WriteLines(line0, line1);
  }

  std::vector<Line> lines_;
  TabWriterSettings settings_;
  std::vector<int> widths_;
  std::string out_;
};

}  // namespace

std::string AlignColumns(std::string_view text, const TabWriterSettings& settings) {
  std::vector<Line> lines(1);
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\t' && c != '\n') continue;
    std::string_view cell = text.substr(start, i - start);
    lines.back().push_back(Cell{cell, CodePoints(cell)});
    start = i + 1;
    if (c == '\n') lines.emplace_back();
  }
  std::string_view rest = text.substr(start);
  lines.back().push_back(Cell{rest, CodePoints(rest)});
  return Aligner(std::move(lines), settings).Run();
}

}  // namespace stowbay::plugin::cli
