/*
 * Completes the pending output with a line end where one is missing and writes it out.
 */
#include "records/buffered_line_writer.h"

#include <ostream>
#include <utility>

namespace stowbay::records {

base::Expected<size_t> BufferedLineWriter::Flush() {
  if (!buffer_.empty() && buffer_.back() != '\n') buffer_ += line_ending_;
  // Emptied before the write, so bytes of a failed write are dropped and not sent again by the
  // next flush.
  std::string pending = std::exchange(buffer_, std::string());
  out_.write(pending.data(), static_cast<std::streamsize>(pending.size()));
  if (!out_) return base::MakeError("write failed");
  return pending.size();
}

}  // namespace stowbay::records
