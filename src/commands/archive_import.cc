#include "commands/archive_import.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "base/base64.h"
#include "commands/command_abort.h"
#include "commands/helpers.h"
#include "engine/docker_cli.h"
#include "engine/kx_archive.h"
#include "engine/tar_unpack.h"
#include "engine/utf8_path.h"
#include "i18n/i18n.h"
#include "kit/plugin/plugin_context.h"
#include "kit/rest/curl_transport.h"
#include "kit/rest/trace_logging_transport.h"
#include "kit/terminal/color.h"
#include "kit/terminal/ui.h"
#include "kit/trace/printer.h"
#include "kit/trace/sanitize.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "platform/tree_cleanup.h"
#include "service/regions.h"

namespace stowbay::commands {
namespace {

namespace fs = std::filesystem;
using i18n::T;
using kit::terminal::AdvisoryColor;
using kit::terminal::CommandColor;
using kit::terminal::EntityNameColor;

constexpr std::string_view kImportFolder = "kx-import";
constexpr std::string_view kChartFolder = "charts";

// Writes every piece of output at once while it lives. The import takes
// long and may be interrupted: a signal ends the process without flushing
// what was buffered, and a redirected output would lose its last lines.
class FlushEveryWrite {
 public:
  explicit FlushEveryWrite(std::ostream& out) : out_(out), previous_(out.flags()) {
    out_.flush();
    out_.setf(std::ios::unitbuf);
  }
  ~FlushEveryWrite() { out_.flags(previous_); }
  FlushEveryWrite(const FlushEveryWrite&) = delete;
  FlushEveryWrite& operator=(const FlushEveryWrite&) = delete;

 private:
  std::ostream& out_;
  std::ios::fmtflags previous_;
};

// Shows how far the unpacking has got as a percentage on a terminal's
// standard error, rewriting one line; does nothing when standard error is
// not a terminal, so redirected output stays as it is.
class UnpackProgressLine {
 public:
  UnpackProgressLine() : shown_(platform::IsTerminal(platform::kStderrFd)) {}
  ~UnpackProgressLine() {
    if (shown_ && last_percent_ >= 0) kit::terminal::ColorableStderr() << "\r       \r" << std::flush;
  }

  engine::UnpackProgress Callback() {
    if (!shown_) return {};
    return [this](uint64_t read, uint64_t total) {
      const int percent = total == 0 ? 100 : static_cast<int>(read * 100 / total);
      if (percent == last_percent_) return;
      last_percent_ = percent;
      kit::terminal::ColorableStderr() << "\r  " << percent << "%" << std::flush;
    };
  }

 private:
  bool shown_;
  int last_percent_ = -1;
};

}  // namespace

LoadKXArchive::LoadKXArchive(UI& ui, PluginContext& context, std::unique_ptr<service::RegistryClient> api,
                             kit::rest::HTTPClient chartmuseum)
    : RegistryCommand(ui, context, std::move(api)), chartmuseum_(std::move(chartmuseum)) {}

std::unique_ptr<LoadKXArchive> NewLoadKXArchive(UI& ui, PluginContext& context) {
  kit::rest::HTTPClient chartmuseum{kit::rest::NewTraceLoggingTransport(kit::rest::DefaultTransport()),
                                    std::chrono::milliseconds(0)};
  return std::make_unique<LoadKXArchive>(ui, context, service::NewBouncerAPIClient(context), std::move(chartmuseum));
}

void LoadKXArchive::Run(const CommandLine& command_line) {
  FlushEveryWrite flush(ui_.Writer());
  if (!command_line.Args().empty()) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);
  auto docker = engine::FindDocker();
  if (!docker) FailWithError(T("SBC0045E", {{"DockerCmd", CommandColor(engine::kDockerCommand)}}), ui_);

  const std::string archive = command_line.String("archive");
  const std::string namespace_name = command_line.String("namespace");
  const std::string chartmuseum_uri = command_line.String("chartmuseum-uri");
  const std::string chartmuseum_user = command_line.String("chartmuseum-user");
  std::string chartmuseum_password = command_line.String("chartmuseum-password");
  if (namespace_name.empty()) FailWithUsage(command_line, ui_);
  if (archive.empty()) FailWithUsage(command_line, ui_);

  if (!chartmuseum_uri.empty()) {
    if (!checkChartMuseum(chartmuseum_uri)) {
      FailWithError(T("SBC0564E", {{"URI", EntityNameColor(kit::trace::MaskUserInformation(chartmuseum_uri))}}), ui_);
    }
    if (!chartmuseum_user.empty() && chartmuseum_password.empty()) {
      kit::terminal::PromptOptions options;
      options.HideInput = true;
      options.Required = true;
      if (!ui_.Prompt(T("SBC0566I"), options).Resolve(&chartmuseum_password)) FailWithError(T("SBC0567E"), ui_);
    }
  }

  std::error_code cwd_error;
  const fs::path cwd = fs::current_path(cwd_error);
  if (cwd_error) FailWithError(cwd_error.message(), ui_);
  const std::string registry = service::GetRegistryDNS(context_);
  const fs::path import_folder = cwd / kImportFolder;
  const fs::path chart_folder = import_folder / kChartFolder;
  const fs::path unpack_folder = import_folder / engine::NewUUID();
  (void)platform::CreateDirectories(engine::Utf8(chart_folder), 0755);

  if (!testNamespaceOwnership(namespace_name)) {
    FailWithError(T("SBC0552E", {{"Namespace", EntityNameColor(namespace_name)}, {"Registry", EntityNameColor(registry)}}),
                  ui_);
  }

  ui_.Say(T("SBC0553I", {{"TmpDir", EntityNameColor(engine::Utf8(unpack_folder))}}));
  // From here the unpack folder goes whenever the command ends: on success,
  // on a failure (the abort unwinds through this guard) and on Ctrl-C.
  platform::TreeRemovalGuard remove_unpack_folder(engine::Utf8(unpack_folder));
  {
    UnpackProgressLine progress;
    auto unpacked = engine::UnpackTar(archive, engine::Utf8(unpack_folder), progress.Callback());
    if (!unpacked) FailWithError(unpacked.error().message, ui_);
  }
  auto manifest = engine::GetManifest(engine::Utf8(unpack_folder));
  if (!manifest) FailWithError(manifest.error().message, ui_);
  if (auto checked = engine::CheckManifestPaths(*manifest); !checked) FailWithError(checked.error().message, ui_);
  // Docker follows links when it opens the image archive: it gets a path
  // checked to lead to a regular file in the unpack folder, links resolved.
  std::vector<std::string> image_files;
  for (const engine::Image& image : manifest->images) {
    // The name goes on docker's command line: one that is no image reference
    // (say, one starting with "-") could change what docker does.
    if (auto valid = ValidateImageName(image.image + ":" + image.tag); !valid) {
      FailWithError(valid.error().message, ui_);
    }
    auto image_file = engine::ArchiveFile(engine::Utf8(unpack_folder), image.archive);
    if (!image_file) FailWithError(image_file.error().message, ui_);
    image_files.push_back(std::move(*image_file));
  }
  for (const engine::Chart& chart : manifest->charts) {
    if (auto found = engine::ArchiveFile(engine::Utf8(unpack_folder), chart.archive); !found) {
      FailWithError(found.error().message, ui_);
    }
  }

  const size_t images = manifest->images.size();
  const size_t charts = manifest->charts.size();
  ui_.Say(T("SBC0555I", {{"NumImages", AdvisoryColor(std::to_string(images))},
                         {"ImageNoun", T(images == 1 ? "SBC0569I" : "SBC0570I")},
                         {"NumCharts", AdvisoryColor(std::to_string(charts))},
                         {"ChartNoun", T(charts == 1 ? "SBC0571I" : "SBC0572I")}}));

  const std::string prefix = registry + "/" + namespace_name;
  for (size_t i = 0; i < manifest->images.size(); ++i) {
    const engine::Image& image = manifest->images[i];
    const std::string local_tag = image.image + ":" + image.tag;
    const std::string remote_tag = prefix + "/" + image.image + ":" + image.tag;
    const std::string& image_file = image_files[i];
    ui_.Say(T("SBC0556I", {{"LocalTag", EntityNameColor(local_tag)}, {"RemoteTag", EntityNameColor(remote_tag)}}));
    if (auto loaded = doExec(*docker, {"load", "-i", image_file}); !loaded) FailWithError(loaded.error().message, ui_);
    if (auto tagged = doExec(*docker, {"tag", local_tag, remote_tag}); !tagged) FailWithError(tagged.error().message, ui_);
    if (auto pushed = doExec(*docker, {"push", remote_tag}); !pushed) {
      FailWithError(T("SBC0558E", {{"TwSbLogin", CommandColor(T("SBC0041I"))}}), ui_);
    }
    ui_.Say("");
  }

  for (const engine::Chart& chart : manifest->charts) {
    // Every chart goes into the chart folder that the message names,
    // wherever in the archive it lies.
    const std::string destination =
        engine::Utf8(chart_folder / engine::Utf8Path(engine::ChartFileName(chart.archive)));
    auto rewritten = engine::UpdateChartManifest(chart.archive, engine::Utf8(unpack_folder), prefix);
    if (!rewritten) FailWithError(rewritten.error().message, ui_);
    ui_.Say(T("SBC0557I", {{"ChartName", EntityNameColor(chart.archive)}, {"Location", EntityNameColor(engine::Utf8(chart_folder))}}));
    if (auto copied = engine::CopyFile(*rewritten, destination); !copied) FailWithError(copied.error().message, ui_);
    if (!chartmuseum_uri.empty()) {
      ui_.Say(T("SBC0568I", {{"Chart", EntityNameColor(chart.archive)}}));
      if (auto uploaded = uploadChart(chartmuseum_uri, chartmuseum_user, chartmuseum_password, destination);
          !uploaded) {
        FailWithError(T("SBC0565E", {{"Error", uploaded.error().message}}), ui_);
      }
    }
    ui_.Say("");
  }
  ui_.Ok();
}

bool LoadKXArchive::checkChartMuseum(const std::string& uri) {
  // Only the scheme and the host (with its port) count; a path is ignored.
  const size_t scheme_end = uri.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return false;
  const std::string scheme = uri.substr(0, scheme_end);
  std::string_view rest = std::string_view(uri).substr(scheme_end + 3);
  // The user information as the masking finds it: a password with a "/" or
  // an "@" in it does not become the host.
  rest.remove_prefix(kit::trace::UserInformationLength(rest));
  const std::string authority(rest.substr(0, rest.find_first_of("/?#")));
  if (authority.empty()) return false;
  kit::rest::HTTPRequest request;
  request.method = "GET";
  request.url = scheme + "://" + authority + "/health";
  request.timeout = chartmuseum_.timeout;
  kit::rest::Result result = chartmuseum_.transport->RoundTrip(request);
  return result.ok() && result.response && result.response->status_code == 200;
}

base::Expected<void> LoadKXArchive::uploadChart(const std::string& uri, const std::string& user,
                                                const std::string& password, const std::string& chart) {
  errno = 0;
  auto file = std::make_shared<std::ifstream>(engine::Utf8Path(chart), std::ios::binary);
  if (!*file) {
    const int reason = errno ? errno : EIO;
    return base::MakeError("open " + chart + ": " + std::error_code(reason, std::generic_category()).message());
  }
  kit::rest::HTTPRequest request;
  request.method = "POST";
  request.url = uri + "/api/charts";
  request.timeout = chartmuseum_.timeout;
  // The chart goes as it is read, without a content type.
  request.body_reader = [file](char* buffer, size_t size) -> base::Expected<size_t> {
    file->read(buffer, static_cast<std::streamsize>(size));
    if (file->bad()) return base::MakeError("read error");
    return static_cast<size_t>(file->gcount());
  };
  if (!user.empty()) request.header.Set("Authorization", "Basic " + base::EncodeBase64(user + ":" + password));
  kit::rest::Result result = chartmuseum_.transport->RoundTrip(request);
  if (!result.ok()) return base::MakeError(result.error->message);
  if (!result.response) return base::MakeError("no response");
  if (result.response->status_code != 201) return base::MakeError(result.response->status);
  return {};
}

bool LoadKXArchive::testNamespaceOwnership(const std::string& namespace_name) {
  service::Answer<std::vector<std::string>> owned = API->ListNamespaces(context_);
  AbortOnErrors(ui_, owned.errors);
  return std::find(owned.value.begin(), owned.value.end(), namespace_name) != owned.value.end();
}

base::Expected<void> LoadKXArchive::doExec(const std::string& program, const std::vector<std::string>& args) {
  // Each line is shown as soon as it comes, also when the output goes to a
  // pipe or a file: the engine's load and push take long.
  ui_.Writer().flush();
  return engine::Exec(
      program, args,
      [this](std::string_view line) {
        ui_.Say(line);
        ui_.Writer().flush();
      },
      DockerStopTimeout());
}

}  // namespace stowbay::commands
