// ChartMuseum: POST /api/charts takes a packaged Helm chart once per name and
// version; GET /health answers for the server.

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "emulator/emulator_impl.h"

namespace stowbay::emulator {

namespace {

// Owns the read handle so that each early return below frees it. Copying one would free the same
// handle twice.
struct ArchiveReader {
  struct archive* handle = archive_read_new();
  ~ArchiveReader() { archive_read_free(handle); }
};

// The value of a top-level `key:` line, without quotes.
std::string TopLevelValue(const std::string& yaml, const std::string& key) {
  std::istringstream lines(yaml);
  std::string line;
  while (std::getline(lines, line)) {
    // The colon belongs to the match, so nameOverride: does not pass for name. The first matching
    // line wins.
    if (line.rfind(key + ":", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    // Dropping the carriage return lets files with Windows line ends work; otherwise the closing
    // quote would not be the last character and the test below would miss it.
    value.erase(value.find_last_not_of(" \t\r") + 1);
    // The length check keeps a lone quote character, which is its own front and back, from
    // counting as a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

// Read "name" and "version" from the Chart.yaml at the top of a packaged Helm
// chart (a gzip-compressed tar whose entries sit below one folder).
base::Expected<std::pair<std::string, std::string>> ReadChartNameAndVersion(std::string_view archive) {
  ArchiveReader reader;
  archive_read_support_filter_all(reader.handle);
  archive_read_support_format_tar(reader.handle);
  // libarchive reads straight from the caller's buffer, so the memory behind archive must outlive
  // reader.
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
  // Any status but ARCHIVE_OK ends the loop; ARCHIVE_EOF alone means that the whole archive was
  // searched.
  if (status != ARCHIVE_EOF) {
    return base::MakeError(std::string("cannot read the chart: ") + archive_error_string(reader.handle));
  }
  return base::MakeError("the chart has no Chart.yaml");
}

}  // namespace

// Credentials are checked first, then the chart is read, then its id is compared with the stored
// ones, and state.charts grows only when all of this passes. Handle holds mu around Route, which
// calls this, so no other upload can slip in between the search and the push_back.
Answer Emulator::Impl::ChartUpload(const RecordedRequest& request) {
  if (!options.chartmuseum_user.empty()) {
    const std::string expected = "Basic " + Base64(options.chartmuseum_user + ":" + options.chartmuseum_password);
    std::string credentials = request.Header("Authorization");
    while (!credentials.empty() && credentials.back() == '=') credentials.pop_back();
    if (credentials != expected) return JSONAnswer(401, {{"error", "unauthorized"}});
  }
  auto chart = ReadChartNameAndVersion(request.body);
  if (!chart) return JSONAnswer(500, {{"error", chart.error().message}});
  // Name demo and version 1.2.0 give demo-1.2.0, the text that later uploads are compared with.
  const std::string id = chart->first + "-" + chart->second;
  if (std::find(state.charts.begin(), state.charts.end(), id) != state.charts.end()) {
    return JSONAnswer(409, {{"error", "file already exists"}});
  }
  state.charts.push_back(id);
  return JSONAnswer(201, {{"saved", true}});
}

}  // namespace stowbay::emulator
