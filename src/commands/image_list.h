#pragma once

// The image-list command: the images of the account's namespaces as a table,
// as bare names, or through a user template.

#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.h"
#include "commands/command_line.h"
#include "records/image_list_decoder.h"
#include "records/types.h"
#include "service/bouncer_api_client.h"

namespace stowbay::kit::plugin {
class PluginContext;
}
namespace stowbay::kit::terminal {
class UI;
}

namespace stowbay::commands {

// The most rows an image list holds: far more than any account has, and
// still within the memory of a workstation.
inline constexpr std::size_t kImageListMaxRows = 50'000'000;
// The most memory the rows of an image list take, counted as they are kept:
// some ten million rows of distinct repositories, and still room for the
// rest of the command on a machine of 2 GiB.
inline constexpr std::size_t kImageListMaxRowBytes = std::size_t{1} << 30;

// The rows of an image list, built while the answer arrives: one per
// "repository:tag" name. A row keeps only what some output form shows, and
// the texts that many rows repeat (repository, namespace, security status)
// are kept once, so an account of a million names fits in a few tens of
// megabytes.
class ImageRows {
 public:
  // Rows whose digests are shortened unless `no_trunc`; more than `max_rows`
  // rows, or rows that take more than `max_bytes` of memory, are refused.
  explicit ImageRows(bool no_trunc, std::size_t max_rows = kImageListMaxRows,
                     std::size_t max_bytes = kImageListMaxRowBytes);

  // Add the rows of one element of the answer, in the order its digests and
  // names come. Fail with SBC0991E when the rows would be more than the
  // limit, and with SBC0600E when they would take more memory than theirs;
  // the rows kept so far stay. A name that is not exactly "repository:tag"
  // makes the list `malformed()`, and no more rows are added after it.
  base::Expected<void> Add(const records::ListedImage& image);
  bool malformed() const { return malformed_; }

  // Sort the rows by `Repository`, then `Tag` (byte-wise); rows that compare
  // equal end up in the order that `records::SortImages` gives them.
  void Sort();
  std::size_t size() const { return rows_.size(); }

  std::string_view Repository(std::size_t row) const { return *repositories_[rows_[row].repository].text; }
  // The distinct repositories of the rows, and the namespace of each.
  std::size_t repositories() const { return repositories_.size(); }
  std::string_view RepositoryText(std::size_t repository) const { return *repositories_[repository].text; }
  std::string_view NamespaceText(std::size_t repository) const;
  std::string_view Tag(std::size_t row) const;
  // Fill `item` with row `row`, the record that templates see; the storage of
  // `item` is reused.
  void Get(std::size_t row, records::ImageListItem& item) const;

 private:
  // Texts kept one after another in blocks that never move, so that growing
  // copies nothing; a text is found again by the place `Append` answered.
  class TextStore {
   public:
    // Return the bytes of blocks that appending texts of `sizes`, in turn,
    // would allocate.
    std::size_t Growth(std::initializer_list<std::size_t> sizes) const;
    uint64_t Append(std::string_view text);
    std::string_view View(uint64_t place, uint32_t size) const {
      return {blocks_[place >> 32].get() + static_cast<uint32_t>(place), size};
    }

   private:
    static constexpr std::size_t kBlock = std::size_t{1} << 16;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;  // of the last block
    std::size_t room_ = 0;  // the size of the last block
  };
  struct RepositoryEntry {
    const std::string* text;  // the key in `repository_index_`
    uint32_t namespace_begin;  // the namespace inside `text`
    uint32_t namespace_size;
  };
  // What the rows of one digest of one element share.
  struct Image {
    int64_t created;
    int64_t size;
    int64_t issue_count;
    int64_t exempt_issue_count;
    uint64_t digest;  // in `texts_`
    uint32_t digest_size;
    uint32_t status;  // in `statuses_`
  };
  struct Row {
    uint64_t tag_prefix;  // the first 8 bytes of the tag, big-endian, zero-padded
    uint64_t tag;         // in `texts_`
    uint32_t tag_size;
    uint32_t repository;  // in `repositories_`
    uint32_t image;       // in `images_`
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using TextIndex = std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>>;

  // The index of the repository `text`, or UINT32_MAX when no row has it yet.
  uint32_t FindRepository(std::string_view text);
  uint32_t AddRepository(std::string_view text);
  uint32_t StatusIndex(std::string_view verdict, int64_t issue_count);

  bool no_trunc_;
  std::size_t max_rows_;
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;  // what the rows take so far
  bool malformed_ = false;
  // Deques grow without moving what they hold.
  std::deque<Row> rows_;
  std::deque<Image> images_;
  std::vector<RepositoryEntry> repositories_;
  TextIndex repository_index_;
  uint32_t last_repository_ = UINT32_MAX;
  std::vector<std::string> statuses_;
  TextIndex status_index_;
  // The status of the last element: neighbours mostly share theirs.
  std::string last_verdict_;
  int64_t last_issue_count_ = 0;
  uint32_t last_status_ = UINT32_MAX;
  TextStore texts_;  // tags and shown digests
};

class ImageList {
 public:
  ImageList(kit::terminal::UI& ui, kit::plugin::PluginContext& context, std::unique_ptr<service::RegistryClient> api)
      : ui_(ui), context_(context), API(std::move(api)) {}
  void Run(const CommandLine& command_line);

 private:
  void handlePublicMessage(bool wanted, std::size_t image_count);
  void writeNormalOutput(const ImageRows& rows);
  void writeQuietOutput(const ImageRows& rows);
  void writeFormattedOutput(const ImageRows& rows, const std::string& format);

  kit::terminal::UI& ui_;
  kit::plugin::PluginContext& context_;
  std::unique_ptr<service::RegistryClient> API;
};

std::unique_ptr<ImageList> NewImageList(kit::terminal::UI& ui, kit::plugin::PluginContext& context);

// Return `digest` without "sha256:" and cut to 12 characters (a part of
// `digest`).
std::string_view truncid(std::string_view digest);

// Return the security status text of a scan `verdict` and `issue_count`.
std::string outputRawSecurityStatus(std::string_view verdict, int64_t issue_count);

// Return `bytes` in decimal units: "4.3 MB", "12 kB", "7 B".
std::string HumanSize(int64_t bytes);

}  // namespace stowbay::commands
