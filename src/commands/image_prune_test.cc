/*
 * Checks which tags `SelectPruneCandidates` picks, without a service or a command line. Each case
 * gives a list of tags, a policy and the expected names. `T` and `Keep` shorten the writing of the
 * tags and policies, and `Selected` turns the returned indices back into "repository:tag" texts.
 * The cases cover the count, the age limit, the namespace filter, and the rules on shared digests,
 * repeated names and unknown creation times.
 */
#include "commands/image_prune.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stowbay::commands {
namespace {

// A tag written "repository:tag@digest/created" for short: the namespace is
// the repository's second component.
struct Tag {
  // Owns its strings, because PruneTag holds only views and needs something to point into.
  std::string repository;
  std::string namespace_name;
  std::string tag;
  std::string digest;
  int64_t created;
};

// For "h/team/web" the slashes are at 1 and 6, so the namespace is the four characters from 2,
// "team". With fewer than two slashes it is empty. It is cut out before `repository` is moved from
// in the return statement.
Tag T(std::string repository, std::string tag, std::string digest, int64_t created) {
  const size_t first = repository.find('/');
  const size_t second = repository.find('/', first + 1);
  std::string namespace_name = second == std::string::npos ? "" : repository.substr(first + 1, second - first - 1);
  return {std::move(repository), std::move(namespace_name), std::move(tag), std::move(digest), created};
}

std::vector<std::string> Selected(const std::vector<Tag>& tags, const PrunePolicy& policy) {
  std::vector<PruneTag> views;
  // The views point into `tags`, which belongs to the caller and outlives the selection.
  for (const Tag& tag : tags) views.push_back({tag.repository, tag.namespace_name, tag.tag, tag.digest, tag.created});
  std::vector<std::string> names;
  // The names keep the order of the indices, so the expected lists follow the order of the input
  // and not the age of the tags. The digest is left out: a name listed under two digests reads the
  // same for both, and a wrong second choice would show as a repeated entry.
  for (std::size_t i : SelectPruneCandidates(views, policy)) names.push_back(tags[i].repository + ":" + tags[i].tag);
  return names;
}

// Arguments left out mean any age and every namespace, so a case spells out just the rules it is
// about.
PrunePolicy Keep(std::size_t keep, std::optional<int64_t> created_before = std::nullopt, std::string ns = "") {
  PrunePolicy policy;
  policy.keep = keep;
  policy.created_before = created_before;
  policy.namespace_name = std::move(ns);
  return policy;
}

// With the default policy nothing goes, because the largest repository has four tags and five may
// stay. With `Keep(1, 350)` v4 of web stays by its rank, and v3, created at 300, is below the
// limit and goes. In the case of a digest shared with a kept tag, "latest" takes the one place, v1
// stays because it has the same digest d1, and only v0 goes.
TEST(SelectPruneCandidates, Cases) {
  // Two repositories of one namespace, one of another; every tag its own
  // digest unless the case says otherwise.
  const std::vector<Tag> account = {
      T("h/team/web", "v1", "d1", 100), T("h/team/web", "v2", "d2", 200), T("h/team/web", "v3", "d3", 300),
      T("h/team/web", "v4", "d4", 400), T("h/team/api", "a1", "e1", 150), T("h/team/api", "a2", "e2", 250),
      T("h/ops/job", "j1", "f1", 50),   T("h/ops/job", "j2", "f2", 60),
  };
  // `want` is compared as a whole, so a missing name, an extra one or a different order fails the
  // case.
  const struct {
    const char* name;
    std::vector<Tag> tags;
    PrunePolicy policy;
    std::vector<std::string> want;
  } cases[] = {
      {"the default keeps five in each repository", account, PrunePolicy{}, {}},
      {"keep 2 in each repository", account, Keep(2), {"h/team/web:v1", "h/team/web:v2"}},
      {"keep 1", account, Keep(1), {"h/team/web:v1", "h/team/web:v2", "h/team/web:v3", "h/team/api:a1", "h/ops/job:j1"}},
      {"keep 0 takes every tag", account, Keep(0),
       {"h/team/web:v1", "h/team/web:v2", "h/team/web:v3", "h/team/web:v4", "h/team/api:a1", "h/team/api:a2",
        "h/ops/job:j1", "h/ops/job:j2"}},
      {"only older than the age", account, Keep(0, 200), {"h/team/web:v1", "h/team/api:a1", "h/ops/job:j1", "h/ops/job:j2"}},
      {"created exactly at the limit stays", account, Keep(0, 100), {"h/ops/job:j1", "h/ops/job:j2"}},
      {"keep and age together", account, Keep(1, 350), {"h/team/web:v1", "h/team/web:v2", "h/team/web:v3", "h/team/api:a1", "h/ops/job:j1"}},
      {"one namespace", account, Keep(0, std::nullopt, "ops"), {"h/ops/job:j1", "h/ops/job:j2"}},
      {"a namespace without images", account, Keep(0, std::nullopt, "nobody"), {}},
      {"a digest shared with a kept tag stays",
       {T("h/team/web", "latest", "d1", 300), T("h/team/web", "v1", "d1", 100), T("h/team/web", "v0", "d0", 50)},
       Keep(1),
       {"h/team/web:v0"}},
      {"a digest shared with a tag too young to go stays",
       {T("h/team/web", "new", "d1", 900), T("h/team/web", "old", "d1", 100), T("h/team/web", "older", "d2", 90)},
       Keep(0, 500),
       {"h/team/web:older"}},
      {"tags of one digest that all go, go together",
       {T("h/team/web", "b", "d1", 100), T("h/team/web", "a", "d1", 100), T("h/team/web", "c", "d2", 300)},
       Keep(1),
       {"h/team/web:b", "h/team/web:a"}},
      {"the same digest in another repository does not keep it",
       {T("h/team/web", "v1", "d1", 100), T("h/team/web", "v2", "d2", 200), T("h/team/copy", "v1", "d1", 300)},
       Keep(1),
       {"h/team/web:v1"}},
      {"of tags created at once the greater stays",
       {T("h/team/web", "v1", "d1", 100), T("h/team/web", "v2", "d2", 100)},
       Keep(1),
       {"h/team/web:v1"}},
      {"a tag without a creation time neither goes nor counts",
       {T("h/team/web", "unknown", "d0", 0), T("h/team/web", "v1", "d1", 100), T("h/team/web", "v2", "d2", 200)},
       Keep(1, 1000),
       {"h/team/web:v1"}},
      {"a tag name that a kept image carries stays under its older digest too",
       {T("h/team/web", "latest", "d1", 100), T("h/team/web", "latest", "d2", 300), T("h/team/web", "v1", "d3", 50)},
       Keep(1),
       {"h/team/web:v1"}},
      {"a tag name listed under several old digests goes once",
       {T("h/team/web", "old", "d1", 100), T("h/team/web", "old", "d2", 200), T("h/team/web", "v9", "d3", 300)},
       Keep(1),
       {"h/team/web:old"}},
      {"a tag without a creation time keeps its name",
       {T("h/team/web", "latest", "d1", 0), T("h/team/web", "latest", "d2", 100), T("h/team/web", "v2", "d3", 200)},
       Keep(0),
       {"h/team/web:v2"}},
      {"a tag without a creation time keeps its digest",
       {T("h/team/web", "unknown", "d1", 0), T("h/team/web", "v1", "d1", 100), T("h/team/web", "v2", "d2", 200)},
       Keep(0),
       {"h/team/web:v2"}},
  };
  // A failed case does not stop the loop, and the trace adds the case's name to the report.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Selected(c.tags, c.policy), c.want);
  }
}

}  // namespace
}  // namespace stowbay::commands
