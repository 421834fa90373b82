/*
 * Collects build flags, then packs a context directory, streams it to the engine and renders the
 * engine's answer. `SetFlag` calls come first, since `Execute` copies the collected values into
 * the request options. During the upload the context stream reports its byte count to the progress
 * display, and afterwards the response body is read message by message. Both write to the same
 * output through a locking stream buffer. In quiet mode they write to separate held buffers
 * instead, which are shown only on certain failures.
 */
#include "buildfront/build.h"

#include <chrono>
#include <mutex>
#include <sstream>

#include "base/parse_bool.h"
#include "buildfront/context.h"
#include "buildfront/json_messages.h"
#include "engine/archive_library.h"
#include "platform/environment.h"
#include "platform/file_modes.h"

namespace stowbay::buildfront {

// The header's extern declaration gives this array external linkage; a const at namespace scope
// would otherwise be visible in this file alone.
const char kWindowsPermissionWarning[] =
    "SECURITY WARNING: You are building a Docker image from Windows against a non-Windows Docker host. All files and "
    "directories added to build context will have '-rwxr-xr-x' permissions. It is recommended to double check and "
    "reset permissions for sensitive files and directories.";

namespace {

constexpr char kSendingContext[] = "Sending build context to Docker daemon";
// How often the upload figure is redrawn on a terminal.
constexpr std::chrono::milliseconds kRedrawInterval{100};

// Puts the flag's name into the error: "maybe" for "pull" gives: invalid argument "maybe" for
// "--pull" flag.
base::Expected<bool> ParseBool(std::string_view name, const std::string& value) {
  if (std::optional<bool> parsed = base::ParseBool(value)) return *parsed;
  return base::MakeError("invalid argument \"" + value + "\" for \"--" + std::string(name) + "\" flag");
}

// An output stream that several threads may write to, one write at a time.
class LockedBuffer : public std::streambuf {
 public:
  // Sets up no buffer of its own, so every write goes straight to `target`. Both references must
  // outlive this object. The lock covers a single write, so text that must stay together has to be
  // written in one piece.
  LockedBuffer(std::ostream& target, std::mutex& mutex) : target_(target), mutex_(mutex) {}

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    std::lock_guard lock(mutex_);
    target_.write(data, size);
    return size;
  }
  int_type overflow(int_type c) override {
    // An end-of-file argument carries no character to write, and any value other than end-of-file
    // reports success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    // `xsputn` takes the lock itself. Locking here as well would deadlock, as the mutex is not
    // recursive.
    xsputn(&ch, 1);
    return c;
  }
  int sync() override {
    std::lock_guard lock(mutex_);
    target_.flush();
    return 0;
  }

 private:
  std::ostream& target_;
  std::mutex& mutex_;
};

// Shows how much of the context has been sent: redrawn in place on a
// terminal, else one line once everything is sent.
class UploadProgress {
 public:
  UploadProgress(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

  void Update(uint64_t bytes, bool done) {
    const auto now = std::chrono::steady_clock::now();
    // The final call always gets through. Earlier ones are dropped off a terminal, and on one when
    // the last drawing is under 100 ms old.
    if (!done && (!terminal_ || now - last_ < kRedrawInterval)) return;
    last_ = now;
    char figure[64];
    // Padding to eight characters lets a shorter figure cover a longer one when the line is
    // redrawn in place.
    std::snprintf(figure, sizeof figure, "%8s", HumanSize(static_cast<double>(bytes)).c_str());
    // The whole line is built first and written once, so that output from another thread cannot
    // land in the middle of it.
    std::string line = std::string(kSendingContext) + " " + figure;
    if (terminal_) line = "\r" + line;
    if (done) line += "\n";
    out_ << line;
    out_.flush();
  }

 private:
  std::ostream& out_;
  bool terminal_;
  std::chrono::steady_clock::time_point last_{};
};

// The image ID from the "Successfully built <id>" line of `text`, if any.
std::string BuiltImageFrom(const std::string& text) {
  static constexpr std::string_view kBuilt = "Successfully built ";
  // Searches from the end, because earlier build output may contain the same words. For
  // "Successfully built 0123abcd" and a line feed, the ID runs from position 19 to 27.
  const size_t at = text.rfind(kBuilt);
  if (at == std::string::npos) return "";
  const size_t start = at + kBuilt.size();
  const size_t end = text.find_first_of(" \r\n", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

std::map<std::string, std::optional<std::string>> ConvertKVStringsToMapWithNil(
    const std::vector<std::string>& values) {
  std::map<std::string, std::optional<std::string>> result;
  for (const std::string& value : values) {
    // Splits at the first equals sign, so "C=x=y" maps "C" to "x=y". A key given twice keeps its
    // last entry.
    const size_t equals = value.find('=');
    if (equals == std::string::npos) {
      result[value] = std::nullopt;
    } else {
      result[value.substr(0, equals)] = value.substr(equals + 1);
    }
  }
  return result;
}

base::Expected<std::string> ValidateBuildArg(const std::string& value) {
  const size_t equals = value.find('=');
  // Without an equals sign the position is npos and the key is the whole value. An empty value is
  // therefore refused just like "=value".
  const std::string key = value.substr(0, equals);
  if (key.empty()) return base::MakeError("invalid environment variable: " + value);
  // "A=" is an explicit empty value and is kept without a look at the environment.
  if (equals != std::string::npos) return value;
  if (std::optional<std::string> from_environment = platform::LookupEnv(key)) return key + "=" + *from_environment;
  // A variable that is not set stays a bare key, which `ConvertKVStringsToMapWithNil` later turns
  // into an entry without a value.
  return value;
}

// Tags and build arguments add up over repeated calls, while for the other stored flags the last
// value wins. The environment is read here, when the argument is set, and not when the build runs.
base::Expected<void> BuildCommand::SetFlag(std::string_view name, const std::string& value) {
  if (name == "tag" || name == "t") {
    tags_.push_back(value);
  } else if (name == "file" || name == "f") {
    dockerfile_ = value;
  } else if (name == "build-arg") {
    build_args_.push_back(SB_TRY(ValidateBuildArg(value)));
  } else if (name == "no-cache") {
    no_cache_ = SB_TRY(ParseBool(name, value));
  } else if (name == "pull") {
    pull_ = SB_TRY(ParseBool(name, value));
  } else if (name == "quiet" || name == "q") {
    quiet_ = SB_TRY(ParseBool(name, value));
  } else if (name == "disable-content-trust") {
    // Content trust concerns pulling signed base images on a local engine;
    // a remote build has nothing to verify here either way.
    SB_TRY(ParseBool(name, value));
  } else {
    return base::MakeError("unknown flag: --" + std::string(name));
  }
  return {};
}

base::Expected<void> BuildCommand::Execute(const std::vector<std::string>& args) {
  if (args.size() != 1) return base::MakeError("\"build\" requires exactly 1 argument.");
  std::ostream& out = cli_.Out();
  // Quiet output is treated as no terminal, so the held progress is a single plain line rather
  // than a series of redraws.
  const bool terminal = cli_.OutIsTerminal() && !quiet_;

  // With quiet, everything but the image ID is held back, to be shown on
  // standard error if the build fails.
  std::ostringstream held_progress;
  std::ostringstream held_build;
  std::mutex out_mutex;
  LockedBuffer locked(out, out_mutex);
  std::ostream shared_out(&locked);
  std::ostream& progress_out = quiet_ ? static_cast<std::ostream&>(held_progress) : shared_out;
  std::ostream& build_out = quiet_ ? static_cast<std::ostream&>(held_build) : shared_out;

  PreparedContext context = SB_TRY(PrepareContext(args[0], dockerfile_));
  // A failure here ends the command before anything is sent to the engine.
  SB_TRY(engine::LoadArchiveLibrary());
  BuildOptions options;
  options.Tags = tags_;
  // Has to be copied before `context` is moved into the stream below.
  options.Dockerfile = context.dockerfile;
  options.NoCache = no_cache_;
  options.PullParent = pull_;
  options.BuildArgs = ConvertKVStringsToMapWithNil(build_args_);

  // The callback shares ownership of the progress display, but the display refers to streams local
  // to this function, so the context stream must not report progress after the function returns.
  auto progress = std::make_shared<UploadProgress>(progress_out, terminal);
  auto stream = std::make_shared<ContextStream>(
      std::move(context), [progress](uint64_t bytes, bool done) { progress->Update(bytes, done); });

  // The stream stays shared with this function, which asks it for its own error once the answer
  // has been read.
  auto response = cli_.Client().ImageBuild(stream, options);
  if (!response) {
    if (quiet_) cli_.Err() << held_progress.str();
    return base::MakeError(response.error().message);
  }

  std::string image_id;
  // An "aux" message with a string "ID" sets the image ID, and a later one replaces it. Engine
  // text passes through `Printable` before it is shown.
  DisplayResult shown = DisplayJSONMessagesStream(
      *response->Body, build_out, terminal, [&image_id](const nlohmann::json& aux) {
        if (aux.is_object()) {
          if (auto it = aux.find("ID"); it != aux.end() && it->is_string()) image_id = it->get<std::string>();
        }
      },
      [this](std::string_view text) { return cli_.Printable(text); });
  // The answer is read to its end, or the request abandoned, before the
  // context stream goes.
  response->Body.reset();
  // Checked ahead of the engine's error: if the context could not be read, that is the cause to
  // report, and the engine's complaint may only be a consequence.
  if (!stream->error().empty()) return base::MakeError(stream->error());
  if (shown.error) {
    // An error that came without a code is reported as code 1, so a failure does not read "Code:
    // 0".
    if (shown.error->Code == 0) shown.error->Code = 1;
    if (quiet_) cli_.Err() << held_progress.str() << held_build.str();
    return base::MakeError("Status: " + shown.error->Message + ", Code: " + std::to_string(shown.error->Code));
  }
  if (!shown.failure.empty()) return base::MakeError(shown.failure);

  // The warning needs all three conditions. An engine that leaves its system type empty counts as
  // not Windows.
  if (!platform::kPosixFileModes && !quiet_ && response->OSType != "windows") {
    shared_out << kWindowsPermissionWarning << "\n";
  }
  if (quiet_) {
    // Falls back to the text of the held build output when no "aux" message named the image.
    if (image_id.empty()) image_id = BuiltImageFrom(held_build.str());
    out << cli_.Printable(image_id) << "\n";
  }
  shared_out.flush();
  return {};
}

std::unique_ptr<BuildCommand> NewBuildCommand(BuildCLI& cli) { return std::make_unique<BuildCommand>(cli); }

}  // namespace stowbay::buildfront
