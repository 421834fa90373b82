#include "buildfront/context.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "base/random_hex.h"
#include "buildfront/dockerignore.h"
#include "engine/archive_library.h"
#include "engine/utf8_path.h"
#include "platform/file_modes.h"
#include "platform/files.h"

namespace stowbay::buildfront {
namespace fs = std::filesystem;

namespace {

constexpr char kIgnoreFile[] = ".dockerignore";
// The largest ignore file or outside Dockerfile read.
constexpr uint64_t kMaxSmallFile = uint64_t{16} * 1024 * 1024;
// How much of a file is read at a time.
constexpr size_t kChunk = size_t{256} * 1024;

base::Error Unprepared(std::string text) { return base::MakeError("unable to prepare context: " + std::move(text)); }

// Walk `dir` (archive path `rel`, "" for the root) in name order, appending
// what is not excluded to `entries`.
base::Expected<void> Walk(const fs::path& dir, const std::string& rel, const PatternMatcher& matcher,
                          std::vector<std::string>& entries) {
  std::error_code ec;
  std::vector<std::pair<std::string, fs::path>> children;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    children.emplace_back(engine::GenericUtf8(it->path().filename()), it->path());
  }
  if (ec) return base::MakeError("error checking context: 'can't stat '" + engine::Utf8(dir) + "''.");
  std::sort(children.begin(), children.end());
  for (const auto& [name, path] : children) {
    const std::string child = rel.empty() ? name : rel + "/" + name;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec) return base::MakeError("error checking context: 'can't stat '" + engine::Utf8(path) + "''.");
    const bool is_dir = fs::is_directory(status);
    if (matcher.MatchesOrParentMatches(child)) {
      // An excluded directory is left out whole unless an exception names
      // something inside it; then its contents are looked at one by one.
      if (is_dir && matcher.Exclusions() && matcher.ExceptionReachesInto(child)) {
        SB_TRY(Walk(path, child, matcher, entries));
      }
      continue;
    }
    if (is_dir) {
      entries.push_back(child);
      SB_TRY(Walk(path, child, matcher, entries));
    } else if (fs::is_regular_file(status)) {
      std::ifstream probe(path, std::ios::binary);
      if (!probe) {
        return base::MakeError("error checking context: 'no permission to read from '" + engine::Utf8(path) + "''.");
      }
      entries.push_back(child);
    } else if (fs::is_symlink(status)) {
      entries.push_back(child);
    }
    // Sockets, pipes and devices have no place in a build context.
  }
  return {};
}

}  // namespace

base::Expected<PreparedContext> PrepareContext(const std::string& context_dir, const std::string& dockerfile) {
  PreparedContext prepared;
  std::error_code ec;
  const fs::path given = fs::absolute(engine::Utf8Path(context_dir), ec);
  if (ec || !fs::exists(given, ec)) return Unprepared("path \"" + context_dir + "\" not found");
  const fs::path dir = fs::canonical(given, ec);
  if (ec) return Unprepared("path \"" + context_dir + "\" not found");
  if (!fs::is_directory(dir, ec)) return Unprepared("context must be a directory: " + engine::Utf8(dir));
  prepared.dir = engine::Utf8(dir);

  fs::path dockerfile_path;
  if (dockerfile.empty()) {
    dockerfile_path = dir / "Dockerfile";
    // Also accepted in lower case.
    if (!fs::exists(dockerfile_path, ec) && fs::exists(dir / "dockerfile", ec)) dockerfile_path = dir / "dockerfile";
  } else {
    dockerfile_path = fs::absolute(engine::Utf8Path(dockerfile), ec);
  }
  const std::string shown = dockerfile.empty() ? engine::GenericUtf8(dockerfile_path.filename()) : dockerfile;
  const fs::path resolved = fs::canonical(dockerfile_path, ec);
  if (ec || !fs::is_regular_file(resolved, ec)) {
    return Unprepared("Cannot locate specified Dockerfile: " + shown);
  }
  const std::string relative = engine::GenericUtf8(resolved.lexically_relative(dir));
  const bool outside = relative.empty() || relative == ".." || relative.starts_with("../");

  std::string ignore_text;
  const fs::path ignore_path = dir / kIgnoreFile;
  const bool has_ignore_file = fs::exists(ignore_path, ec);
  if (has_ignore_file) ignore_text = SB_TRY(platform::ReadFile(engine::Utf8(ignore_path), nullptr, kMaxSmallFile));
  prepared.excludes = ReadIgnorePatterns(ignore_text);

  auto checked = PatternMatcher::New(prepared.excludes);
  if (!checked) return base::MakeError("error checking context: '" + checked.error().message + "'.");
  PatternMatcher matcher = std::move(*checked);
  // The Dockerfile and the ignore file always go to the builder, which
  // needs them; it leaves them out of the image itself.
  const size_t given_patterns = prepared.excludes.size();
  if (matcher.MatchesOrParentMatches(kIgnoreFile)) prepared.excludes.push_back(std::string("!") + kIgnoreFile);
  if (!outside && matcher.MatchesOrParentMatches(relative)) prepared.excludes.push_back("!" + relative);
  if (prepared.excludes.size() != given_patterns) matcher = SB_TRY(PatternMatcher::New(prepared.excludes));
  SB_TRY(Walk(dir, "", matcher, prepared.entries));

  if (!outside) {
    prepared.dockerfile = relative;
    return prepared;
  }
  // A Dockerfile from elsewhere travels under a name of its own, which the
  // ignore file keeps out of the image.
  const std::string name = ".dockerfile." + base::RandomHex(20);
  std::string content = SB_TRY(platform::ReadFile(engine::Utf8(resolved), nullptr, kMaxSmallFile));
  prepared.dockerfile = name;
  prepared.extra_files.push_back({name, std::move(content)});
  if (!has_ignore_file) ignore_text = std::string(kIgnoreFile);
  if (!ignore_text.empty() && ignore_text.back() != '\n') ignore_text += '\n';
  ignore_text += name + "\n";
  prepared.extra_files.push_back({kIgnoreFile, std::move(ignore_text)});
  return prepared;
}

// Produces the tar stream step by step: each underflow packs the next entry
// header or the next chunk of the current file.
class ContextStream::Buffer : public std::streambuf {
 public:
  Buffer(PreparedContext context, ContextProgress progress)
      : context_(std::move(context)), progress_(std::move(progress)), chunk_(kChunk) {
    auto library = engine::LoadArchiveLibrary();
    if (!library) {
      error_ = library.error().message;
      return;
    }
    lib_ = *library;
    archive_ = lib_->write_new();
    lib_->write_set_format_pax_restricted(archive_);
    lib_->write_add_filter_none(archive_);
    // No blocking: every piece goes out as soon as it is written, and the
    // archive ends right after its two zero blocks.
    lib_->write_set_bytes_per_block(archive_, 0);
    if (lib_->write_open(archive_, this, nullptr, &Buffer::OnWrite, nullptr) != ARCHIVE_OK) {
      error_ = ArchiveError();
    }
    for (const ExtraFile& extra : context_.extra_files) {
      if (std::find(context_.entries.begin(), context_.entries.end(), extra.name) == context_.entries.end()) {
        appended_.push_back(&extra);
      }
    }
  }

  ~Buffer() override {
    if (archive_) lib_->write_free(archive_);
  }

  std::string error() const { return error_; }

 protected:
  // Large reads take file data straight from the file into the reader's
  // buffer: no copy on the way.
  std::streamsize xsgetn(char* out, std::streamsize count) override {
    std::streamsize done = 0;
    while (done < count) {
      if (gptr() < egptr()) {
        const std::streamsize n = std::min<std::streamsize>(egptr() - gptr(), count - done);
        std::copy(gptr(), gptr() + n, out + done);
        gbump(static_cast<int>(n));
        done += n;
      } else if (file_.is_open() && error_.empty()) {
        done += static_cast<std::streamsize>(ReadIntoOrThrow(out + done, static_cast<size_t>(count - done)));
      } else if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
        break;
      }
    }
    return done;
  }

  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // Headers and small files are copied pieces; the data of a file from the
    // context directory is read into the chunk and handed on from there.
    pending_.clear();
    while (pending_.empty() && !file_.is_open() && !finished_ && error_.empty()) Step();
    if (pending_.empty() && file_.is_open() && error_.empty()) {
      const size_t n = ReadIntoOrThrow(chunk_.data(), chunk_.size());
      setg(chunk_.data(), chunk_.data(), chunk_.data() + n);
      return traits_type::to_int_type(*gptr());
    }
    if (!error_.empty()) Fail();
    if (!pending_.empty()) {
      Sent(pending_.size());
      setg(pending_.data(), pending_.data(), pending_.data() + pending_.size());
      return traits_type::to_int_type(*gptr());
    }
    if (!reported_done_) {
      reported_done_ = true;
      if (progress_) progress_(sent_, true);
    }
    return traits_type::eof();
  }

 private:
  [[noreturn]] void Fail() {
    finished_ = true;
    throw std::runtime_error(error_);
  }

  void Sent(size_t size) {
    sent_ += size;
    if (progress_) progress_(sent_, false);
  }

  static la_ssize_t OnWrite(struct archive*, void* self, const void* data, size_t size) {
    auto* buffer = static_cast<Buffer*>(self);
    const char* bytes = static_cast<const char*>(data);
    // File data read into place is already where it belongs.
    if (!buffer->target_.empty() && bytes >= buffer->target_.data() &&
        bytes + size <= buffer->target_.data() + buffer->target_.size()) {
      buffer->target_taken_ += size;
      return static_cast<la_ssize_t>(size);
    }
    buffer->pending_.append(bytes, size);
    return static_cast<la_ssize_t>(size);
  }

  std::string ArchiveError() const {
    const char* text = lib_->error_string(archive_);
    return text ? text : "cannot write the context archive";
  }

  const ExtraFile* Replacement(const std::string& name) const {
    for (const ExtraFile& extra : context_.extra_files) {
      if (extra.name == name) return &extra;
    }
    return nullptr;
  }

  // Pack the next piece; `finished_` once the archive is complete.
  void Step() {
    if (memory_) {
      CopyFromMemory();
    } else if (next_entry_ < context_.entries.size()) {
      const std::string& name = context_.entries[next_entry_++];
      if (const ExtraFile* extra = Replacement(name)) {
        StartMemory(*extra);
      } else {
        StartEntry(name);
      }
    } else if (next_appended_ < appended_.size()) {
      StartMemory(*appended_[next_appended_++]);
    } else if (!closed_) {
      closed_ = true;
      if (lib_->write_close(archive_) != ARCHIVE_OK) error_ = ArchiveError();
    } else {
      finished_ = true;
    }
  }


  archive_entry* NewEntry(const std::string& name) {
    archive_entry* entry = lib_->entry_new();
    lib_->entry_set_pathname_utf8(entry, name.c_str());
    lib_->entry_set_uid(entry, 0);
    lib_->entry_set_gid(entry, 0);
    return entry;
  }

  bool WriteHeader(archive_entry* entry) {
    if (lib_->write_header(archive_, entry) < ARCHIVE_WARN) error_ = ArchiveError();
    lib_->entry_free(entry);
    return error_.empty();
  }

  void StartMemory(const ExtraFile& extra) {
    archive_entry* entry = NewEntry(extra.name);
    lib_->entry_set_filetype(entry, AE_IFREG);
    lib_->entry_set_perm(entry, 0600);
    lib_->entry_set_size(entry, static_cast<la_int64_t>(extra.content.size()));
    lib_->entry_set_mtime(entry, std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()), 0);
    if (!WriteHeader(entry)) return;
    memory_ = &extra;
    memory_offset_ = 0;
  }

  void CopyFromMemory() {
    const size_t n = std::min(kChunk, memory_->content.size() - memory_offset_);
    if (n > 0 && lib_->write_data(archive_, memory_->content.data() + memory_offset_, n) < 0) {
      error_ = ArchiveError();
      return;
    }
    memory_offset_ += n;
    if (memory_offset_ == memory_->content.size()) memory_ = nullptr;
  }

  void StartEntry(const std::string& name) {
    const fs::path path = engine::Utf8Path(context_.dir) / engine::Utf8Path(name);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec) {
      error_ = "can't stat '" + engine::Utf8(path) + "'";
      return;
    }
    archive_entry* entry = NewEntry(name);
    uint32_t mode = static_cast<uint32_t>(status.permissions()) & 07777;
    if (!platform::kPosixFileModes) mode = 0755;
    lib_->entry_set_perm(entry, mode);
    const auto written = fs::last_write_time(path, ec);
    if (!ec) {
      const auto when = std::chrono::file_clock::to_sys(written);
      lib_->entry_set_mtime(entry, std::chrono::system_clock::to_time_t(
                                         std::chrono::time_point_cast<std::chrono::system_clock::duration>(when)),
                              0);
    }
    uint64_t size = 0;
    if (fs::is_directory(status)) {
      lib_->entry_set_filetype(entry, AE_IFDIR);
    } else if (fs::is_symlink(status)) {
      lib_->entry_set_filetype(entry, AE_IFLNK);
      const fs::path target = fs::read_symlink(path, ec);
      lib_->entry_set_symlink_utf8(entry, engine::GenericUtf8(target).c_str());
    } else {
      lib_->entry_set_filetype(entry, AE_IFREG);
      size = fs::file_size(path, ec);
      if (!ec) file_.open(path, std::ios::binary);
      if (ec || !file_) {
        lib_->entry_free(entry);
        error_ = "no permission to read from '" + engine::Utf8(path) + "'";
        return;
      }
      lib_->entry_set_size(entry, static_cast<la_int64_t>(size));
    }
    if (!WriteHeader(entry)) return;
    remaining_ = size;
    if (remaining_ == 0 && file_.is_open()) file_.close();
  }

  // Read the next piece of the current file, at most `room` bytes, into
  // `out`, where the archive takes it as it lies; return its size. A file
  // that shrank since its header was written goes on with zeros; one that
  // grew is cut off.
  size_t ReadIntoOrThrow(char* out, size_t room) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, room));
    file_.read(out, static_cast<std::streamsize>(n));
    std::fill(out + file_.gcount(), out + n, '\0');
    remaining_ -= n;
    if (remaining_ == 0) file_.close();
    target_ = std::string_view(out, n);
    target_taken_ = 0;
    const bool written = lib_->write_data(archive_, out, n) >= 0;
    const bool whole = target_taken_ == n;
    target_ = {};
    if (!written || !whole) {
      error_ = written ? "cannot write the context archive" : ArchiveError();
      Fail();
    }
    Sent(n);
    return n;
  }

  PreparedContext context_;
  ContextProgress progress_;
  const engine::ArchiveLibrary* lib_ = nullptr;
  struct archive* archive_ = nullptr;
  std::vector<const ExtraFile*> appended_;
  size_t next_entry_ = 0;
  size_t next_appended_ = 0;
  const ExtraFile* memory_ = nullptr;
  size_t memory_offset_ = 0;
  std::ifstream file_;
  uint64_t remaining_ = 0;
  std::vector<char> chunk_;
  std::string pending_;
  // Where the file data being read straight into the reader's buffer lies.
  std::string_view target_;
  size_t target_taken_ = 0;
  uint64_t sent_ = 0;
  bool closed_ = false;
  bool finished_ = false;
  bool reported_done_ = false;
  std::string error_;
};

ContextStream::ContextStream(PreparedContext context, ContextProgress progress)
    : std::istream(nullptr), buffer_(std::make_unique<Buffer>(std::move(context), std::move(progress))) {
  rdbuf(buffer_.get());
}

ContextStream::~ContextStream() = default;

std::string ContextStream::error() const { return buffer_->error(); }

}  // namespace stowbay::buildfront
