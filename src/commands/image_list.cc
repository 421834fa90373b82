/*
 * Fetches the images of an account, keeps them as compact rows and writes them as a table, as bare
 * names or through a template. `Run` checks the options and passes each element of the answer to
 * `ImageRows::Add` as it arrives; errors and malformed names end the command before a row is
 * written, and the sorted rows go to one of three writers. Rows refer to repositories, images and
 * status texts by index, so `Sort` has to renumber what points to a repository. The memory limit
 * relies on `Growth` predicting what `Append` allocates, so both must follow the same rule.
 */
#include "commands/image_list.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <utility>

#include "base/strings.h"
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

// The security status cell: the count decides the colour and the words.
std::string ColouredSecurityStatus(const records::SecurityStatus& status) {
  // The literal must match the text that `outputRawSecurityStatus` returns and the one in the key
  // of `status_cells`. It is tested first, so a count that comes with an unfinished scan is not
  // shown.
  if (status.Status == "Scanning...") return kit::terminal::WarningColor(T("SBC0512I"));
  if (status.IssueCount > 1) {
    return FailureColor(T("SBC0511I", {{"IssueCount", std::to_string(status.IssueCount)}}));
  }
  if (status.IssueCount == 1) {
    return FailureColor(T("SBC0514I", {{"IssueCount", std::to_string(status.IssueCount)}}));
  }
  return kit::terminal::SuccessColor(T("SBC0510I"));
}

// The first 8 bytes of `text` as a big-endian number, zero-padded: numbers
// in this order are texts in byte order, as far as those 8 bytes tell.
uint64_t PrefixKey(std::string_view text) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) {
    // "ab" gives 0x6162000000000000. Without the cast to unsigned char, a byte from 0x80 up could
    // be sign-extended and overwrite the bytes already in the key.
    key = key << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  }
  return key;
}

// What one entry of a text index takes besides the text: the node (its
// link, key, value and cached hash, and the allocator's header), its bucket,
// and an element of the vector beside it, which may hold twice its size.
constexpr std::size_t kIndexEntryBytes = 128;

// What a std::string of `text` takes on the heap: nothing for a text short
// enough to be held in place.
std::size_t TextBytes(std::string_view text) {
  constexpr std::size_t kInPlace = 15;
  constexpr std::size_t kAllocatorHeader = 16;
  // The 1 is for the terminating zero: a text of 16 bytes counts as 33, one of 15 as 0.
  return text.size() <= kInPlace ? 0 : text.size() + 1 + kAllocatorHeader;
}

}  // namespace

std::unique_ptr<ImageList> NewImageList(UI& ui, PluginContext& context) {
  return std::make_unique<ImageList>(ui, context, service::NewBouncerAPIClient(context));
}

void ImageList::Run(const CommandLine& command_line) {
  if (!command_line.Args().empty()) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);

  const std::string format = FormatTemplate(command_line.String("format"));
  const bool quiet = GetBool("quiet", command_line);
  const bool no_trunc = GetBool("no-trunc", command_line);
  const std::string restrict = command_line.String("restrict");
  const bool include_orvane = GetBool("include-orvane", command_line);

  // Public images live in the global registry only.
  const bool public_registry = service::IsStage(context_) || service::IsGlobal(context_);
  const bool include_public = public_registry && include_orvane;

  std::string namespace_name;
  std::string repository;
  if (!restrict.empty()) {
    // Only the first slash splits: "team/app/web" asks for namespace "team" and repository
    // "app/web", and "team" alone leaves the repository unrestricted.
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
  // The other two forms are meant for further processing, so the heading and the hints are kept
  // out of them.
  const bool table_form = !quiet && format.empty();
  if (table_form) ui_.Say(T("SBC0062I") + "\n");

  // The rows are built while the answer arrives.
  ImageRows rows(no_trunc);
  service::Answer<std::size_t> images =
      API->ListImages(context_, include_public, false, namespace_name, repository,
                      [&rows](const records::ListedImage& image) { return rows.Add(image); });
  AbortOnErrors(ui_, images.errors);
  if (table_form) handlePublicMessage(include_orvane, images.value);

  // `Add` answers success for a malformed name, so the command has to ask for it here, before
  // sorting and writing.
  if (rows.malformed()) {
    kit::trace::Logger().Println("Too many colons in the image repo:tag string");
    FailWithError(T("SBC0028E"), ui_);
  }
  rows.Sort();

  if (!format.empty()) {
    writeFormattedOutput(rows, format);
  } else if (quiet) {
    writeQuietOutput(rows);
  } else {
    writeNormalOutput(rows);
  }
}

// Hints at what the user may have missed. In the stage and global regions only an empty list needs
// one; elsewhere the user is also told when public images were asked for, as `Run` left them out
// of the request.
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

void ImageList::writeNormalOutput(const ImageRows& rows) {
  auto table = ui_.Table({T("SBC0071I"), T("SBC0073I"), T("SBC0074I"), T("SBC0072I"), T("SBC0076I"), T("SBC0077I"),
                          T("SBC0513I")});
  // Taken once for both passes: if an age were worded anew from a later time, its text could be
  // wider than the column measured for it.
  const auto now = std::chrono::system_clock::now();
  // Few distinct status cells: translate each once.
  std::map<std::pair<bool, int64_t>, std::string> status_cells;
  auto status_cell = [&status_cells](const records::SecurityStatus& status) -> const std::string& {
    // The flag and the count are all that `ColouredSecurityStatus` reads, so equal keys mean equal
    // cells. Map nodes do not move, so the returned reference stays valid when later cells are
    // added.
    const std::pair<bool, int64_t> key{status.Status == "Scanning...", status.IssueCount};
    auto cell = status_cells.find(key);
    if (cell == status_cells.end()) cell = status_cells.emplace(key, ColouredSecurityStatus(status)).first;
    return cell->second;
  };
  // A million rows would take gigabytes as table cells. So every row is
  // counted in the column widths first, the texts shared by many rows once
  // each, and then the rows go to the table a part at a time.
  records::ImageListItem row;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows.Get(i, row);
    // The cells must be made just as in the second pass, control characters replaced, or the
    // widths would not fit. The two empty ones are measured per distinct repository below.
    table->Widen({"", ReplaceControlCharacters(row.Tag), ReplaceControlCharacters(row.Digest), "",
                  RelativeTimeWords(row.Created, now), HumanSize(row.Size),
                  status_cell(row.SecurityStatus)});
  }
  for (std::size_t k = 0; k < rows.repositories(); ++k) {
    table->Widen({ReplaceControlCharacters(rows.RepositoryText(k)), "", "",
                  ReplaceControlCharacters(rows.NamespaceText(k))});
  }
  constexpr std::size_t kPart = 4096;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows.Get(i, row);
    table->Add({ReplaceControlCharacters(row.Repository), ReplaceControlCharacters(row.Tag),
                ReplaceControlCharacters(row.Digest), ReplaceControlCharacters(row.Namespace),
                RelativeTimeWords(row.Created, now), HumanSize(row.Size), status_cell(row.SecurityStatus)});
    // With 10000 rows this prints after 4096 and after 8192, and the call after the loop prints
    // the last 1808.
    if ((i + 1) % kPart == 0) table->Print();
  }
  table->Print();
  ui_.Say("");
  ui_.Ok();
}

void ImageList::writeQuietOutput(const ImageRows& rows) {
  std::string line;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    line.assign(rows.Repository(i));
    line += ':';
    line += rows.Tag(i);
    ui_.SayData(line);
  }
}

void ImageList::writeFormattedOutput(const ImageRows& rows, const std::string& format) {
  // Parsed once, before the first row, so a template with a syntax error produces no output at
  // all.
  auto parsed = gotemplate::Template::Parse("ImageListTemplate", format);
  if (!parsed) {
    FailWithError(T("SBC0082E", {{"FormatStr", EntityNameColor(format)}, {"Error", FailureColor(parsed.error().message)}}),
                  ui_);
  }
  records::BufferedLineWriter writer(ui_.DataWriter());
  std::string text;
  records::ImageListItem row;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows.Get(i, row);
    text.clear();
    if (auto executed = parsed->Execute(records::ToTemplateValue(row), text); !executed) {
      FailWithError(
          T("SBC0083E", {{"FormatStr", EntityNameColor(format)}, {"Error", FailureColor(executed.error().message)}}),
          ui_);
    }
    // Flushing after each row puts the finished rows out before a later row can fail in the
    // template and end the command.
    writer.Write(text);
    (void)writer.Flush();
  }
}

// Indices are kept in 32 bits and UINT32_MAX stands for "none". Each stored repository comes with
// a row, so capping the rows also keeps repository indices below that mark.
ImageRows::ImageRows(bool no_trunc, std::size_t max_rows, std::size_t max_bytes)
    : no_trunc_(no_trunc), max_rows_(std::min<std::size_t>(max_rows, UINT32_MAX)), max_bytes_(max_bytes) {}

// Each name becomes a row, and the first name of a digest also creates the `Image` that the
// digest's other names share: one digest with two names gives one image and two rows, and a digest
// without names leaves nothing. Limits are checked before the image, repository and row are
// stored, so a refused name leaves none of them half added.
base::Expected<void> ImageRows::Add(const records::ListedImage& image) {
  if (malformed_) return {};
  // Looked up at the first row that needs it and then reused for the element's other digests.
  uint32_t status = UINT32_MAX;
  for (const records::ListedImage::DigestNames& entry : image.DigestTags) {
    bool digest_added = false;
    const std::string_view shown = no_trunc_ ? entry.digest : truncid(entry.digest);
    for (std::string_view name : entry.names) {
      const std::string_view trimmed = base::Trim(name);
      const size_t colon = trimmed.find(':');
      // Exactly one colon is accepted: "team/app:1" passes, "app" and "host:5000/app:1" do not.
      if (colon == std::string_view::npos || trimmed.find(':', colon + 1) != std::string_view::npos) {
        malformed_ = true;
        return {};
      }
      if (rows_.size() >= max_rows_) {
        return base::MakeError(T("SBC0991E", {{"Limit", std::to_string(max_rows_)}}));
      }
      const std::string_view repository_text = trimmed.substr(0, colon);
      std::string_view tag = trimmed.substr(colon + 1);
      // `tag_size` has 32 bits, so the tag is cut to what it can express.
      tag = tag.substr(0, std::min<size_t>(tag.size(), UINT32_MAX));
      // This only looks; the repository is inserted further down, once the row is known to fit.
      uint32_t repository = FindRepository(repository_text);
      // What keeping the row takes: the row, the blocks its texts need, and
      // the image and repository it is the first row of. A new status text
      // counts where it is made.
      std::size_t cost = sizeof(Row);
      if (digest_added) {
        cost += texts_.Growth({tag.size()});
      } else {
        // Has to run before the limit is tested, because a new status text raises `bytes_` itself.
        if (status == UINT32_MAX) status = StatusIndex(base::Trim(image.Vulnerable), image.IssueCount);
        cost += sizeof(Image) + texts_.Growth({shown.size(), tag.size()});
      }
      if (repository == UINT32_MAX) cost += TextBytes(repository_text) + kIndexEntryBytes;
      // `StatusIndex` adds to `bytes_` without a check, so the sum may already be past the limit.
      // The minimum keeps the unsigned difference from wrapping: with a limit of 100 and 120 in
      // use, the room left is 0 and the row is refused.
      if (cost > max_bytes_ - std::min(bytes_, max_bytes_)) {
        return base::MakeError(T("SBC0600E", {{"Limit", std::to_string(max_bytes_)}}));
      }
      bytes_ += cost;
      // The digest is appended before the tag, in the order `Growth` was asked about; swapped, the
      // blocks allocated could differ from those counted.
      if (!digest_added) {
        images_.push_back(Image{image.Created, image.Size, image.IssueCount, image.ExemptIssueCount,
                                texts_.Append(shown), static_cast<uint32_t>(shown.size()), status});
        digest_added = true;
      }
      if (repository == UINT32_MAX) repository = AddRepository(repository_text);
      // The image of the current digest was pushed last, so its index is the size minus one.
      rows_.push_back(Row{PrefixKey(tag), texts_.Append(tag), static_cast<uint32_t>(tag.size()), repository,
                          static_cast<uint32_t>(images_.size() - 1)});
    }
  }
  return {};
}

void ImageRows::Sort() {
  // Rank the repositories once, so that rows compare two numbers before
  // they compare any text; the order is the same as that of the texts.
  std::vector<uint32_t> by_text(repositories_.size());
  std::iota(by_text.begin(), by_text.end(), 0u);
  std::sort(by_text.begin(), by_text.end(),
            [this](uint32_t a, uint32_t b) { return *repositories_[a].text < *repositories_[b].text; });
  std::vector<uint32_t> rank(repositories_.size());
  std::vector<RepositoryEntry> ranked(repositories_.size());
  for (uint32_t r = 0; r < by_text.size(); ++r) {
    // `by_text` maps rank to old index, and `rank` is its inverse: for "c", "a", "b" they are {1,
    // 2, 0} and {2, 0, 1}.
    rank[by_text[r]] = r;
    ranked[r] = repositories_[by_text[r]];
  }
  repositories_ = std::move(ranked);
  for (Row& row : rows_) row.repository = rank[row.repository];
  // The lookup index is renumbered and the remembered repository dropped, since both hold old
  // positions; otherwise a later `Add` would link rows to the wrong repository.
  for (auto& [text, index] : repository_index_) index = rank[index];
  last_repository_ = UINT32_MAX;
  std::sort(rows_.begin(), rows_.end(), [this](const Row& a, const Row& b) {
    if (a.repository != b.repository) return a.repository < b.repository;
    // "1.0" and "1.1" are settled by this number. "release-1" and "release-2" share their first 8
    // bytes, so the full texts decide.
    if (a.tag_prefix != b.tag_prefix) return a.tag_prefix < b.tag_prefix;
    return texts_.View(a.tag, a.tag_size) < texts_.View(b.tag, b.tag_size);
  });
}

std::string_view ImageRows::NamespaceText(std::size_t repository) const {
  const RepositoryEntry& entry = repositories_[repository];
  return std::string_view(*entry.text).substr(entry.namespace_begin, entry.namespace_size);
}

std::string_view ImageRows::Tag(std::size_t row) const { return texts_.View(rows_[row].tag, rows_[row].tag_size); }

void ImageRows::Get(std::size_t index, records::ImageListItem& item) const {
  const Row& row = rows_[index];
  const RepositoryEntry& repository = repositories_[row.repository];
  const Image& image = images_[row.image];
  item.Repository.assign(*repository.text);
  item.Tag.assign(Tag(index));
  // Already in its shown form: `Add` shortened it, if asked to, before storing it.
  item.Digest.assign(texts_.View(image.digest, image.digest_size));
  item.Created = image.created;
  item.Size = image.size;
  item.Namespace.assign(NamespaceText(row.repository));
  item.SecurityStatus.Status.assign(statuses_[image.status]);
  item.SecurityStatus.IssueCount = image.issue_count;
  item.SecurityStatus.ExemptionCount = image.exempt_issue_count;
}

uint32_t ImageRows::FindRepository(std::string_view text) {
  // Names of one element mostly share their repository.
  if (last_repository_ != UINT32_MAX && *repositories_[last_repository_].text == text) return last_repository_;
  // The transparent hash and comparison allow a search by view, without building a string for each
  // name.
  auto found = repository_index_.find(text);
  if (found == repository_index_.end()) return UINT32_MAX;
  last_repository_ = found->second;
  return found->second;
}

// Call this only for a text that `FindRepository` did not find: for a known one, `emplace` would
// return the old entry while a second one were still pushed to `repositories_`.
uint32_t ImageRows::AddRepository(std::string_view text) {
  // The new index is the size before the push below. Rehashing does not move the nodes of an
  // unordered_map, so the pointer to the key kept in the entry stays valid.
  auto found = repository_index_.emplace(std::string(text), static_cast<uint32_t>(repositories_.size())).first;
  // The namespace is the second "/"-separated component when there are at
  // least three.
  RepositoryEntry repository{&found->first, 0, 0};
  const size_t first = text.find('/');
  const size_t second = first == std::string_view::npos ? first : text.find('/', first + 1);
  // "reg/team/app" has its slashes at 3 and 8, so the namespace begins at 4 and has 4 characters,
  // "team". "team/app" has one slash and keeps an empty namespace.
  if (second != std::string_view::npos) {
    repository.namespace_begin = static_cast<uint32_t>(first + 1);
    repository.namespace_size = static_cast<uint32_t>(second - first - 1);
  }
  repositories_.push_back(repository);
  last_repository_ = found->second;
  return found->second;
}

// Indexes the shown text, not the verdict, so "true" and "Unsupported OS" with a count of 1 share
// the entry "1 Issue".
uint32_t ImageRows::StatusIndex(std::string_view verdict, int64_t issue_count) {
  if (last_status_ != UINT32_MAX && issue_count == last_issue_count_ && verdict == last_verdict_) return last_status_;
  std::string text = outputRawSecurityStatus(verdict, issue_count);
  auto found = status_index_.find(text);
  if (found == status_index_.end()) {
    // Doubled because the text is held twice, as the key of the index and in `statuses_`.
    bytes_ += TextBytes(text) * 2 + kIndexEntryBytes;
    found = status_index_.emplace(text, static_cast<uint32_t>(statuses_.size())).first;
    statuses_.push_back(std::move(text));
  }
  last_verdict_.assign(verdict);
  last_issue_count_ = issue_count;
  last_status_ = found->second;
  return last_status_;
}

// Plays through what `Append` would do, changing nothing. With 6 bytes left in the last block,
// sizes 12 and 5 need one new block: the 12 does not fit, and the 5 then goes behind it. The
// answer is 65536 plus the size of one block pointer.
std::size_t ImageRows::TextStore::Growth(std::initializer_list<std::size_t> sizes) const {
  std::size_t used = used_;
  std::size_t room = room_;
  std::size_t grown = 0;
  for (std::size_t size : sizes) {
    if (size > room - used) {
      room = std::max(kBlock, size);
      used = 0;
      grown += room + sizeof(blocks_[0]);
    }
    used += size;
  }
  return grown;
}

uint64_t ImageRows::TextStore::Append(std::string_view text) {
  // Both numbers start at 0, so the first text with any bytes allocates the first block. What is
  // left of the old block stays unused, as only the last one is filled.
  if (text.size() > room_ - used_) {
    // A text longer than a block gets a block of its own.
    room_ = std::max(kBlock, text.size());
    blocks_.push_back(std::make_unique<char[]>(room_));
    used_ = 0;
  }
  // The block number is in the upper 32 bits and the offset in the lower, as `View` takes them
  // apart: offset 300 in the third block is (2 << 32) | 300.
  const uint64_t place = (uint64_t{blocks_.size() - 1} << 32) | used_;
  if (!text.empty()) std::memcpy(blocks_.back().get() + used_, text.data(), text.size());
  used_ += text.size();
  return place;
}

std::string_view truncid(std::string_view digest) {
  constexpr std::string_view kPrefix = "sha256:";
  // `substr` clips at the end, so a digest shorter than the prefix is compared as it is and left
  // whole.
  if (digest.substr(0, kPrefix.size()) == kPrefix) digest.remove_prefix(kPrefix.size());
  return digest.substr(0, 12);
}

std::string outputRawSecurityStatus(std::string_view verdict, int64_t issue_count) {
  auto issues = [](int64_t count) { return std::to_string(count) + " Issues"; };
  // A positive verdict outweighs the count: 0 still reads "1 Issue", and 3 reads "3 Issues".
  if (verdict == "true") return issue_count <= 1 ? "1 Issue" : issues(issue_count);
  if (verdict == "false") return "No Issues";
  if (verdict == "Unsupported OS") {
    if (issue_count >= 2) return issues(issue_count);
    if (issue_count == 1) return "1 Issue";
    return "No Issues";
  }
  // Any verdict not named above counts as a scan that has not finished, whatever its count.
  return "Scanning...";
}

std::string HumanSize(int64_t bytes) {
  // Also catches negative sizes, which the cast below would turn into huge ones: -1 would be shown
  // as "18 EB".
  if (bytes < 10) return std::to_string(bytes) + " B";
  return FormatUnits(static_cast<uint64_t>(bytes), 1000, 0);
}

}  // namespace stowbay::commands
