/*
 * Deletes old image tags, or lists them when --force is not given. Run turns the options into a
 * policy, fetches the account's images into `ImageRows`, sorts them and copies them into records.
 * `SelectPruneCandidates` sees views of those records and returns indices, which then drive either
 * the table or the deletions. `FreedSpace` is filled with all candidates first, then gives the
 * total for the preview or counts down as tags are deleted.
 */
#include "commands/image_prune.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "base/strings.h"
#include "commands/command_abort.h"
#include "commands/go_duration.h"
#include "commands/helpers.h"
#include "commands/image_list.h"
#include "commands/time_words.h"
#include "i18n/i18n.h"
#include "kit/plugin/plugin_context.h"
#include "kit/terminal/color.h"
#include "kit/terminal/ui.h"

namespace stowbay::commands {
namespace {

using i18n::T;
using kit::terminal::EntityNameColor;
using kit::terminal::FailureColor;
using kit::terminal::ReplaceControlCharacters;

// Whole Unix seconds, the unit in which the creation times of the tags are compared.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The service's errors as one line.
std::string OneLine(const std::vector<std::string>& errors) {
  std::string line;
  for (const std::string& error : errors) {
    if (!line.empty()) line += ' ';
    line += error;
  }
  // An error may hold line breaks of its own: "a\nb" and "c" come out as "a b c".
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

// What deleting some of the candidates frees: the size of each image (a
// digest in a repository) whose candidate tags are all gone.
class FreedSpace {
 public:
  // The size is set, not summed, because tags of one image share its storage: two tags of a 70 MB
  // image count as 70 MB, with `tags` at 2.
  void Add(const std::string& repository, const std::string& digest, int64_t size) {
    Image& image = images_[repository + "@" + digest];
    image.size = size;
    ++image.tags;
  }
  // Assumes that every added tag goes, so it suits the preview and not the outcome of a run in
  // which deletions fail.
  int64_t Total() const {
    int64_t total = 0;
    for (const auto& [key, image] : images_) total += image.size;
    return total;
  }
  // Count one tag of the image as deleted; return the bytes that frees.
  int64_t Deleted(const std::string& repository, const std::string& digest) {
    // The tag must have been added before, and is counted down once per deletion. With two tags on
    // a 70 MB image the first call returns 0 and the second 70 MB; if one deletion fails, the
    // image adds nothing.
    Image& image = images_[repository + "@" + digest];
    return --image.tags == 0 ? image.size : 0;
  }

 private:
  struct Image {
    int64_t size = 0;
    int tags = 0;
  };
  std::unordered_map<std::string, Image> images_;
};

}  // namespace

std::vector<std::size_t> SelectPruneCandidates(std::span<const PruneTag> tags, const PrunePolicy& policy) {
  // The keys, like the sets below, are views into the caller's tags, and the groups hold indices,
  // so no text is copied. The caller's strings must outlive this call.
  std::unordered_map<std::string_view, std::vector<std::size_t>> repositories;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (!policy.namespace_name.empty() && tags[i].namespace_name != policy.namespace_name) continue;
    repositories[tags[i].repository].push_back(i);
  }
  std::vector<std::size_t> candidates;
  std::vector<std::size_t> known;
  std::unordered_set<std::string_view> kept_digests;
  std::unordered_set<std::string_view> kept_tags;
  std::unordered_set<std::string_view> chosen_tags;
  auto keep = [&](const PruneTag& tag) {
    kept_digests.insert(tag.digest);
    kept_tags.insert(tag.tag);
  };
  for (auto& [repository, members] : repositories) {
    // The containers are reused, but their contents hold for one repository only. A digest left
    // over from the previous one would wrongly keep a tag here.
    known.clear();
    kept_digests.clear();
    kept_tags.clear();
    chosen_tags.clear();
    for (std::size_t i : members) {
      // A tag of unknown age takes no rank, so it does not use up one of the `keep` places. It
      // still protects its digest and its name.
      if (tags[i].created > 0) {
        known.push_back(i);
      } else {
        keep(tags[i]);
      }
    }
    // Newest first; of two tags created at once, the greater tag first.
    std::sort(known.begin(), known.end(), [&tags](std::size_t a, std::size_t b) {
      if (tags[a].created != tags[b].created) return tags[a].created > tags[b].created;
      return tags[a].tag > tags[b].tag;
    });
    // Marks where this repository's candidates begin, so that the filter below leaves those of
    // earlier repositories alone.
    const std::size_t first_candidate = candidates.size();
    for (std::size_t rank = 0; rank < known.size(); ++rank) {
      const PruneTag& tag = tags[known[rank]];
      // The comparison is strict: a tag created exactly at the limit stays.
      const bool old_enough = !policy.created_before || tag.created < *policy.created_before;
      // Ranks start at 0, so a `keep` of 5 spares ranks 0 to 4, and a `keep` beyond the number of
      // tags spares them all. A tag that is spared for being too young protects its digest and
      // name in the same way.
      if (rank >= policy.keep && old_enough) {
        candidates.push_back(known[rank]);
      } else {
        keep(tag);
      }
    }
    // Deleting a tag must not take an image that stays along with it, and a
    // tag is deleted by its name: a name that a kept image carries (a tag
    // listed under an older and a newer digest) is never deleted, and one
    // listed under several old digests is deleted once.
    candidates.erase(std::remove_if(candidates.begin() + static_cast<std::ptrdiff_t>(first_candidate),
                                    candidates.end(),
                                    [&](std::size_t i) {
                                      // The insertion comes last so that only names that passed
                                      // the first two checks are recorded. It succeeds for the
                                      // first listing of a name and fails for a repeat, which is
                                      // then dropped.
                                      return kept_digests.contains(tags[i].digest) ||
                                             kept_tags.contains(tags[i].tag) ||
                                             !chosen_tags.insert(tags[i].tag).second;
                                    }),
                     candidates.end());
  }
  // The repositories came in hash order; sorting the indices restores the order of the caller's
  // list.
  std::sort(candidates.begin(), candidates.end());
  return candidates;
}

std::unique_ptr<ImagePrune> NewImagePrune(UI& ui, PluginContext& context) {
  return std::make_unique<ImagePrune>(ui, context, service::NewBouncerAPIClient(context));
}

// An option that is not given leaves the default of PrunePolicy: five tags kept, any age.
PrunePolicy ImagePrune::readPolicy(const CommandLine& command_line) {
  PrunePolicy policy;
  policy.namespace_name = command_line.String("namespace");
  if (command_line.IsSet("keep")) {
    const std::string value = command_line.String("keep");
    const std::optional<std::uint64_t> keep = base::ParseDecimal(value);
    // FailWithUsage has to end the command here, since `*keep` is read below without another
    // check.
    if (!keep) {
      ui_.Say(T("SBC0545E", {{"Value", value}}));
      FailWithUsage(command_line, ui_);
    }
    policy.keep = static_cast<std::size_t>(*keep);
  }
  if (command_line.IsSet("older-than")) {
    const std::string value = command_line.String("older-than");
    const base::Expected<std::chrono::nanoseconds> age = ParseDurationWithDays(value);
    // An age of zero is allowed and puts the limit at the present moment; a negative one would put
    // it in the future.
    if (!age || age->count() < 0) {
      ui_.Say(T("SBC0546E", {{"Value", value}}));
      FailWithUsage(command_line, ui_);
    }
    // Fractions of a second are cut off: an age of 1.9 seconds counts as 1.
    policy.created_before = NowSeconds() - std::chrono::duration_cast<std::chrono::seconds>(*age).count();
  }
  return policy;
}

void ImagePrune::Run(const CommandLine& command_line) {
  if (!command_line.Args().empty()) FailWithUsage(command_line, ui_);
  // The options are checked before the image list is fetched, so a mistyped value ends the command
  // early.
  const PrunePolicy policy = readPolicy(command_line);
  const bool force = GetBool("force", command_line);
  IsLoggedIn(context_, ui_);

  ui_.Say(T("SBC0547I") + "\n");
  // Full digests: tags of one image are told apart from those of another
  // by the whole digest, never by a shortened one.
  ImageRows rows(true);
  // The callback passes on the result of Add, so that a refusal at the row or memory limit can
  // reach ListImages.
  service::Answer<std::size_t> images =
      API->ListImages(context_, false, false, policy.namespace_name, "",
                      [&rows](const records::ListedImage& image) { return rows.Add(image); });
  // Selecting from an incomplete list would be wrong: a tag that is missing from it may be the one
  // that protects a digest. For the same reason a malformed name, after which the rows take
  // nothing more, ends the command.
  AbortOnErrors(ui_, images.errors);
  if (rows.malformed()) FailWithError(T("SBC0028E"), ui_);
  rows.Sort();

  // Sized once and not changed afterwards, because the entries of `tags` are views into the
  // strings of `items`.
  std::vector<records::ImageListItem> items(rows.size());
  std::vector<PruneTag> tags(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows.Get(i, items[i]);
    tags[i] = PruneTag{items[i].Repository, items[i].Namespace, items[i].Tag, items[i].Digest, items[i].Created};
  }
  const std::vector<std::size_t> candidates = SelectPruneCandidates(tags, policy);
  if (candidates.empty()) {
    ui_.Say(T("SBC0549I"));
    ui_.Say("");
    ui_.Ok();
    return;
  }
  FreedSpace freed;
  // Every candidate is added before the first deletion; otherwise an image with two tags would
  // seem freed after one.
  for (std::size_t i : candidates) freed.Add(items[i].Repository, items[i].Digest, items[i].Size);

  if (!force) {
    auto table = ui_.Table({T("SBC0071I"), T("SBC0073I"), T("SBC0074I"), T("SBC0076I"), T("SBC0077I")});
    const auto now = std::chrono::system_clock::now();
    for (std::size_t i : candidates) {
      const records::ImageListItem& item = items[i];
      // The texts come from the service, and control characters in them could disturb the
      // terminal. The digest is shortened for display only, after the selection has compared it
      // whole.
      table->Add({ReplaceControlCharacters(item.Repository), ReplaceControlCharacters(item.Tag),
                  ReplaceControlCharacters(truncid(item.Digest)), RelativeTimeWords(item.Created, now),
                  HumanSize(item.Size)});
    }
    table->Print();
    ui_.Say("");
    ui_.Say(T("SBC0548I", {{"Count", std::to_string(candidates.size())}, {"Size", HumanSize(freed.Total())}}));
    ui_.Say("");
    ui_.Ok();
    return;
  }

  std::size_t failed = 0;
  int64_t freed_bytes = 0;
  for (std::size_t i : candidates) {
    const records::ImageListItem& item = items[i];
    const std::string name = item.Repository + ":" + item.Tag;
    const std::string shown = EntityNameColor(ReplaceControlCharacters(name));
    // The name goes into the request's path as it is: only a valid image
    // name is sent.
    service::Answer<std::string> removed;
    // An invalid name is recorded as an error of its own, so it takes the same path as a failed
    // request without one being sent.
    if (auto valid = ValidateImageName(name); !valid) {
      removed.errors.push_back(valid.error().message);
    } else {
      removed = API->RemoveImage(context_, name);
    }
    if (!removed.ok()) {
      // One failure does not stop the run: the remaining candidates are still tried.
      ++failed;
      ui_.Say(FailureColor(T("SBC0576E", {{"Image", shown}, {"Error", OneLine(removed.errors)}})));
      continue;
    }
    freed_bytes += freed.Deleted(item.Repository, item.Digest);
    ui_.Say(T("SBC0554I", {{"Image", shown}}));
  }
  ui_.Say("");
  const std::string count = std::to_string(candidates.size());
  // Printed before the command fails, so the user learns what did go: with 5 candidates and 2
  // failures, 3 of 5.
  ui_.Say(T("SBC0577I",
            {{"Deleted", std::to_string(candidates.size() - failed)}, {"Count", count}, {"Size", HumanSize(freed_bytes)}}));
  if (failed > 0) FailWithError(T("SBC0578E", {{"Failed", std::to_string(failed)}, {"Count", count}}), ui_);
  ui_.Say("");
  ui_.Ok();
}

}  // namespace stowbay::commands
