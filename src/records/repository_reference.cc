/*
 * Splits the text of an image reference into host, namespace, repository, tag and digest, and
 * judges whether the result names something usable. One anchored RE2 pattern, composed from small
 * pieces, accepts or refuses the whole text. Parse then divides the matched path itself, because
 * telling a namespace from a public repository needs the caller's list. IsValid is a separate
 * step, so a text can parse and still be refused, as ns:1.0 is.
 */
#include "records/repository_reference.h"

#include <algorithm>

#include <re2/re2.h>

#include "records/regextools.h"

namespace stowbay::records {
namespace {

std::string ReferencePattern() {
  using namespace regextools;
  const std::string host_component = "(?:[a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9-]*[a-zA-Z0-9])";
  // At least two dot-separated components, so a host always has a dot.
  const std::string host = Expression({host_component, Repeated({Literal("."), host_component}),
                                       Optional({Literal(":"), "[0-9]+"})});
  // The separator alternation is deliberately not grouped: one repetition is
  // "." or "_", or "__", or a run of "-" followed by letters or digits.
  const std::string path_component =
      Expression({"[A-Za-z0-9]+", Optional({Repeated({"[._]|__|[-]*", "[A-Za-z0-9]+"})})});
  const std::string path = Expression({path_component, Optional({Repeated({Literal("/"), path_component})})});
  // One leading word character plus up to 127 more gives a limit of 128; a tag cannot start with
  // "." or "-".
  const std::string tag = "[\\w][\\w.-]{0,127}";
  const std::string digest =
      Expression({"[A-Za-z][A-Za-z0-9]+(?:[-_+.][A-Za-z][A-Za-z0-9]*)*", Literal(":"), "[A-Fa-f0-9]+"});
  // The four captures line up by position with the output strings in Parse, so another capturing
  // group here would shift them. Keep the inner groups non-capturing.
  return Anchored({Optional({Capture({host}), Literal("/")}), Capture({path}), Optional({Literal(":"), Capture({tag})}),
                   Optional({Literal("@"), Capture({digest})})});
}

const RE2& ReferenceExpression() {
  static const RE2 expression(ReferencePattern());
  return expression;
}

bool isOrvanePublicRepository(std::string_view name, const std::vector<std::string>& public_repositories) {
  return std::find(public_repositories.begin(), public_repositories.end(), name) != public_repositories.end();
}

}  // namespace

RepositoryReference& RepositoryReference::Parse(std::string_view text,
                                                const std::vector<std::string>& public_repositories) {
  *this = RepositoryReference();
  std::string host;
  std::string path;
  std::string tag;
  std::string digest;
  // An optional part that is missing from the text comes back as an empty string.
  if (!RE2::FullMatch(text, ReferenceExpression(), &host, &path, &tag, &digest)) return *this;
  Registry = std::move(host);
  Tag = std::move(tag);
  Digest = std::move(digest);
  // The cut is at the first slash, so ns/app/sub gives namespace ns and repository app/sub.
  if (size_t slash = path.find('/'); slash != std::string::npos) {
    Namespace = path.substr(0, slash);
    Repository = path.substr(slash + 1);
  } else if (isOrvanePublicRepository(path, public_repositories)) {
    // The list is consulted for a path without a slash, and case counts: Stowbay-base ends up as a
    // namespace.
    Repository = std::move(path);
  } else {
    Namespace = std::move(path);
  }
  return *this;
}

bool RepositoryReference::IsValid() const {
  if (!Repository.empty()) return true;
  // Without a repository only a bare namespace is a reference.
  return !Namespace.empty() && Tag.empty() && Digest.empty();
}

RepositoryReference NewRepositoryReference(std::string_view text,
                                           const std::vector<std::string>& public_repositories) {
  RepositoryReference reference;
  reference.Parse(text, public_repositories);
  return reference;
}

}  // namespace stowbay::records
