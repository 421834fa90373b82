// The platform library's portable parts; each facility's OS code lives in
// its own _posix.cc and _win32.cc files.
#include "platform/line_splitter.h"

#include "platform/process.h"

namespace stowbay::platform {

void LineSplitter::Emit(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  on_line_(line);
}

void LineSplitter::Feed(std::string_view piece) {
  while (!piece.empty()) {
    const size_t end = piece.find('\n');
    pending_.append(piece.substr(0, end));
    // A line longer than the limit goes in pieces of the limit's size; the
    // remainder ends with the line.
    const bool complete = end != std::string_view::npos;
    size_t start = 0;
    while (pending_.size() - start > kMaxStreamedLine) {
      on_line_(std::string_view(pending_).substr(start, kMaxStreamedLine));
      start += kMaxStreamedLine;
    }
    pending_.erase(0, start);
    if (!complete) return;
    Emit(pending_);
    pending_.clear();
    piece.remove_prefix(end + 1);
  }
}

void LineSplitter::Finish() {
  if (!pending_.empty()) Emit(pending_);
  pending_.clear();
}

}  // namespace stowbay::platform
