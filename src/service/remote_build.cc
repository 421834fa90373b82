/*
 * Sends a build request on a thread of its own while the caller reads the answer as an ordinary
 * input stream. The build context is pulled from the caller's stream through `UploadStream`, and
 * the output comes back through a `Pipe` into `AnswerStream`. A shared `abandoned` flag links the
 * two directions: destroying the answer sets it, closes the pipe and joins the thread. Since the
 * response is returned before the request has finished, a failed call is reported as a last JSON
 * line in the output.
 */
#include "service/remote_build.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <streambuf>
#include <thread>

#include <nlohmann/json.hpp>

#include "kit/plugin/plugin_context.h"
#include "kit/rest/curl_transport.h"
#include "kit/trace/printer.h"

namespace stowbay::service {
namespace {

// A pipe between one writer and one reader without a buffer of its own:
// each write waits until the reader has taken all of it.
class Pipe {
 public:
  // Hand `data` to the reader; fails once the reader has gone.
  base::Expected<void> Write(std::string_view data) {
    std::unique_lock lock(mutex_);
    pending_ = data;
    changed_.notify_all();
    // `pending_` only points at the caller's bytes, so this must not return before they are all
    // taken or the reader has gone. An empty `data` meets the condition at once.
    changed_.wait(lock, [this] { return pending_.empty() || reader_closed_; });
    // Needed when the reader left early: the view would otherwise outlive the bytes it points at.
    pending_ = {};
    if (reader_closed_) return base::MakeError("the build output is no longer read");
    return {};
  }

  // Take up to `size` bytes; 0 at the end of the stream.
  size_t Read(char* buffer, size_t size) {
    std::unique_lock lock(mutex_);
    // Closing either end also ends the wait. With nothing pending the count below is then 0, which
    // the caller takes as the end of the stream.
    changed_.wait(lock, [this] { return !pending_.empty() || writer_closed_ || reader_closed_; });
    const size_t n = std::min(size, pending_.size());
    std::copy_n(pending_.data(), n, buffer);
    pending_.remove_prefix(n);
    // The writer is woken only when its whole chunk is gone. A chunk of 10 bytes read 4 at a time
    // gives 4, 4 and 2, and only the third read releases it.
    if (pending_.empty()) changed_.notify_all();
    return n;
  }

  void CloseWrite() {
    std::lock_guard lock(mutex_);
    writer_closed_ = true;
    changed_.notify_all();
  }

  // Releases a writer blocked in `Write`, which then fails, as does each later write.
  void CloseRead() {
    std::lock_guard lock(mutex_);
    reader_closed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string_view pending_;
  bool writer_closed_ = false;
  bool reader_closed_ = false;
};

// The upload: the build context, given up as soon as nobody reads the
// answer any more.
class UploadBuffer : public std::streambuf {
 public:
  UploadBuffer(std::shared_ptr<std::istream> source, std::shared_ptr<std::atomic<bool>> abandoned)
      : source_(std::move(source)), abandoned_(std::move(abandoned)) {}

 protected:
  // Reads go straight to the source: no copy of the context on the way.
  std::streamsize xsgetn(char* data, std::streamsize size) override {
    std::streamsize taken = 0;
    // A byte that `underflow` has fetched but nobody has consumed comes first, or it would be
    // lost. After a peek, a request for 5 bytes takes that one and reads 4 from the source.
    if (gptr() < egptr() && size > 0) {
      *data = *gptr();
      gbump(1);
      taken = 1;
    }
    // An exception from a stream buffer makes the istream's read functions set badbit, so a stop
    // is not mistaken for a normal end of the context.
    if (abandoned_->load()) throw std::runtime_error("the build was abandoned");
    source_->read(data + taken, size - taken);
    // Only badbit is an error: a short read at the end of the source sets eofbit and failbit and
    // is covered by `gcount`.
    if (source_->bad()) throw std::runtime_error("cannot read the build context");
    return taken + source_->gcount();
  }
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // The get area is empty here, so this reads one byte from the source into `one_`, which then
    // becomes the whole get area.
    if (xsgetn(&one_, 1) != 1) return traits_type::eof();
    setg(&one_, &one_, &one_ + 1);
    return traits_type::to_int_type(one_);
  }

 private:
  std::shared_ptr<std::istream> source_;
  std::shared_ptr<std::atomic<bool>> abandoned_;
  char one_ = 0;
};

class UploadStream : public std::istream {
 public:
  UploadStream(std::shared_ptr<std::istream> source, std::shared_ptr<std::atomic<bool>> abandoned)
      : std::istream(nullptr), buffer_(std::move(source), std::move(abandoned)) {
    // The base class is constructed before `buffer_`, hence the null pointer above. Setting the
    // buffer here also clears the badbit that the null pointer caused.
    rdbuf(&buffer_);
  }

 private:
  UploadBuffer buffer_;
};

// The reading end of the answer. It owns the task that sends the request:
// letting go of it stops the transfer and waits for the task.
class AnswerBuffer : public std::streambuf {
 public:
  AnswerBuffer(std::shared_ptr<Pipe> pipe, std::shared_ptr<std::atomic<bool>> abandoned)
      : pipe_(std::move(pipe)), abandoned_(std::move(abandoned)), buffer_(64 * 1024) {}

  // The order matters: the flag stops the upload and closing the pipe frees a blocked writer.
  // Joining first could wait forever.
  ~AnswerBuffer() override {
    abandoned_->store(true);
    pipe_->CloseRead();
    if (task_.joinable()) task_.join();
  }

  // To be called once: assigning to a thread that is still joinable ends the program.
  void Start(std::thread task) { task_ = std::move(task); }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const size_t got = pipe_->Read(buffer_.data(), buffer_.size());
    // `Read` blocks until there is data, so 0 means that one end was closed, not that output is
    // merely late.
    if (got == 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::shared_ptr<Pipe> pipe_;
  std::shared_ptr<std::atomic<bool>> abandoned_;
  std::vector<char> buffer_;
  std::thread task_;
};

class AnswerStream : public std::istream {
 public:
  AnswerStream(std::shared_ptr<Pipe> pipe, std::shared_ptr<std::atomic<bool>> abandoned)
      : std::istream(nullptr), buffer_(std::move(pipe), std::move(abandoned)) {
    rdbuf(&buffer_);
  }
  void Start(std::thread task) { buffer_.Start(std::move(task)); }

 private:
  AnswerBuffer buffer_;
};

const char* BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace

std::shared_ptr<kit::rest::HTTPClient> BuildHTTPClient() {
  static const std::shared_ptr<kit::rest::HTTPClient> client = [] {
    kit::rest::CurlTransportOptions options;
    options.proxy_from_environment = false;
    options.connect_timeout = kBuildConnectTimeout;
    options.tcp_keepalive = kBuildKeepAlive;
    // Build contexts run to gigabytes.
    options.upload_buffer_size = 1024 * 1024;
    return std::make_shared<kit::rest::HTTPClient>(
        kit::rest::HTTPClient{kit::rest::NewCurlTransport(options), kBuildTimeLimit});
  }();
  return client;
}

std::string EncodeBuildArgs(const std::map<std::string, std::optional<std::string>>& args) {
  nlohmann::json object = nlohmann::json::object();
  // An argument without a value becomes null, while one with an empty value becomes "", so the two
  // stay distinct.
  for (const auto& [name, value] : args) object[name] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  // Invalid UTF-8 is replaced; the default handler would throw.
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // These only occur inside strings, where the escapes mean the same.
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out += c;
    }
  }
  return out;
}

std::string BuildErrorLine(const std::string& message) {
  const nlohmann::json line = {{"errorDetail", {{"message", message}}}};
  // The dump escapes line feeds inside the message, so the one added here is the only one and the
  // report stays a single line.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

base::Expected<buildfront::BuildResponse> BuildClient::ImageBuild(std::shared_ptr<std::istream> build_context,
                                                                  const buildfront::BuildOptions& options) {
  // The build may run long after the token was checked: start it fresh.
  if (auto refreshed = PluginContext_.RefreshIAMToken(); !refreshed) {
    kit::trace::Logger().Printf("Error refreshing the token before the build. Ignore and continue. error: %v",
                                refreshed.error().message);
  }
  return BouncerAPIClient_.ImageBuild(PluginContext_, std::move(build_context), options);
}

void BouncerAPIClient::SetHTTPClient(std::shared_ptr<kit::rest::HTTPClient> http_client) {
  restc_.http_client = std::move(http_client);
  // The default headers are replaced by an empty set along with the client, so any header wanted
  // on later requests has to be set after this call.
  restc_.default_header = kit::rest::Header();
}

buildfront::BuildResponse BouncerAPIClient::ImageBuild(PluginContext& context,
                                                       std::shared_ptr<std::istream> build_context,
                                                       const buildfront::BuildOptions& options) {
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto request = std::make_shared<kit::rest::Request>(newRequest("POST", "/builds", context));
  // Only the first tag is sent; further ones are ignored.
  if (!options.Tags.empty()) request->Query("t", options.Tags.front());
  request->Query("dockerfile", options.Dockerfile);
  request->Query("nocache", BoolText(options.NoCache));
  request->Query("pull", BoolText(options.PullParent));
  request->Query("buildargs", EncodeBuildArgs(options.BuildArgs));
  request->Set("RefreshToken", GetIAMRefreshToken(context));
  request->Body(std::shared_ptr<std::istream>(std::make_shared<UploadStream>(std::move(build_context), abandoned)));

  auto pipe = std::make_shared<Pipe>();
  auto answer = std::make_shared<AnswerStream>(pipe, abandoned);
  // The thread uses this client and `context` by reference, so both must outlive the returned
  // stream. It holds the pipe but not `answer`; owning its own owner would keep the destructor
  // from ever running.
  answer->Start(std::thread([this, &context, request, pipe] {
    const kit::rest::ResponseSink sink =
        kit::rest::ResponseSink::Writer([pipe](std::string_view chunk) { return pipe->Write(chunk); });
    const CallResult sent = doAndOptionallyRefresh(*request, sink, context, false);
    // The result is dropped on purpose: if the reader has gone, there is nobody left to tell.
    if (!sent.errors.empty()) (void)pipe->Write(BuildErrorLine(sent.errors.front()));
    // Must come last, after the error line; without it the reader would wait forever for more
    // output.
    pipe->CloseWrite();
  }));
  return buildfront::BuildResponse{answer, ""};
}

}  // namespace stowbay::service
