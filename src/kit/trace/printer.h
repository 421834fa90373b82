#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/expected.h"
#include "kit/terminal/format.h"
#include "kit/trace/sanitize.h"

namespace stowbay::kit::trace {

// A trace destination. Every call writes one record with one write; a record
// that does not end with a line feed gets one appended. `Print`, `Printf` and
// `Println` mask every credential in the record (`MaskCredentials`), whatever
// wrote it: headers, parameters, JSON members and URLs.
class Printer {
 public:
  virtual ~Printer() = default;

  // Write `values` joined as text, with one space between two adjacent values
  // only when neither of them is text (a string or character pointer).
  template <typename... Args>
  void Print(const Args&... values) {
    if (Discards()) return;
    std::string record;
    bool previous_is_text = true;
    bool first = true;
    (AppendPrintValue(record, values, previous_is_text, first), ...);
    WriteRecord(MaskCredentials(record));
  }

  // Write `format` filled with `values` (printf-style verbs, see
  // terminal::Sprintf).
  template <typename... Args>
  void Printf(std::string_view format, const Args&... values) {
    if (Discards()) return;
    WriteRecord(MaskCredentials(terminal::Sprintf(format, values...)));
  }

  // Write `values` joined with one space each.
  template <typename... Args>
  void Println(const Args&... values) {
    if (Discards()) return;
    std::string record;
    bool first = true;
    ((record += first ? "" : " ", record += terminal::FormatValue(values), first = false), ...);
    WriteRecord(MaskCredentials(record));
  }

  // Write the finished text `record` as one record (a line feed is added when
  // it does not end with one). Implementations must not decorate it, and
  // callers must have masked it.
  virtual void WriteRecord(std::string record) = 0;

  // Whether every record is thrown away, so that none need be formed.
  virtual bool Discards() const { return false; }

 private:
  template <typename T>
  static void AppendPrintValue(std::string& record, const T& value, bool& previous_is_text, bool& first) {
    constexpr bool kIsText = terminal::IsTextValue<T>;
    if (!first && !kIsText && !previous_is_text) record += ' ';
    record += terminal::FormatValue(value);
    previous_is_text = kIsText;
    first = false;
  }
};

// A `Printer` that can be closed.
class PrinterCloser : public Printer {
 public:
  // Close the underlying stream when it can be closed; no error otherwise.
  virtual base::Expected<void> Close() = 0;
};

// A `Printer` that discards everything.
class NullLogger : public Printer {
 public:
  void WriteRecord(std::string) override {}
  bool Discards() const override { return true; }
};

// A logger writing each record to `out` (not owned), e.g. a standard stream.
// When `terminal` is set, `out` shows on a terminal: each record's control
// characters are then replaced (see
// terminal::ReplaceControlCharactersKeepingColors), so a service's answer in
// a dump cannot steer it; otherwise records are written as they are. `Close`
// does nothing. Safe to use from several threads.
std::unique_ptr<PrinterCloser> NewStreamLogger(std::ostream& out, bool terminal = false);

// Return the logger for the trace setting `trace`: compared lower-cased,
// "true" traces to standard error (filtered when that is a terminal), "" or
// "false" discards, anything else is a file path (letter case kept) handed to
// `NewFileLogger`.
std::unique_ptr<Printer> NewLogger(std::string_view trace);

// Return a logger appending to the file at `path` (created with permission
// 0600 when missing, never truncated). When the file can't be opened, return
// a logger on standard error that has already written the failure message.
std::unique_ptr<PrinterCloser> NewFileLogger(const std::string& path);

// As `NewFileLogger`, but the fallback logger and its message go to
// `fallback` instead of standard error; `terminal` tells whether `fallback`
// shows on a terminal (see `NewStreamLogger`).
std::unique_ptr<PrinterCloser> NewFileLogger(const std::string& path, std::ostream& fallback,
                                             bool terminal = false);

// The process-wide trace logger: a `NullLogger` until `SetLogger` installs
// another one. Replace it only before any command code runs.
Printer& Logger();

// Install `logger` as the process-wide trace logger; a null pointer installs a
// `NullLogger`.
void SetLogger(std::unique_ptr<Printer> logger);

// Close the process-wide logger if it can be closed and put a `NullLogger` in
// its place.
base::Expected<void> CloseLogger();

}  // namespace stowbay::kit::trace
