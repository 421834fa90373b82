#include "kit/terminal/table.h"

#include <utf8proc.h>

#include <algorithm>
#include <ostream>

#include "kit/terminal/color.h"
#include "kit/terminal/printable.h"

namespace stowbay::kit::terminal {

std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  // Printable ASCII, the common case, takes one column a byte.
  std::size_t ascii = 0;
  while (ascii < text.size() && text[ascii] >= 0x20 && text[ascii] < 0x7F) ++ascii;
  if (ascii == text.size()) return ascii;
  width = ascii;
  text.remove_prefix(ascii);
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(text.size());
  while (remaining > 0) {
    utf8proc_int32_t code_point = 0;
    utf8proc_ssize_t length = utf8proc_iterate(bytes, remaining, &code_point);
    if (length <= 0) {
      // A byte that does not start valid UTF-8 takes one column.
      ++width;
      ++bytes;
      --remaining;
      continue;
    }
    width += static_cast<std::size_t>(std::max(0, utf8proc_charwidth(code_point)));
    bytes += length;
    remaining -= length;
  }
  return width;
}

namespace {

// The columns `text` takes once its colour sequences are removed.
std::size_t CellWidth(const std::string& text) {
  if (text.find('\x1b') == std::string::npos) return DisplayWidth(text);
  return DisplayWidth(Decolorize(text));
}

class PrintableTable : public Table {
 public:
  PrintableTable(std::ostream& writer, std::vector<std::string> headers)
      : writer_(writer), headers_(std::move(headers)), maxSizes_(headers_.size(), 0) {
    // The table colours its headers itself.
    for (std::string& header : headers_) header = ReplaceControlCharacters(header);
  }

  void Add(std::vector<std::string> cells) override {
    std::vector<std::vector<std::string>> lines_per_cell;
    std::size_t height = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      std::string& cell = cells[i];
      // The table colours the first cell itself: a service's text there may
      // not carry colours of its own. Other cells may come coloured.
      cell = i == 0 ? ReplaceControlCharacters(cell) : ReplaceControlCharactersKeepingColors(cell);
      std::vector<std::string> lines;
      std::size_t start = 0;
      while (true) {
        std::size_t end = cell.find('\n', start);
        lines.push_back(cell.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
      height = std::max(height, lines.size());
      lines_per_cell.push_back(std::move(lines));
    }
    for (std::size_t k = 0; k < height; ++k) {
      std::vector<std::string> row;
      for (const auto& lines : lines_per_cell) row.push_back(k < lines.size() ? lines[k] : std::string());
      rows_.push_back(std::move(row));
    }
  }

  void Widen(const std::vector<std::string>& cells) override {
    // Counted exactly as `Add` makes rows of them, then let go.
    const std::size_t kept = rows_.size();
    Add(cells);
    for (std::size_t i = kept; i < rows_.size(); ++i) Measure(rows_[i]);
    rows_.resize(kept);
  }

  void Print() override {
    Measure(headers_);
    for (const auto& row : rows_) Measure(row);

    if (!headerPrinted_) {
      if (!headers_.empty()) {
        std::string line;
        for (std::size_t i = 0; i < headers_.size(); ++i) {
          AppendCell(line, HeaderColor(headers_[i]), headers_[i], i, headers_.size());
        }
        writer_ << line << "\n";
      }
      headerPrinted_ = true;
    }
    for (const auto& row : rows_) {
      std::string line;
      for (std::size_t i = 0; i < row.size(); ++i) {
        AppendCell(line, i == 0 ? TableContentHeaderColor(row[i]) : row[i], row[i], i, row.size());
      }
      writer_ << line << "\n";
    }
    rows_.clear();
  }

 private:
  void Measure(const std::vector<std::string>& cells) {
    // More cells than headers is outside the table's limits; widen instead of
    // failing.
    if (cells.size() > maxSizes_.size()) maxSizes_.resize(cells.size(), 0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      maxSizes_[i] = std::max(maxSizes_[i], CellWidth(cells[i]));
    }
  }

  // Append `shown` (the cell `text`, perhaps coloured), padded to the column
  // width unless it is the last column, then the column gap.
  void AppendCell(std::string& line, const std::string& shown, const std::string& text, std::size_t column,
                  std::size_t columns) const {
    line += shown;
    if (column + 1 < columns) {
      std::size_t width = CellWidth(text);
      if (maxSizes_[column] > width) line.append(maxSizes_[column] - width, ' ');
    }
    line += "   ";
  }

  std::ostream& writer_;
  std::vector<std::string> headers_;
  bool headerPrinted_ = false;
  std::vector<std::size_t> maxSizes_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace

std::unique_ptr<Table> NewTable(std::ostream& out, std::vector<std::string> headers) {
  return std::make_unique<PrintableTable>(out, std::move(headers));
}

}  // namespace stowbay::kit::terminal
