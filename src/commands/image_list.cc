#include "commands/image_list.h"

#include <map>
#include <utility>

#include "commands/command_abort.h"
#include "commands/helpers.h"
#include "commands/human_units.h"
#include "commands/time_words.h"
#include "gotemplate/template.h"
#include "i18n/i18n.h"
#include "kit/plugin/plugin_context.h"
#include "kit/terminal/color.h"
#include "kit/terminal/ui.h"
#include "kit/trace/printer.h"
#include "records/buffered_line_writer.h"
#include "records/template_values.h"
#include "service/regions.h"

namespace stowbay::commands {
namespace {

using i18n::T;
using kit::terminal::CommandColor;
using kit::terminal::EntityNameColor;
using kit::terminal::FailureColor;
using kit::terminal::ReplaceControlCharacters;

std::string Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(kSpace);
  return std::string(text.substr(begin, end - begin + 1));
}

// The security status cell: the count decides the colour and the words.
std::string ColouredSecurityStatus(const records::SecurityStatus& status) {
  if (status.Status == "Scanning...") return kit::terminal::WarningColor(T("SBC0512I"));
  if (status.IssueCount > 1) {
    return FailureColor(T("SBC0511I", {{"IssueCount", std::to_string(status.IssueCount)}}));
  }
  if (status.IssueCount == 1) {
    return FailureColor(T("SBC0514I", {{"IssueCount", std::to_string(status.IssueCount)}}));
  }
  return kit::terminal::SuccessColor(T("SBC0510I"));
}

}  // namespace

std::unique_ptr<ImageList> NewImageList(UI& ui, PluginContext& context) {
  return std::make_unique<ImageList>(ui, context, service::NewBouncerAPIClient(context));
}

void ImageList::Run(const CommandLine& command_line) {
  if (!command_line.Args().empty()) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);

  const std::string format = command_line.String("format");
  const bool quiet = GetBool("quiet", command_line, ui_);
  const bool no_trunc = GetBool("no-trunc", command_line, ui_);
  const std::string restrict = command_line.String("restrict");
  const bool include_orvane = GetBool("include-orvane", command_line, ui_);

  // Public images live in the global registry only.
  const bool public_registry = service::IsStage(context_) || service::IsGlobal(context_);
  const bool include_public = public_registry && include_orvane;

  std::string namespace_name;
  std::string repository;
  if (!restrict.empty()) {
    const size_t slash = restrict.find('/');
    if (slash == std::string::npos) {
      namespace_name = restrict;
    } else {
      namespace_name = restrict.substr(0, slash);
      repository = restrict.substr(slash + 1);
    }
  }

  if (quiet && !format.empty()) {
    FailWithError(T("SBC0063E", {{"Parameter1", EntityNameColor("quiet")}, {"Parameter2", EntityNameColor("format")}}),
                  ui_);
  }
  const bool table_form = !quiet && format.empty();
  if (table_form) ui_.Say(T("SBC0062I") + "\n");

  service::Answer<std::vector<records::RemoteAPIImage>> images =
      API->ListImages(context_, include_public, false, namespace_name, repository);
  AbortOnErrors(ui_, images.errors);
  if (table_form) handlePublicMessage(include_orvane, images.value.size());

  auto rows = buildImageList(images.value, no_trunc);
  if (!rows) FailWithError(rows.error().message, ui_);
  images.value = {};
  records::SortImages(*rows);

  if (!format.empty()) {
    writeFormattedOutput(*rows, format);
  } else if (quiet) {
    writeQuietOutput(*rows);
  } else {
    writeNormalOutput(*rows);
  }
}

void ImageList::handlePublicMessage(bool wanted, std::size_t image_count) {
  const std::string command = CommandColor(context_.CLIName() + " sb image-list --include-orvane");
  if (service::IsStage(context_) || service::IsGlobal(context_)) {
    if (image_count == 0) ui_.Say(T("SBC0059I", {{"Command", command}}) + "\n");
    return;
  }
  const std::string global = EntityNameColor("global");
  const std::string global_command = CommandColor(context_.CLIName() + " sb region-set global");
  if (image_count == 0) {
    ui_.Say(T("SBC0152I", {{"Global", global}, {"Command", command}, {"GlobalCommand", global_command}}) + "\n");
  } else if (wanted) {
    ui_.Say(T("SBC0151I", {{"Global", global}, {"Command", global_command}}) + "\n");
  }
}

void ImageList::writeNormalOutput(const records::ImagesSlice& rows) {
  auto table = ui_.Table({T("SBC0071I"), T("SBC0073I"), T("SBC0074I"), T("SBC0072I"), T("SBC0076I"), T("SBC0077I"),
                          T("SBC0513I")});
  const auto now = std::chrono::system_clock::now();
  // Few distinct status cells: translate each once.
  std::map<std::pair<bool, int64_t>, std::string> status_cells;
  for (const records::ImageListItem& row : rows) {
    const std::pair<bool, int64_t> key{row.SecurityStatus.Status == "Scanning...", row.SecurityStatus.IssueCount};
    auto cell = status_cells.find(key);
    if (cell == status_cells.end()) cell = status_cells.emplace(key, ColouredSecurityStatus(row.SecurityStatus)).first;
    table->Add({ReplaceControlCharacters(row.Repository), ReplaceControlCharacters(row.Tag),
                ReplaceControlCharacters(row.Digest), ReplaceControlCharacters(row.Namespace),
                RelativeTimeWords(row.Created, now), HumanSize(row.Size), cell->second});
  }
  table->Print();
  ui_.Say("");
  ui_.Ok();
}

void ImageList::writeQuietOutput(const records::ImagesSlice& rows) {
  for (const records::ImageListItem& row : rows) ui_.SayData(row.Repository + ":" + row.Tag);
}

void ImageList::writeFormattedOutput(const records::ImagesSlice& rows, const std::string& format) {
  auto parsed = gotemplate::Template::Parse("ImageListTemplate", format);
  if (!parsed) {
    FailWithError(T("SBC0082E", {{"FormatStr", EntityNameColor(format)}, {"Error", FailureColor(parsed.error().message)}}),
                  ui_);
  }
  records::BufferedLineWriter writer(ui_.DataWriter());
  std::string text;
  for (const records::ImageListItem& row : rows) {
    text.clear();
    if (auto executed = parsed->Execute(records::ToTemplateValue(row), text); !executed) {
      FailWithError(
          T("SBC0083E", {{"FormatStr", EntityNameColor(format)}, {"Error", FailureColor(executed.error().message)}}),
          ui_);
    }
    writer.Write(text);
    (void)writer.Flush();
  }
}

base::Expected<records::ImagesSlice> buildImageList(std::vector<records::RemoteAPIImage>& images, bool no_trunc) {
  records::ImagesSlice rows;
  for (records::RemoteAPIImage& image : images) {
    const std::string status = outputRawSecurityStatus(Trim(image.Vulnerable), image.IssueCount);
    if (image.DigestTags) {
      for (const auto& [digest, names] : *image.DigestTags) {
        const std::string shown = no_trunc ? digest : truncid(digest);
        for (const std::string& name : names) {
          const std::string trimmed = Trim(name);
          const size_t colon = trimmed.find(':');
          if (colon == std::string::npos || trimmed.find(':', colon + 1) != std::string::npos) {
            kit::trace::Logger().Println("Too many colons in the image repo:tag string");
            return base::MakeError(T("SBC0028E"));
          }
          records::ImageListItem row;
          row.Repository = trimmed.substr(0, colon);
          row.Tag = trimmed.substr(colon + 1);
          row.Digest = shown;
          row.Created = image.Created;
          row.Size = image.Size;
          const size_t first = row.Repository.find('/');
          const size_t second = first == std::string::npos ? first : row.Repository.find('/', first + 1);
          if (second != std::string::npos) row.Namespace = row.Repository.substr(first + 1, second - first - 1);
          row.SecurityStatus = {status, image.IssueCount, image.ExemptIssueCount};
          rows.push_back(std::move(row));
        }
      }
    }
    image = {};
  }
  return rows;
}

std::string truncid(std::string_view digest) {
  constexpr std::string_view kPrefix = "sha256:";
  if (digest.substr(0, kPrefix.size()) == kPrefix) digest.remove_prefix(kPrefix.size());
  return std::string(digest.substr(0, 12));
}

std::string outputRawSecurityStatus(std::string_view verdict, int64_t issue_count) {
  auto issues = [](int64_t count) { return std::to_string(count) + " Issues"; };
  if (verdict == "true") return issue_count <= 1 ? "1 Issue" : issues(issue_count);
  if (verdict == "false") return "No Issues";
  if (verdict == "Unsupported OS") {
    if (issue_count >= 2) return issues(issue_count);
    if (issue_count == 1) return "1 Issue";
    return "No Issues";
  }
  return "Scanning...";
}

std::string HumanSize(int64_t bytes) {
  if (bytes < 10) return std::to_string(bytes) + " B";
  return FormatUnits(static_cast<uint64_t>(bytes), 1000, 0);
}

}  // namespace stowbay::commands
