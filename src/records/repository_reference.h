#pragma once

#include <string>
#include <string_view>
#include <vector>

// A reference to an image or repository in the registry, as the exemption
// commands accept it: [host/]namespace[/repository][:tag][@digest].
namespace stowbay::records {

struct RepositoryReference {
  std::string Registry;
  std::string Namespace;
  std::string Repository;
  std::string Tag;
  std::string Digest;

  // Fill the reference from `text`; a text that is not a reference leaves all
  // fields empty. A single path component names a repository when it is one
  // of `public_repositories` (the maker's repositories in the registry's
  // global namespace) and a namespace otherwise.
  RepositoryReference& Parse(std::string_view text, const std::vector<std::string>& public_repositories);

  // Whether the reference names a repository, or a bare namespace (no tag,
  // no digest).
  bool IsValid() const;
};

// A reference parsed from `text` (see `RepositoryReference::Parse`).
RepositoryReference NewRepositoryReference(std::string_view text,
                                           const std::vector<std::string>& public_repositories);

}  // namespace stowbay::records
