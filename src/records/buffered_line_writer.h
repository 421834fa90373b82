#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace stowbay::records {

// Collects the output of one element of a formatted list and hands it on,
// ending with exactly one line end of its own, to the main stream.
class BufferedLineWriter {
 public:
  // Forward to `out`, completing lines with `line_ending`.
  explicit BufferedLineWriter(std::ostream& out, std::string line_ending = "\n")
      : out_(out), line_ending_(std::move(line_ending)) {}

  // Append `bytes` to the pending output; all of them are always taken.
  size_t Write(std::string_view bytes) {
    buffer_.append(bytes);
    return bytes.size();
  }

  // Add the line ending unless the pending output is empty or already ends
  // with a newline, write it all to the main stream in one write and start
  // afresh. Return how many bytes were written.
  base::Expected<size_t> Flush();

 private:
  std::ostream& out_;
  std::string line_ending_;
  std::string buffer_;
};

}  // namespace stowbay::records
