/*
 * Scans a packed chart held in memory with libarchive and pulls two values out of it.
 * ReadChartNameAndVersion walks the entries until it meets Chart.yaml one folder down, gathers
 * that entry's text and hands it to TopLevelValue once for each key. TopLevelValue matches lines
 * and does not parse YAML, and ArchiveReader releases the libarchive handle on each way out. The
 * result is the pair or an error.
 */
#include "emulator/chart.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <sstream>

namespace stowbay::emulator {

namespace {

struct ArchiveReader {
  struct archive* handle = archive_read_new();
  ~ArchiveReader() { archive_read_free(handle); }
};

// The value of a top-level `key:` line, without quotes.
std::string TopLevelValue(const std::string& yaml, const std::string& key) {
  std::istringstream lines(yaml);
  std::string line;
  while (std::getline(lines, line)) {
    // The key must start in column 0, so an indented name: inside a list of maintainers is passed
    // over.
    if (line.rfind(key + ":", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r") + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

}  // namespace

base::Expected<std::pair<std::string, std::string>> ReadChartNameAndVersion(std::string_view archive) {
  ArchiveReader reader;
  archive_read_support_filter_all(reader.handle);
  archive_read_support_format_tar(reader.handle);
  if (archive_read_open_memory(reader.handle, archive.data(), archive.size()) != ARCHIVE_OK) {
    return base::MakeError(std::string("cannot read the chart: ") + archive_error_string(reader.handle));
  }
  struct archive_entry* entry = nullptr;
  int status;
  while ((status = archive_read_next_header(reader.handle, &entry)) == ARCHIVE_OK) {
    std::string path = archive_entry_pathname(entry);
    size_t slash = path.find('/');
    if (slash == std::string::npos || path.substr(slash + 1) != "Chart.yaml") continue;
    std::string yaml;
    char buffer[8192];
    la_ssize_t size;
    while ((size = archive_read_data(reader.handle, buffer, sizeof buffer)) > 0) {
      yaml.append(buffer, static_cast<size_t>(size));
    }
    std::string name = TopLevelValue(yaml, "name");
    std::string version = TopLevelValue(yaml, "version");
    if (name.empty() || version.empty()) return base::MakeError("Chart.yaml has no name or version");
    return std::make_pair(name, version);
  }
  if (status != ARCHIVE_EOF) {
    return base::MakeError(std::string("cannot read the chart: ") + archive_error_string(reader.handle));
  }
  return base::MakeError("the chart has no Chart.yaml");
}

}  // namespace stowbay::emulator
