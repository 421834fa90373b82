#include "engine/tar_unpack.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "engine/archive_library.h"
#include "engine/unpacked_links.h"
#include "engine/utf8_path.h"
#include "platform/files.h"
#include "platform/tree_cleanup.h"

namespace stowbay::engine {
namespace {

namespace fs = std::filesystem;

// Large blocks keep the number of reads, inflate calls and writes small.
constexpr size_t kReadBlock = 1 << 20;
constexpr size_t kInflatedBlock = 1 << 20;
// Inflated blocks waiting for the tar reader; bounds the memory used.
constexpr size_t kQueuedBlocks = 8;

bool EndsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Where the tar bytes come from: the file itself, or the file inflated on a
// thread of its own, so that inflating and writing the files overlap.
class Source {
 public:
  virtual ~Source() = default;
  // Return the next piece (valid until the next call); empty at the end.
  virtual base::Expected<std::string_view> Next() = 0;
};

class FileReader {
 public:
  FileReader(platform::InputFile& file, const UnpackProgress& progress) : file_(file), progress_(progress) {}

  // Read up to `size` bytes into `buffer`; 0 at the end.
  base::Expected<size_t> Read(char* buffer, size_t size) {
    const size_t got = SB_TRY(file_.Read(buffer, size));
    done_ += got;
    if (progress_ && got > 0) progress_(done_, std::max(file_.size(), done_));
    return got;
  }

 private:
  platform::InputFile& file_;
  const UnpackProgress& progress_;
  uint64_t done_ = 0;
};

class PlainSource : public Source {
 public:
  explicit PlainSource(FileReader& file) : file_(file), buffer_(kReadBlock, '\0') {}
  base::Expected<std::string_view> Next() override {
    const size_t got = SB_TRY(file_.Read(buffer_.data(), buffer_.size()));
    return std::string_view(buffer_.data(), got);
  }

 private:
  FileReader& file_;
  std::string buffer_;
};

class GzipSource : public Source {
 public:
  explicit GzipSource(FileReader& file) : file_(file) {
    // An interrupt is handled on the thread that writes the files, so that
    // the removal of the unpack folder does not race the writing.
    platform::InterruptsHeldBack on_the_worker;
    worker_ = std::thread([this] { Inflate(); });
  }
  ~GzipSource() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }

  base::Expected<std::string_view> Next() override {
    std::unique_lock lock(mutex_);
    if (current_) free_.push_back(std::move(current_));
    changed_.notify_all();
    changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
    if (ready_.empty()) {
      if (error_) return *error_;
      return std::string_view();
    }
    current_ = std::move(ready_.front());
    ready_.pop_front();
    return std::string_view(*current_);
  }

 private:
  using Block = std::unique_ptr<std::string>;

  // Wait for a free block; none once the reader has stopped.
  Block TakeFreeBlock() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stop_ || !free_.empty() || ready_.size() + taken_ < kQueuedBlocks; });
    if (stop_) return nullptr;
    ++taken_;
    if (!free_.empty()) {
      Block block = std::move(free_.back());
      free_.pop_back();
      return block;
    }
    return std::make_unique<std::string>();
  }

  void Hand(Block block) {
    std::lock_guard lock(mutex_);
    --taken_;
    ready_.push_back(std::move(block));
    changed_.notify_all();
  }

  void Finish(std::optional<base::Error> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
    finished_ = true;
    changed_.notify_all();
  }

  void Inflate() {
    z_stream stream{};
    // 16 + window bits: a gzip wrapper is expected and checked.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
      Finish(base::MakeError("gzip: cannot initialise"));
      return;
    }
    std::string input(kReadBlock, '\0');
    std::optional<base::Error> error;
    bool at_member_end = false;
    bool any_input = false;
    Block block;
    for (bool more = true; more && !error;) {
      auto got = file_.Read(input.data(), input.size());
      if (!got) {
        error = got.error();
        break;
      }
      if (*got == 0) {
        if (!any_input) error = base::MakeError("gzip: unexpected EOF");
        else if (!at_member_end) error = base::MakeError("gzip: unexpected EOF");
        break;
      }
      any_input = true;
      stream.next_in = reinterpret_cast<Bytef*>(input.data());
      stream.avail_in = static_cast<uInt>(*got);
      while (stream.avail_in > 0 && !error) {
        if (at_member_end) {
          // Concatenated gzip members make one stream.
          inflateReset(&stream);
          at_member_end = false;
        }
        if (!block) {
          block = TakeFreeBlock();
          if (!block) {
            more = false;
            break;
          }
          block->resize(kInflatedBlock);
          stream.next_out = reinterpret_cast<Bytef*>(block->data());
          stream.avail_out = static_cast<uInt>(block->size());
        }
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
          at_member_end = true;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
          error = base::MakeError(std::string("gzip: invalid header or data") +
                                  (stream.msg ? std::string(": ") + stream.msg : std::string()));
          break;
        }
        if (stream.avail_out == 0 || at_member_end) {
          block->resize(block->size() - stream.avail_out);
          if (!block->empty()) Hand(std::move(block));
          block.reset();
        }
      }
    }
    if (block && !error) {
      block->resize(block->size() - stream.avail_out);
      if (!block->empty()) Hand(std::move(block));
    }
    inflateEnd(&stream);
    Finish(std::move(error));
  }

  FileReader& file_;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> ready_;
  std::vector<Block> free_;
  Block current_;
  size_t taken_ = 0;
  bool stop_ = false;
  bool finished_ = false;
  std::optional<base::Error> error_;
};

struct ReadContext {
  Source* source;
  std::optional<base::Error> error;
};

la_ssize_t ReadCallback(struct archive*, void* data, const void** buffer) {
  auto* context = static_cast<ReadContext*>(data);
  auto piece = context->source->Next();
  if (!piece) {
    context->error = piece.error();
    return ARCHIVE_FATAL;
  }
  *buffer = piece->data();
  return static_cast<la_ssize_t>(piece->size());
}

// The entry name as relative components, "." and empty ones dropped; none
// when it is absolute or climbs with "..".
std::optional<std::vector<std::string>> SplitEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

std::string JoinParts(const std::vector<std::string>& parts, size_t count) {
  std::string joined;
  for (size_t i = 0; i < count; ++i) {
    if (i) joined += '/';
    joined += parts[i];
  }
  return joined;
}

// Whether `path` lies below `root`, judged by the names alone, with the
// platform's idea of separators and roots: on Windows "a\\..\\.." climbs
// and "C:x" names another drive.
bool LiesBelow(const fs::path& root, const fs::path& path, bool root_itself = false) {
  const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty()) return false;
  if (relative == "." || relative == "./") return root_itself;
  return *relative.begin() != "..";
}

// Whether the target `target` of a link at `link` (below `root`) stays below
// `root`.
bool LinkStaysInside(const fs::path& root, const fs::path& link, const std::string& target) {
  const fs::path to = Utf8Path(target);
  if (target.empty() || to.has_root_name() || to.has_root_directory()) return false;
  const fs::path resolved = link.parent_path() / to;
  return LiesBelow(root, resolved, true);
}

std::string LinkError(const std::string& name, const std::string& target, LinkJudgement judgement) {
  if (judgement == LinkJudgement::kTooDeep) {
    return name + ": link target " + target + " passes through too many symbolic links";
  }
  return name + ": link target " + target + " leads outside the destination folder";
}

// `bytes` for people: "512 bytes", "3.5 MiB".
std::string HumanSize(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

// How many bytes the archive `file` at least unpacks to: a plain tar its own
// size, a gzip-compressed one what its last four bytes say (the size of the
// last member's data modulo 2^32, so no more than a hint); 0 when unknown.
uint64_t ExpandedSizeHint(platform::InputFile& file, bool gzip) {
  if (!gzip) return file.size();
  // A header of 10 bytes and a trailer of 8 around the data.
  if (file.size() < 18) return 0;
  unsigned char trailer[4];
  auto got = file.ReadAt(file.size() - 4, reinterpret_cast<char*>(trailer), sizeof trailer);
  if (!got || *got != sizeof trailer) return 0;
  return uint64_t{trailer[0]} | uint64_t{trailer[1]} << 8 | uint64_t{trailer[2]} << 16 | uint64_t{trailer[3]} << 24;
}

char TypeFlag(unsigned type, bool hard_link) {
  if (hard_link) return '1';
  switch (type) {
    case AE_IFCHR: return '3';
    case AE_IFBLK: return '4';
    case AE_IFIFO: return '6';
    default: return '?';
  }
}

class Unpacker {
 public:
  Unpacker(const ArchiveLibrary& lib, struct archive* reader, fs::path destination, uint64_t free_space)
      : lib_(lib), reader_(reader), destination_(std::move(destination)), free_space_(free_space) {}

  base::Expected<void> Entry(struct archive_entry* entry) {
    const char* raw_name = lib_.entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    auto parts = SplitEntryName(name);
    if (!parts) return base::MakeError(name + ": path leads outside the destination folder");
    // A path through a link unpacked before would write where the link points.
    for (size_t count = 1; count < parts->size(); ++count) {
      const std::string prefix = JoinParts(*parts, count);
      if (links_.Contains(prefix)) {
        return base::MakeError(name + ": path passes through the symbolic link " + prefix);
      }
    }
    const std::string relative = JoinParts(*parts, parts->size());
    const fs::path target = relative.empty() ? destination_ : destination_ / Utf8Path(relative);
    const char* hard_link = lib_.entry_hardlink(entry);
    const unsigned type = lib_.entry_filetype(entry);
    if (hard_link == nullptr && type == AE_IFDIR) {
      return platform::CreateDirectories(Utf8(target), 0755);
    }
    if (relative.empty() || !LiesBelow(destination_, target)) {
      return base::MakeError(name + ": path leads outside the destination folder");
    }
    if (hard_link == nullptr && type == AE_IFREG) {
      SB_TRY(MakeParent(target));
      return WriteFile(name, relative, target, lib_.entry_perm(entry), lib_.entry_size(entry));
    }
    if (hard_link == nullptr && type == AE_IFLNK) {
      const char* link_target = lib_.entry_symlink(entry);
      const std::string link = link_target ? link_target : "";
      if (!LinkStaysInside(destination_, target, link)) {
        return base::MakeError(LinkError(name, link, LinkJudgement::kOutside));
      }
      // Judged by where it leads through the links unpacked so far; links
      // unpacked later can change that, so all are judged again at the end.
      if (const LinkJudgement judgement = links_.Judge(relative, link); judgement != LinkJudgement::kInside) {
        return base::MakeError(LinkError(name, link, judgement));
      }
      SB_TRY(MakeParent(target));
      std::error_code error;
      fs::create_symlink(Utf8Path(link), target, error);
      if (error) return base::MakeError("symlink " + link + " " + Utf8(target) + ": " + error.message());
      links_.Add(relative, link);
      return {};
    }
    return base::MakeError(name + ": unknown type flag: " + std::string(1, TypeFlag(type, hard_link != nullptr)));
  }

  // Judge every link again now that all are there; one that leads out of
  // the folder is removed and reported.
  base::Expected<void> Finish() {
    const auto [name, judgement] = links_.FirstLeadingAstray();
    if (name.empty()) return {};
    const std::string target = links_.Target(name);
    std::error_code ignored;
    fs::remove(destination_ / Utf8Path(name), ignored);
    return base::MakeError(LinkError(name, target, judgement));
  }

 private:
  base::Expected<void> MakeParent(const fs::path& target) {
    fs::path parent = target.parent_path();
    if (parent == last_parent_) return {};
    SB_TRY(platform::CreateDirectories(Utf8(parent), 0755));
    last_parent_ = parent;
    return {};
  }

  // Make sure `size` more bytes fit, asking the file system again when the
  // free space known so far would not hold them.
  base::Expected<void> Reserve(const std::string& name, uint64_t size) {
    if (size > free_space_) free_space_ = SB_TRY(platform::FreeSpace(Utf8(destination_)));
    if (size > free_space_) {
      return base::MakeError(name + ": not enough free space in " + Utf8(destination_) + ": " + HumanSize(size) +
                             " needed, " + HumanSize(free_space_) + " free");
    }
    free_space_ -= size;
    return {};
  }

  base::Expected<void> WriteFile(const std::string& name, const std::string& relative, const fs::path& target,
                                 unsigned perm, la_int64_t size) {
    SB_TRY(Reserve(name, size > 0 ? static_cast<uint64_t>(size) : 0));
    // Never write through a link unpacked before: replace it.
    if (links_.Remove(relative)) {
      std::error_code ignored;
      fs::remove(target, ignored);
    }
    platform::OutputFile out = SB_TRY(platform::OutputFile::Create(Utf8(target), perm & 0777));
    la_int64_t position = 0;
    for (;;) {
      const void* data = nullptr;
      size_t got = 0;
      la_int64_t offset = 0;
      const int status = lib_.read_data_block(reader_, &data, &got, &offset);
      if (status == ARCHIVE_EOF) break;
      if (status < ARCHIVE_WARN) return base::MakeError(name + ": " + ErrorText());
      if (offset != position) {
        // A hole in a sparse entry.
        SB_TRY(out.Seek(static_cast<uint64_t>(offset)));
        position = offset;
      }
      SB_TRY(out.Write(std::string_view(static_cast<const char*>(data), got)));
      position += static_cast<la_int64_t>(got);
    }
    if (position < size) SB_TRY(out.Seek(static_cast<uint64_t>(size)));
    return out.Close();
  }

  std::string ErrorText() const {
    const char* text = lib_.error_string(reader_);
    return text ? text : "unreadable archive";
  }

  const ArchiveLibrary& lib_;
  struct archive* reader_;
  fs::path destination_;
  fs::path last_parent_;
  UnpackedLinks links_;
  // Free space of the destination's file system, less what was written.
  uint64_t free_space_;
};

// The kind of the archive named `name`: gzip-compressed or plain.
base::Expected<bool> IsGzip(const std::string& name) {
  const std::string lower = base::AsciiLower(name);
  if (EndsWith(lower, ".tar.gz") || EndsWith(lower, ".tgz")) return true;
  if (EndsWith(lower, ".tar")) return false;
  return base::MakeError("archive was not a tar or tar.gz");
}

base::Expected<void> Unpack(platform::InputFile& file, bool gzip, const std::string& destination,
                            const UnpackProgress& progress) {
  SB_TRY(platform::CreateDirectories(destination, 0755));
  // A full disk is reported before anything is written, as far as the
  // archive tells its size in advance.
  const uint64_t free_space = SB_TRY(platform::FreeSpace(destination));
  if (const uint64_t expanded = ExpandedSizeHint(file, gzip); expanded > free_space) {
    return base::MakeError("not enough free space in " + destination + " to unpack " + file.path() +
                           ": it unpacks to at least " + HumanSize(expanded) + ", " + HumanSize(free_space) + " free");
  }
  const ArchiveLibrary& lib = *SB_TRY(LoadArchiveLibrary());
  FileReader reader_file(file, progress);
  std::unique_ptr<Source> source;
  if (gzip) {
    source = std::make_unique<GzipSource>(reader_file);
  } else {
    source = std::make_unique<PlainSource>(reader_file);
  }
  ReadContext context{source.get(), std::nullopt};
  std::unique_ptr<struct archive, int (*)(struct archive*)> reader(lib.read_new(), lib.read_free);
  if (!reader) return base::MakeError("tar: out of memory");
  lib.read_support_format_tar(reader.get());
  auto error_text = [&]() -> std::string {
    if (context.error) return context.error->message;
    const char* text = lib.error_string(reader.get());
    return text ? text : "unreadable archive";
  };
  if (lib.read_open(reader.get(), &context, nullptr, ReadCallback, nullptr) != ARCHIVE_OK) {
    return base::MakeError(error_text());
  }
  Unpacker unpacker(lib, reader.get(), Utf8Path(destination), free_space);
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int status = lib.read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return base::MakeError(error_text());
    auto unpacked = unpacker.Entry(entry);
    if (!unpacked) {
      if (context.error) return *context.error;
      return unpacked;
    }
  }
  if (context.error) return *context.error;
  return unpacker.Finish();
}

}  // namespace

base::Expected<void> UnpackTar(const std::string& archive, const std::string& destination,
                               const UnpackProgress& progress) {
  const bool gzip = SB_TRY(IsGzip(archive));
  platform::InputFile file = SB_TRY(platform::InputFile::Open(archive));
  return Unpack(file, gzip, destination, progress);
}

base::Expected<void> UnpackTarBeneath(const std::string& root, const std::string& relative,
                                      const std::string& destination) {
  const bool gzip = SB_TRY(IsGzip(relative));
  platform::InputFile file = SB_TRY(platform::InputFile::OpenBeneath(root, relative));
  return Unpack(file, gzip, destination, {});
}

}  // namespace stowbay::engine
