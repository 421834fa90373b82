#include "kit/trace/printer.h"

#include <fstream>
#include <mutex>
#include <ostream>

#include "base/ascii.h"
#include "kit/i18n/i18n.h"
#include "kit/terminal/ui.h"
#include "platform/files.h"
#include "platform/terminal.h"

namespace stowbay::kit::trace {
namespace {

class StreamLogger : public PrinterCloser {
 public:
  // Log to `out`, filtering records for a terminal when `terminal` is set;
  // when `owned` is set, `out` is that stream and `Close` closes it.
  StreamLogger(std::ostream& out, bool terminal, std::unique_ptr<std::ofstream> owned = nullptr)
      : out_(&out), terminal_(terminal), owned_(std::move(owned)) {}

  void WriteRecord(std::string record) override {
    if (terminal_) record = ForTerminal(record);
    if (record.empty() || record.back() != '\n') record += '\n';
    std::lock_guard lock(mutex_);
    if (out_ == nullptr) return;
    // Write errors are ignored: tracing never fails a command.
    out_->write(record.data(), static_cast<std::streamsize>(record.size()));
    out_->flush();
    out_->clear();
  }

  base::Expected<void> Close() override {
    std::lock_guard lock(mutex_);
    if (!owned_) return {};
    owned_->close();
    bool failed = owned_->fail();
    owned_.reset();
    out_ = nullptr;
    if (failed) return base::MakeError("close trace file: write error");
    return {};
  }

 private:
  // `record` fit for a terminal. The dumps end their lines with "\r\n",
  // which shows as "\n" does; any other carriage return is replaced.
  static std::string ForTerminal(std::string_view record) {
    std::string lines;
    lines.reserve(record.size());
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (record[i] == '\r' && i + 1 < record.size() && record[i + 1] == '\n') continue;
      lines += record[i];
    }
    return terminal::ReplaceControlCharactersKeepingColors(lines);
  }

  std::mutex mutex_;
  std::ostream* out_;
  bool terminal_;
  std::unique_ptr<std::ofstream> owned_;
};

// Whether standard error shows on a terminal.
bool StderrIsTerminal() { return platform::IsTerminal(platform::kStderrFd); }

// Open `path` for appending, creating it owner-only when it is missing.
base::Expected<std::unique_ptr<std::ofstream>> OpenForAppend(const std::string& path) {
  // Creating it here gives a new file its permission from the start and the
  // system's reason when that is not possible.
  SB_TRY(platform::AppendFile(path, "", 0600));
  auto file = std::make_unique<std::ofstream>();
  // Unbuffered, so that each record reaches the file with one write.
  file->rdbuf()->pubsetbuf(nullptr, 0);
  file->open(path, std::ios::out | std::ios::app | std::ios::binary);
  if (!file->is_open()) return base::MakeError("open " + path + ": the file could not be opened");
  return file;
}

NullLogger g_null_logger;
std::unique_ptr<Printer> g_logger;

}  // namespace

std::unique_ptr<PrinterCloser> NewStreamLogger(std::ostream& out, bool terminal) {
  return std::make_unique<StreamLogger>(out, terminal);
}

std::unique_ptr<Printer> NewLogger(std::string_view trace) {
  std::string setting = base::AsciiLower(trace);
  if (setting == "true") return NewStreamLogger(terminal::ColorableStderr(), StderrIsTerminal());
  if (setting.empty() || setting == "false") return std::make_unique<NullLogger>();
  return NewFileLogger(std::string(trace));
}

std::unique_ptr<PrinterCloser> NewFileLogger(const std::string& path) {
  return NewFileLogger(path, terminal::ColorableStderr(), StderrIsTerminal());
}

std::unique_ptr<PrinterCloser> NewFileLogger(const std::string& path, std::ostream& fallback, bool terminal) {
  auto file = OpenForAppend(path);
  if (file) {
    std::ofstream& stream = **file;
    return std::make_unique<StreamLogger>(stream, false, std::move(*file));
  }
  auto logger = std::make_unique<StreamLogger>(fallback, terminal);
  logger->WriteRecord(i18n::T("An error occurred when creating log file '{{.Path}}':\n{{.Error}}\n\n",
                              {{"Path", path}, {"Error", file.error().message}}));
  return logger;
}

Printer& Logger() { return g_logger ? *g_logger : g_null_logger; }

void SetLogger(std::unique_ptr<Printer> logger) { g_logger = std::move(logger); }

base::Expected<void> CloseLogger() {
  base::Expected<void> result;
  if (auto* closer = dynamic_cast<PrinterCloser*>(g_logger.get())) result = closer->Close();
  g_logger.reset();
  return result;
}

}  // namespace stowbay::kit::trace
