// Remote builds (POST /api/<version>/builds): read the uploaded build context
// as it arrives, remember what it held, "build" the Dockerfile's steps and
// answer the engine's stream of JSON progress messages.

#include <httplib.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/strings.h"
#include "emulator/emulator_impl.h"

namespace stowbay::emulator {
namespace {

constexpr size_t kBlock = 512;
// Texts kept of the files the builder reads itself.
constexpr size_t kMaxKeptText = 1 << 20;
// Extended headers longer than this are not believed.
constexpr size_t kMaxExtendedHeader = 1 << 20;

// Reads a tar stream piece by piece: headers are parsed, file contents
// skipped, except those of `wanted` names, which are kept.
class TarScanner {
 public:
  // The results go straight into `out`, which is held by reference and must outlive the scanner.
  TarScanner(RecordedRequest& out, std::vector<std::string> wanted) : out_(out), wanted_(std::move(wanted)) {}

  // Pieces may be cut anywhere. Each turn of the loop either passes over entry data or fills the
  // current header block: with pieces of 300 and 300 bytes, the second gives 212 to the header and
  // 88 to what follows. Bytes are counted even after an error or the end of the archive, so
  // upload_bytes is the size of the whole upload.
  void Feed(const char* data, size_t size) {
    out_.upload_bytes += size;
    while (size > 0 && out_.archive_error.empty() && !ended_) {
      if (skip_ > 0) {
        const size_t n = static_cast<size_t>(std::min<std::uint64_t>(skip_, size));
        Consume(data, n);
        data += n;
        size -= n;
        continue;
      }
      const size_t n = std::min(kBlock - header_.size(), size);
      header_.append(data, n);
      data += n;
      size -= n;
      if (header_.size() == kBlock) Header();
    }
  }

  // Called once the upload is complete.
  void Finish() {
    // An archive that stops inside an entry, or after entries without a zero block, is cut short.
    // One zero block is enough to pass here, and so is an upload with no bytes at all.
    if (out_.archive_error.empty() && !ended_ && (skip_ > 0 || !header_.empty() || !out_.archive_entries.empty())) {
      if (zero_blocks_ == 0) out_.archive_error = "unexpected EOF";
    }
  }

 private:
  // A set high bit in the first byte marks a binary number: the remaining bytes are read as
  // big-endian and the first is left out. Otherwise octal digits are read up to the first other
  // character, so "0000644" gives 420.
  static std::uint64_t Octal(const char* field, size_t size) {
    if (static_cast<unsigned char>(field[0]) & 0x80) {
      std::uint64_t value = 0;
      for (size_t i = 1; i < size; ++i) value = value << 8 | static_cast<unsigned char>(field[i]);
      return value;
    }
    std::uint64_t value = 0;
    for (size_t i = 0; i < size && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
    return value;
  }

  // A name that fills its field has no terminating NUL, hence the bounded length.
  static std::string Field(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

  void Header() {
    // The block is taken out and header_ emptied at once, so that each return below leaves it
    // ready for the next header.
    const std::string block = std::move(header_);
    header_.clear();
    // Two zero blocks in a row end the archive, after which Feed only counts bytes. A real header
    // in between starts the count again.
    if (block.find_first_not_of('\0') == std::string::npos) {
      if (++zero_blocks_ == 2) ended_ = true;
      return;
    }
    zero_blocks_ = 0;
    unsigned sum = 0;
    // The checksum is taken with its own field, bytes 148 to 155, read as spaces.
    for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
    if (sum != Octal(block.data() + 148, 8)) {
      out_.archive_error = "archive/tar: invalid tar header";
      return;
    }
    const char type = block[156];
    std::uint64_t size = Octal(block.data() + 124, 12);
    std::string name = Field(block.data(), 100);
    // A prefix "a/b" and a name "c" make "a/b/c".
    if (block.compare(257, 5, "ustar") == 0) {
      const std::string prefix = Field(block.data() + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    // These entries describe the one that follows: their data is gathered in extended_ and they
    // are not listed in archive_entries.
    if (type == 'x' || type == 'L') {
      if (size > kMaxExtendedHeader) {
        out_.archive_error = "archive/tar: extended header too long";
        return;
      }
      mode_ = type == 'x' ? Mode::kPax : Mode::kLongName;
      extended_.clear();
    } else if (type == 'g') {
      mode_ = Mode::kSkip;
    } else {
      // Overrides from preceding extended headers apply to this entry alone, so they are cleared
      // after use. The pax path is taken last and therefore wins over a long name.
      if (!long_name_.empty()) name = std::move(long_name_);
      if (!pax_path_.empty()) name = std::move(pax_path_);
      if (pax_size_) size = *pax_size_;
      long_name_.clear();
      pax_path_.clear();
      pax_size_.reset();
      out_.archive_entries.push_back(name);
      // Links, folders and other special entries have their size set to 0 below; counting a size
      // they carry would make the scanner pass over the next headers as data.
      const bool regular = type == '0' || type == '\0' || type == '7';
      mode_ = regular && std::find(wanted_.begin(), wanted_.end(), name) != wanted_.end() ? Mode::kKeep : Mode::kSkip;
      kept_name_ = name;
      // Only regular files carry data.
      if (!regular) size = 0;
    }
    data_left_ = size;
    // Data is padded to whole blocks: for 700 bytes, skip_ is 1024 while data_left_ stays 700, so
    // the last 324 bytes are passed over without being kept.
    skip_ = (size + kBlock - 1) / kBlock * kBlock;
    // With no data Consume is never called for this entry, so it has to be closed here.
    if (skip_ == 0) EndOfData();
  }

  // Feed passes at most skip_ bytes, so `n` never reaches into the next header. `useful` leaves
  // out the padding.
  void Consume(const char* data, size_t n) {
    const size_t useful = static_cast<size_t>(std::min<std::uint64_t>(data_left_, n));
    if (mode_ == Mode::kPax || mode_ == Mode::kLongName) {
      extended_.append(data, useful);
    } else if (mode_ == Mode::kKeep) {
      std::string& text = out_.archive_texts[kept_name_];
      // The text stops growing at kMaxKeptText and the rest is dropped without an error. The inner
      // min keeps the subtraction from going below zero.
      text.append(data, std::min(useful, kMaxKeptText - std::min(kMaxKeptText, text.size())));
    }
    data_left_ -= useful;
    skip_ -= n;
    if (skip_ == 0) EndOfData();
  }

  void EndOfData() {
    if (mode_ == Mode::kLongName) {
      long_name_ = extended_.substr(0, extended_.find('\0'));
    } else if (mode_ == Mode::kPax) {
      // Records of the form "<length> <key>=<value>\n".
      size_t at = 0;
      // The length counts the whole record, its own digits, the space and the newline included.
      // "12 path=a/b\n" is 12 bytes long; with the space at offset 2, the substring takes 12 - 2 -
      // 2 = 8 characters, "path=a/b".
      while (at < extended_.size()) {
        const size_t space = extended_.find(' ', at);
        if (space == std::string::npos) break;
        const size_t length = std::strtoull(extended_.c_str() + at, nullptr, 10);
        // A length of 0 would never move `at` forward, and one past the end would run out of the
        // data; either ends the reading, and records already read stay in force.
        if (length == 0 || at + length > extended_.size()) break;
        const std::string record = extended_.substr(space + 1, at + length - space - 2);
        const size_t equals = record.find('=');
        if (equals != std::string::npos) {
          const std::string key = record.substr(0, equals);
          if (key == "path") pax_path_ = record.substr(equals + 1);
          if (key == "size") pax_size_ = std::strtoull(record.c_str() + equals + 1, nullptr, 10);
        }
        at += length;
      }
    }
    mode_ = Mode::kSkip;
  }

  // What Consume does with the current entry's data: drop it, add it to archive_texts, or gather
  // it in extended_ for EndOfData.
  enum class Mode { kSkip, kKeep, kPax, kLongName };

  RecordedRequest& out_;
  std::vector<std::string> wanted_;
  std::string header_;
  // Bytes up to the next header, padding included; data_left_ counts only the content among them.
  std::uint64_t skip_ = 0;
  std::uint64_t data_left_ = 0;
  Mode mode_ = Mode::kSkip;
  std::string kept_name_;
  std::string extended_;
  // This and the two pax fields wait here from the end of an extended header until the next
  // ordinary header takes them.
  std::string long_name_;
  std::string pax_path_;
  std::optional<std::uint64_t> pax_size_;
  int zero_blocks_ = 0;
  bool ended_ = false;
};

std::string Trim(std::string_view text) { return std::string(base::Trim(text, " \t\r")); }

// The instructions of `dockerfile`: comments and blank lines dropped,
// continuation lines joined.
std::vector<std::string> Instructions(const std::string& dockerfile) {
  std::vector<std::string> out;
  std::string pending;
  for (const std::string& raw : Split(dockerfile, '\n')) {
    std::string line = Trim(raw);
    if (pending.empty() && (line.empty() || line.front() == '#')) continue;
    if (!line.empty() && line.back() == '\\') {
      line.pop_back();
      // "RUN a \" followed by "  b" becomes "RUN a b": the backslash goes and one space joins the
      // parts.
      pending += Trim(line) + " ";
      continue;
    }
    pending += line;
    if (!Trim(pending).empty()) out.push_back(Trim(pending));
    pending.clear();
  }
  // A last line that ends in a backslash still yields its instruction.
  if (!Trim(pending).empty()) out.push_back(Trim(pending));
  return out;
}

// The exit code of a "RUN" command line: "exit N" or "false" fail.
int ExitCode(const std::string& command) {
  // The command is never run, only its text is judged. "make && exit 3" gives 3, while "echo exit
  // 3" gives 0 because no separator stands before "exit".
  static const RE2 kExit(R"((?:^|[;&|]\s*)exit\s+(\d+))");
  int code = 0;
  if (RE2::PartialMatch(command, kExit, &code)) return code;
  if (command == "false" || EndsWith(command, "&& false")) return 1;
  return 0;
}

}  // namespace

// The Dockerfile's name defaults here as it does in Build; the two must agree, since Build looks
// the text up under the name the scanner was told to keep.
RecordedRequest Emulator::Impl::ReadBuildContext(const httplib::Request& req,
                                                 const httplib::ContentReader& content_reader) {
  RecordedRequest upload;
  std::string dockerfile = req.get_param_value("dockerfile");
  if (dockerfile.empty()) dockerfile = "Dockerfile";
  TarScanner scanner(upload, {dockerfile, ".dockerignore"});
  content_reader([&scanner](const char* data, size_t size) {
    scanner.Feed(data, size);
    // Reading goes on even after the archive turned out bad; Build reports archive_error later.
    return true;
  });
  scanner.Finish();
  return upload;
}

// Problems with the archive or the tag are answered with an HTTP error status. From the Dockerfile
// on, a failure is a 200 answer whose last line carries the error, after the progress lines
// already collected in `body`.
Answer Emulator::Impl::Build(const RecordedRequest& request, const std::string& host) {
  std::string body;
  auto line = [&body](const json& message) { body += message.dump() + "\n"; };
  auto fail = [&](const std::string& message, int code) {
    json detail = {{"message", message}};
    if (code != 0) detail["code"] = code;
    line({{"errorDetail", detail}, {"error", message}});
    Answer answer{200, body, "application/json", {}};
    answer.stream_lines = true;
    return answer;
  };

  if (!request.archive_error.empty()) return Error(400, "SBC0028E", "Cannot read the build context: " + request.archive_error);
  const std::string tag = request.Param("t");
  Reference ref;
  if (!tag.empty()) {
    ref = ParseReference(tag, false);
    if (ref.repository.empty() || ref.namespace_.empty() || !ref.digest.empty()) return Error(400, "SBI0101E");
    if (!Owns(ref.namespace_)) return Error(403, "SBG0002E");
  }

  const std::string dockerfile_name = request.Param("dockerfile").empty() ? "Dockerfile" : request.Param("dockerfile");
  auto text = request.archive_texts.find(dockerfile_name);
  if (text == request.archive_texts.end()) {
    return fail("Cannot locate specified Dockerfile: " + dockerfile_name, 0);
  }
  const std::vector<std::string> steps = Instructions(text->second);
  if (steps.empty()) return fail("the Dockerfile (" + dockerfile_name + ") cannot be empty", 0);

  // The running serial makes each id differ, even for two equal steps in one Dockerfile.
  auto short_hex = [this](const std::string& seed) { return Sha256Hex(seed + std::to_string(++serial)).substr(0, 12); };
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::string& step = steps[i];
    line({{"stream", "Step " + std::to_string(i + 1) + "/" + std::to_string(steps.size()) + " : " + step + "\n"}});
    const size_t space = step.find_first_of(" \t");
    const std::string instruction = base::AsciiUpper(step.substr(0, space));
    const std::string rest = space == std::string::npos ? "" : Trim(step.substr(space + 1));
    if (instruction == "FROM") {
      // A base image that is not cached yet: a few layers come down.
      const std::string layer = short_hex("layer:" + rest);
      // "node:18 AS build" is cut to "node:18", which is shown as repository library/node with id
      // 18.
      const std::string base = rest.substr(0, rest.find(' '));
      const size_t colon = base.rfind(':');
      // A colon with a slash after it belongs to a port: "localhost:5000/app" has no tag and is
      // shown as "latest".
      const bool tagged = colon != std::string::npos && base.find('/', colon) == std::string::npos;
      std::string repository = tagged ? base.substr(0, colon) : base;
      if (repository.find('/') == std::string::npos) repository = "library/" + repository;
      line({{"status", "Pulling from " + repository}, {"id", tagged ? base.substr(colon + 1) : "latest"}});
      line({{"status", "Pulling fs layer"}, {"progressDetail", json::object()}, {"id", layer}});
      const std::int64_t total = 2'811'478;
      // Integer division makes the three percentages 24, 50 and 100.
      for (std::int64_t current : {total / 4, total / 2, total}) {
        line({{"status", "Downloading"},
              {"progressDetail", {{"current", current}, {"total", total}}},
              {"progress", std::to_string(current * 100 / total) + "%"},
              {"id", layer}});
      }
      line({{"status", "Pull complete"}, {"progressDetail", json::object()}, {"id", layer}});
      line({{"status", "Digest: sha256:" + Sha256Hex("digest:" + rest)}});
    } else if (instruction == "COPY" || instruction == "ADD") {
      // Every plain source must have been uploaded.
      std::vector<std::string> words = Split(rest, ' ');
      // Repeated spaces leave empty words; they and options such as --chown go, so that only
      // sources and the destination remain.
      std::erase_if(words, [](const std::string& w) { return w.empty() || StartsWith(w, "--"); });
      // The last word is the destination and is not checked: "COPY a b /app/" looks for a and b.
      for (size_t w = 0; w + 1 < words.size(); ++w) {
        std::string source = words[w];
        while (StartsWith(source, "./")) source = source.substr(2);
        if (source.empty() || source == "." || source.find_first_of("*?[") != std::string::npos) continue;
        // Folders may be listed with a closing slash, so "src" is also met by "src/".
        const bool present = std::any_of(request.archive_entries.begin(), request.archive_entries.end(),
                                         [&](const std::string& e) { return e == source || e == source + "/"; });
        if (!present) {
          return fail("COPY failed: file not found in build context or excluded by .dockerignore: stat " + source +
                          ": file does not exist",
                      0);
        }
      }
    } else if (instruction == "RUN") {
      line({{"stream", " ---> Running in " + short_hex("run:" + rest) + "\n"}});
      if (const int code = ExitCode(rest); code != 0) {
        return fail("The command '/bin/sh -c " + rest + "' returned a non-zero code: " + std::to_string(code), code);
      }
    }
    line({{"stream", " ---> " + short_hex("step:" + step) + "\n"}});
  }

  // The serial gives a repeated build of the same context a new id.
  std::string id = "sha256:" + Sha256Hex("build:" + std::to_string(request.upload_bytes) + tag + std::to_string(++serial));
  line({{"aux", {{"ID", id}}}});
  // Skips the seven characters of "sha256:" and shows the next twelve.
  line({{"stream", "Successfully built " + id.substr(7, 12) + "\n"}});
  if (!tag.empty()) {
    Image image;
    image.name = ref.namespace_ + "/" + ref.repository + ":" + (ref.tag.empty() ? "latest" : ref.tag);
    image.id = id;
    image.created = Now();
    image.size = 5'000'000 + static_cast<std::int64_t>(request.upload_bytes / 4);
    // A rebuilt tag replaces the earlier image of that name; public images are left alone.
    std::erase_if(state.images, [&](const Image& i) { return !i.public_image && i.name == image.name; });
    Normalize(image, started);
    state.images.push_back(image);
    line({{"stream", "Successfully tagged " + host + "/" + image.name + "\n"}});
  }
  Answer answer{200, body, "application/json", {}};
  answer.stream_lines = true;
  return answer;
}

}  // namespace stowbay::emulator
