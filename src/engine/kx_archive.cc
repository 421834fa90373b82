/*
 * Reads the manifest of an unpacked archive, checks the paths it names and repacks a chart whose
 * values files then point at another registry prefix. Manifest parsing goes from generic JSON
 * through small typed helpers into plain structs, and a wrong type ends it with an error instead
 * of an exception. A chart is unpacked into a work folder, listed in name order, edited in place
 * and streamed file by file through a tar writer into a new archive. A tar header states the size
 * before the data, so a values file is rewritten before its information is taken.
 */
#include "engine/kx_archive.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/random_hex.h"
#include "engine/archive_library.h"
#include "engine/tar_unpack.h"
#include "engine/utf8_path.h"
#include "platform/files.h"
#include "platform/tree_cleanup.h"

namespace stowbay::engine {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Type words for the error messages. Integers and floating-point values share "number"; null would
// land there too, but the callers filter null out before they ask for a value's type.
std::string TypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::boolean: return "bool";
    default: return "number";
  }
}

// Call `take` for every member of `object` whose key equals `key` in any
// letter case, in document order, so that the last one wins.
template <typename Take>
base::Expected<void> ForKey(const Json& object, std::string_view key, Take take) {
  // Only the document's key is lowered, so `key` must be passed in lower case. The ordered JSON
  // type keeps document order: {"TAG":"1","tag":"2"} ends with "2". A null is skipped rather than
  // taken, so {"tag":"1","TAG":null} keeps "1".
  for (auto item = object.begin(); item != object.end(); ++item) {
    if (base::AsciiLower(item.key()) != key || item.value().is_null()) continue;
    SB_TRY(take(item.value()));
  }
  return {};
}

// On a type error `into` keeps its old value and the message names the field and the type that was
// found.
base::Expected<void> TakeText(const Json& value, std::string_view field, std::string& into) {
  if (!value.is_string()) {
    return base::MakeError("json: cannot unmarshal " + TypeName(value) + " into field " + std::string(field) +
                           " of type string");
  }
  into = value.get<std::string>();
  return {};
}

// `Item` must be default-constructible: `parse` fills an item that starts out empty, and its first
// error ends the whole list.
template <typename Item, typename Parse>
base::Expected<void> TakeList(const Json& value, std::string_view field, std::vector<Item>& into, Parse parse) {
  if (!value.is_array()) {
    return base::MakeError("json: cannot unmarshal " + TypeName(value) + " into field " + std::string(field) +
                           " of type array");
  }
  // When the key occurs again in another letter case, the later list replaces the earlier one
  // instead of extending it.
  into.clear();
  for (const Json& element : value) {
    Item item;
    // A null element still adds an empty item, so the later elements keep their positions and the
    // numbers in error messages match the document.
    if (!element.is_null()) SB_TRY(parse(element, item));
    into.push_back(std::move(item));
  }
  return {};
}

// Must come before `ForKey`, because asking an iterator for its key throws when the value is not
// an object.
base::Expected<void> RequireObject(const Json& value, std::string_view what) {
  if (value.is_object()) return {};
  return base::MakeError("json: cannot unmarshal " + TypeName(value) + " into " + std::string(what) +
                         " of type object");
}

// Members that are absent stay empty without an error here; an empty archive path is refused later
// by `CheckManifestPaths`.
base::Expected<void> ParseImage(const Json& value, Image& image) {
  SB_TRY(RequireObject(value, "image"));
  SB_TRY(ForKey(value, "image", [&](const Json& v) { return TakeText(v, "image", image.image); }));
  SB_TRY(ForKey(value, "tag", [&](const Json& v) { return TakeText(v, "tag", image.tag); }));
  SB_TRY(ForKey(value, "archive", [&](const Json& v) { return TakeText(v, "archive", image.archive); }));
  return {};
}

// An element of the wrong type inside `images` is reported under the list's own field name,
// without its position.
base::Expected<void> ParseChart(const Json& value, Chart& chart) {
  SB_TRY(RequireObject(value, "chart"));
  SB_TRY(ForKey(value, "archive", [&](const Json& v) { return TakeText(v, "archive", chart.archive); }));
  SB_TRY(ForKey(value, "images", [&](const Json& v) {
    return TakeList(v, "images", chart.images, [](const Json& e, std::string& text) {
      return TakeText(e, "images", text);
    });
  }));
  return {};
}

// Follows links, so it describes the file a link leads to; callers that must not do so check
// `symlink_status` first.
base::Expected<FileInfo> Stat(const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error) return base::MakeError("stat " + Utf8(path) + ": " + error.message());
  FileInfo info;
  info.size = fs::file_size(path, error);
  if (error) return base::MakeError("stat " + Utf8(path) + ": " + error.message());
  // Keeps the read, write and execute bits and drops set-user-ID, set-group-ID and sticky.
  info.mode = static_cast<uint32_t>(status.permissions()) & 0777;
  const auto modified = fs::last_write_time(path, error);
  if (error) return base::MakeError("stat " + Utf8(path) + ": " + error.message());
  // The file clock's epoch is up to the implementation, so the time is moved to the system clock
  // before it is counted as Unix seconds.
  const auto system = std::chrono::file_clock::to_sys(modified);
  info.modified = std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
  return info;
}

// Writes a gzip-compressed tar of regular files.
class TarGzWriter {
 public:
  // `write_new` may return null, which `Open` reports. The function table is held by reference and
  // must outlive the writer.
  explicit TarGzWriter(const ArchiveLibrary& lib) : lib_(lib), writer_(lib.write_new(), lib.write_free) {}

  // Call order is `Open`, then `Add` for each file, then `Close`; the archive is complete only
  // after `Close` has succeeded.
  base::Expected<void> Open(const std::string& path) {
    if (!writer_) return base::MakeError("tar: out of memory");
    // The file is opened here rather than by libarchive, which would read a
    // narrow name in the ANSI code page on Windows.
    out_.open(Utf8Path(path), std::ios::binary | std::ios::trunc);
    if (!out_) return base::MakeError("open " + path + ": cannot create file");
    path_ = path;
    lib_.write_add_filter_gzip(writer_.get());
    lib_.write_set_format_pax_restricted(writer_.get());
    // A last block size of 1 turns off padding, so the output ends where the gzip stream ends.
    lib_.write_set_bytes_in_last_block(writer_.get(), 1);
    // libarchive keeps `this` for the write callback, so the object must not move from here on.
    // There is no close callback; `Close` closes the stream itself.
    if (lib_.write_open(writer_.get(), this, nullptr, &TarGzWriter::WriteCallback, nullptr) != ARCHIVE_OK) {
      return Failure("open " + path);
    }
    return {};
  }

  // `info` must describe the file as it is now: exactly `info.size` bytes follow the header. A
  // file that has grown since is cut at that size, and one that has shrunk is an error, since the
  // entry could not be filled.
  base::Expected<void> Add(const std::string& name, const fs::path& file, const FileInfo& info) {
    std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> entry(lib_.entry_new(), lib_.entry_free);
    lib_.entry_set_pathname(entry.get(), name.c_str());
    lib_.entry_set_filetype(entry.get(), AE_IFREG);
    lib_.entry_set_perm(entry.get(), static_cast<__LA_MODE_T>(info.mode));
    lib_.entry_set_size(entry.get(), static_cast<la_int64_t>(info.size));
    lib_.entry_set_mtime(entry.get(), static_cast<time_t>(info.modified), 0);
    // libarchive's status codes are negative and sink with severity, so this comparison lets a
    // warning pass and stops on anything worse.
    if (lib_.write_header(writer_.get(), entry.get()) < ARCHIVE_WARN) return Failure("write header of " + name);
    std::ifstream in(file, std::ios::binary);
    if (!in) return base::MakeError("open " + Utf8(file) + ": cannot read file");
    std::string buffer(1 << 16, '\0');
    uint64_t left = info.size;
    while (left > 0) {
      // The last read is limited to what the header still owes: 100000 bytes are read as 65536 and
      // then 34464.
      in.read(buffer.data(), static_cast<std::streamsize>(std::min<uint64_t>(buffer.size(), left)));
      const auto got = static_cast<size_t>(in.gcount());
      if (got == 0) return base::MakeError("read " + Utf8(file) + ": file shrank while it was packed");
      if (lib_.write_data(writer_.get(), buffer.data(), got) < 0) return Failure("write " + name);
      left -= got;
    }
    return {};
  }

  base::Expected<void> Close() {
    // Closing the archive flushes the remaining compressed data through `WriteCallback`, so it has
    // to happen while the stream is still open.
    if (lib_.write_close(writer_.get()) != ARCHIVE_OK) return Failure("close");
    out_.close();
    // Buffered bytes may reach the disk only at the close, so a full disk can show up here for the
    // first time.
    if (!out_) return base::MakeError("write " + path_ + ": cannot write file");
    return {};
  }

 private:
  // Static because libarchive takes a plain function pointer; the object comes back through
  // `data`. Returning -1 makes the libarchive call that triggered the write fail.
  static la_ssize_t WriteCallback(struct archive*, void* data, const void* buffer, size_t size) {
    auto* self = static_cast<TarGzWriter*>(data);
    self->out_.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(size));
    return self->out_ ? static_cast<la_ssize_t>(size) : -1;
  }

  base::Error Failure(const std::string& what) const {
    const char* text = lib_.error_string(writer_.get());
    // The text can be null, for instance when the callback failed without setting an error on the
    // archive.
    return base::MakeError(what + ": " + (text ? text : "tar error"));
  }

  const ArchiveLibrary& lib_;
  std::ofstream out_;
  std::string path_;
  // Declared last, so that libarchive is done with the stream before it goes.
  std::unique_ptr<struct archive, int (*)(struct archive*)> writer_;
};

// The entries below `folder` in the order of a name-ordered depth-first walk:
// a folder's own entry comes before its contents.
base::Expected<void> WalkInNameOrder(const fs::path& folder, std::vector<fs::path>& into) {
  std::vector<fs::path> children;
  std::error_code error;
  // A failure to open the folder or to advance ends the loop, and the check behind it covers both
  // cases.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    children.push_back(it->path());
  }
  if (error) return base::MakeError("open " + Utf8(folder) + ": " + error.message());
  // The file system lists names in an order of its own. Comparing UTF-8 bytes gives the same order
  // everywhere, with upper case first: "Chart.yaml", "ci", "values.yaml".
  std::sort(children.begin(), children.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().u8string() < b.filename().u8string(); });
  for (const fs::path& child : children) {
    into.push_back(child);
    // The link itself is examined, not its target, so a link to a folder is listed but not entered
    // and cannot cause an endless walk.
    if (fs::is_directory(fs::symlink_status(child, error))) SB_TRY(WalkInNameOrder(child, into));
  }
  return {};
}

base::Error LeadsOutside(const std::string& archive) {
  return base::MakeError(std::string(kManifestFile) + ": archive path " + archive + " leads outside the archive");
}

// The manifest paths come with the downloaded archive: they must name files
// inside it, or a crafted manifest could make the import read or replace
// files anywhere the user may write.
base::Expected<void> CheckArchivePath(const std::string& archive, std::string_view what, size_t index) {
  // `index` counts from 0 while the message counts from 1.
  if (archive.empty()) {
    return base::MakeError(std::string(kManifestFile) + ": " + std::string(what) + " " + std::to_string(index + 1) +
                           " has no archive path");
  }
  const fs::path relative = Utf8Path(archive);
  // On Windows "C:x" has a root name and "\x" a root directory, yet neither is absolute, so all
  // three questions are needed.
  bool climbs = relative.is_absolute() || relative.has_root_name() || relative.has_root_directory();
  // Any ".." is refused, even where the path would stay inside, as in "a/../b.tar". This looks at
  // the text alone; links are followed and judged in `ArchiveFile`.
  for (const fs::path& part : relative) climbs = climbs || part == "..";
  if (climbs) return LeadsOutside(archive);
  return {};
}

// Undoes the split in `UpdateValuesYaml`: "a\n" splits into "a" and an empty last line, and
// joining them restores the final line feed.
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace

base::Expected<KXManifest> GetManifest(const std::string& unpack_folder) {
  const std::string name(kManifestFile);
  const std::string path = platform::JoinPath(unpack_folder, name);
  const std::string text = SB_TRY(platform::ReadFileBeneath(unpack_folder, name));
  // The last argument turns exceptions off; a syntax error yields a discarded value instead.
  Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded()) return base::MakeError("invalid manifest " + path + ": not valid JSON");
  KXManifest manifest;
  // A document that is just null counts as an empty manifest, in line with null members.
  if (document.is_null()) return manifest;
  SB_TRY(RequireObject(document, "manifest"));
  SB_TRY(ForKey(document, "manifest-revision",
                [&](const Json& v) { return TakeText(v, "manifest-revision", manifest.manifest_revision); }));
  SB_TRY(ForKey(document, "charts", [&](const Json& v) { return TakeList(v, "charts", manifest.charts, ParseChart); }));
  SB_TRY(ForKey(document, "images", [&](const Json& v) { return TakeList(v, "images", manifest.images, ParseImage); }));
  return manifest;
}

// Works on the manifest's text without touching the file system, so it can run before any file is
// opened.
base::Expected<void> CheckManifestPaths(const KXManifest& manifest) {
  for (size_t i = 0; i < manifest.images.size(); ++i) {
    SB_TRY(CheckArchivePath(manifest.images[i].archive, "image", i));
  }
  for (size_t i = 0; i < manifest.charts.size(); ++i) {
    SB_TRY(CheckArchivePath(manifest.charts[i].archive, "chart", i));
  }
  // The chart folder is flat: a chart would replace another of its name
  // from elsewhere in the archive.
  for (size_t i = 0; i < manifest.charts.size(); ++i) {
    const std::string name = ChartFileName(manifest.charts[i].archive);
    for (size_t j = 0; j < i; ++j) {
      // The same path listed twice is the same chart and passes. Only earlier charts are compared,
      // so the message names the lower number first.
      if (manifest.charts[j].archive != manifest.charts[i].archive &&
          ChartFileName(manifest.charts[j].archive) == name) {
        return base::MakeError(std::string(kManifestFile) + ": charts " + std::to_string(j + 1) + " and " +
                               std::to_string(i + 1) + " are both named " + name);
      }
    }
  }
  return {};
}

// The folder part is dropped: "charts/app.tgz" gives "app.tgz". A path that ends in a separator
// gives an empty name.
std::string ChartFileName(const std::string& archive) {
  // The platform's separators, as `ArchiveFile` reads the path.
  return Utf8(Utf8Path(archive).make_preferred().filename());
}

base::Expected<std::string> ArchiveFile(const std::string& unpack_folder, const std::string& archive) {
  platform::FileErrorKind kind = platform::FileErrorKind::kNone;
  // The platform's separators: on Windows "images\\app.tar" names the file
  // that "images/app.tar" names.
  auto resolved = platform::ResolveBeneath(unpack_folder, Utf8(Utf8Path(archive).make_preferred()), &kind);
  // Only an escape from the folder gets the manifest's wording; other failures, such as a missing
  // file, keep the platform's message.
  if (resolved || kind != platform::FileErrorKind::kOutside) return resolved;
  return LeadsOutside(archive);
}

base::Expected<std::optional<FileInfo>> UpdateValuesYaml(const std::string& root, const std::string& relative,
                                                         const std::string& prefix) {
  // \s is space, tab, line feed, form feed and carriage return, as in RE2.
  static const RE2 kRepository(R"((\s+repository:\s+)([[:ascii:]]+))");
  const std::string path = Utf8(Utf8Path(root) / Utf8Path(relative));
  const std::string text = SB_TRY(platform::ReadFileBeneath(root, relative, nullptr, kMaxValuesFileSize));
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    // The last piece has no line feed behind it and is added before the loop ends, so even an
    // empty text gives one line.
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  bool changed = false;
  for (std::string& line : lines) {
    std::string key;
    std::string value;
    // White space is required before the key, so an unindented `repository:` stays as it is, and
    // so does a key with no value on its line. `key` includes the spacing after the colon, which
    // keeps the layout.
    if (!RE2::PartialMatch(line, kRepository, &key, &value)) continue;
    // The length test keeps a lone quote from passing as a pair. With prefix "reg.example/ns", the
    // value "mycorp/app" in quotes loses them, gains the prefix and is quoted again as a whole.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
      line = key + "\"" + prefix + "/" + value + "\"";
    } else {
      line = key + prefix + "/" + value;
    }
    changed = true;
  }
  // The empty result tells `UpdateChartManifest` that this file does not count as updated.
  if (!changed) return std::optional<FileInfo>();
  std::error_code error;
  // The file is replaced, so its permission bits are read first and handed to the new one; 0644
  // stands in when they cannot be read.
  const auto permissions = fs::status(Utf8Path(path), error).permissions();
  const uint32_t mode = error ? 0644 : static_cast<uint32_t>(permissions) & 0777;
  SB_TRY(platform::WriteFileAtomically(path, Join(lines), mode));
  // Taken after the write, because the longer text has a new size and the tar header must state
  // it.
  return std::optional<FileInfo>(SB_TRY(Stat(Utf8Path(path))));
}

base::Expected<std::string> UpdateChartManifest(const std::string& chart_archive, const std::string& unpack_folder,
                                                const std::string& prefix) {
  // One random id names both the work folder and the output, which keeps them apart from the
  // archive's own files and from other runs.
  const std::string id = NewUUID();
  const fs::path work = Utf8Path(unpack_folder) / id;
  const std::string output = Utf8(Utf8Path(unpack_folder) / (id + ".tgz"));
  // Set up before unpacking, so that an early return also removes a half-filled work folder. It
  // covers that folder only, not the output file.
  platform::TreeRemovalGuard remove_work(Utf8(work));

  SB_TRY(UnpackTarBeneath(unpack_folder, Utf8(Utf8Path(chart_archive).make_preferred()), Utf8(work)));
  const ArchiveLibrary& lib = *SB_TRY(LoadArchiveLibrary());
  TarGzWriter writer(lib);
  SB_TRY(writer.Open(output));

  std::vector<fs::path> entries;
  // The list is complete before the first file is rewritten, so nothing created by rewriting can
  // enter it.
  SB_TRY(WalkInNameOrder(work, entries));
  bool values_updated = false;
  for (const fs::path& entry : entries) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(entry, error);
    if (error) return base::MakeError("lstat " + Utf8(entry) + ": " + error.message());
    const std::string path = Utf8(entry);
    std::optional<FileInfo> info;
    // Only regular files: a link named values.yaml could lead to any file
    // of the chart, and is not packed anyway.
    if (fs::is_regular_file(status) && path.size() >= 11 && path.compare(path.size() - 11, 11, "values.yaml") == 0) {
      auto updated = UpdateValuesYaml(Utf8(work), Utf8(entry.lexically_relative(work)), prefix);
      if (!updated) return base::MakeError("Error updating values.yaml: " + updated.error().message);
      if (*updated) {
        values_updated = true;
        info = *updated;
      }
    }
    // Folders get no entry of their own; they are implied by the paths of their files, and an
    // empty folder is left out.
    if (!fs::is_regular_file(status)) continue;
    // A rewritten values file already brought its new information; the others are looked up here.
    if (!info) info = SB_TRY(Stat(entry));
    // Names are relative to the work folder, so its random name does not show up in the chart.
    const std::string name = GenericUtf8(entry.lexically_relative(work));
    SB_TRY(writer.Add(name, entry, *info));
  }
  SB_TRY(writer.Close());
  // One changed values file is enough; the others may lack the key.
  if (!values_updated) return base::MakeError("Did not find a values.yaml file containing image.repository attribute");
  return output;
}

// The source is read whole into memory before the destination is touched, so a failed read leaves
// the destination as it was.
base::Expected<void> CopyFile(const std::string& source, const std::string& destination) {
  const std::string content = SB_TRY(platform::ReadFile(source, nullptr, uint64_t{1} << 30));
  return platform::WriteFileAtomically(destination, content, 0755);
}

std::string NewUUID() {
  std::string text = base::RandomHex(32);
  // Version 4; the RFC 4122 variant leaves 8, 9, a or b as the 17th digit.
  text[12] = '4';
  // Turns the hex digit into its value, which relies on lower-case letters. The low two bits then
  // choose the variant digit: 'e' is 14, 14 & 3 is 2, giving 'a'.
  const int digit = text[16] <= '9' ? text[16] - '0' : text[16] - 'a' + 10;
  text[16] = "89ab"[digit & 3];
  // Inserting from the back keeps the earlier positions valid; four hyphens bring 32 digits to 36
  // characters.
  for (size_t at : {20, 16, 12, 8}) text.insert(at, 1, '-');
  return text;
}

}  // namespace stowbay::engine
