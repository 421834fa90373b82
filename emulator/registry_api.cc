// The registry API: namespaces, images, quotas, plans, authorization options,
// registry tokens and the service notice, all under "/api/<version>".

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "emulator/emulator_impl.h"

namespace stowbay::emulator {

// Answers the registry API from the shared state: Registry picks an operation by path and method,
// and the handlers read or change the state and return an Answer. Handlers check their input and
// the ownership of namespaces before they change anything, so a refused request leaves the state
// as it was. Images are found by comparing split names. The image list is the exception to
// answering at once: it is planned as indices into the images and its text is made later, under
// the lock, and it breaks off if the state has changed meanwhile.
Answer Emulator::Impl::Registry(const RecordedRequest& request, const std::string& op, const std::string& host) {
  const std::string& method = request.method;
  if (op == "/namespaces" && method == "GET") {
    std::vector<std::string> names = state.namespaces;
    std::sort(names.begin(), names.end());
    return JSONAnswer(200, names);
  }
  if (StartsWith(op, "/namespaces/") && method == "PUT") return AddNamespace(op.substr(12));
  if (StartsWith(op, "/namespaces/") && method == "DELETE") return RemoveNamespace(op.substr(12));
  if (op == "/images" && method == "GET") return ListImages(request, host);
  if (op == "/images/tags" && method == "POST") return TagImage(request);
  if (StartsWith(op, "/images/") && EndsWith(op, "/json") && method == "GET") {
    // Cuts off "/images/" (8) and "/json" (5): "/images/a/b:1/json" has 18 characters, and the 5
    // from index 8 are "a/b:1".
    return InspectImage(op.substr(8, op.size() - 8 - 5));
  }
  if (StartsWith(op, "/images/") && method == "DELETE") return RemoveImage(op.substr(8), host);
  if (op == "/quotas" && method == "GET") {
    const Quota& q = state.quota;
    json body = json::object();
    // Left out altogether, not sent as zero, when there is no usage to report.
    if (q.has_usage) body["usage"] = {{"traffic", q.traffic_usage}, {"store", q.store_usage}};
    body["limit"] = {{"traffic", q.traffic_limit}, {"store", q.store_limit}};
    return JSONAnswer(200, body);
  }
  if (op == "/quotas" && method == "PATCH") return SetQuotas(request.body);
  if (op == "/plans" && method == "GET") return JSONAnswer(200, {{"plan", state.plan}});
  if (op == "/plans" && method == "PATCH") return SetPlan(request.body);
  if (op == "/auth" && method == "PATCH") return SetAuth(request.body);
  if (op == "/auth" && method == "GET") return JSONAnswer(200, {{"iam_authz", state.iam_authz}});
  if (op == "/tokens" && method == "GET") return ListTokens();
  if (op == "/tokens" && method == "POST") return AddToken(request);
  if (StartsWith(op, "/tokens/") && (method == "GET" || method == "DELETE")) {
    const std::string id = op.substr(8);
    // Reading and deleting share the lookup, so an unknown id gives the same 404 for both.
    auto it = std::find_if(state.registry_tokens.begin(), state.registry_tokens.end(),
                           [&](const RegistryToken& t) { return t.id == id; });
    if (it == state.registry_tokens.end()) return Error(404, "SBT0102E");
    if (method == "GET") return JSONAnswer(200, {{"token", RegistryTokenText(*it)}});
    state.registry_tokens.erase(it);
    return NoContent();
  }
  if (op == "/messages" && method == "GET") return JSONAnswer(200, state.notice);
  if (op == "/builds" && method == "POST") return Build(request, host);
  return NoOperation(request);
}

bool Emulator::Impl::Owns(const std::string& namespace_) const {
  return std::find(state.namespaces.begin(), state.namespaces.end(), namespace_) != state.namespaces.end();
}

namespace {

// The parts of a normalized image name ("namespace/repository:tag", or
// "repository:tag" for a public image), without copying them.
struct NameView {
  std::string_view namespace_;
  std::string_view repository;
  std::string_view tag;
  std::string_view path;  // everything before the tag
};

// The views point into the caller's text, which must outlive them. "team/app/web:1.0" gives the
// namespace "team", the repository "app/web" and the tag "1.0"; without a slash the namespace is
// empty.
NameView SplitName(std::string_view name) {
  NameView view;
  const size_t colon = name.rfind(':');
  // Without a colon this is npos, and substr then keeps the whole name.
  view.path = name.substr(0, colon);
  view.tag = colon == std::string_view::npos ? std::string_view() : name.substr(colon + 1);
  const size_t slash = view.path.find('/');
  if (slash == std::string_view::npos) {
    view.repository = view.path;
  } else {
    view.namespace_ = view.path.substr(0, slash);
    view.repository = view.path.substr(slash + 1);
  }
  return view;
}

// Compiled once, on first use. One character, 2 to 28 more and a last one make 4 to 30 in all,
// with no '-' or '_' at either end.
const RE2& NamespacePattern() {
  static const RE2 kValid("^[a-z0-9][a-z0-9_-]{2,28}[a-z0-9]$");
  return kValid;
}

// Such images belong to no namespace of the account: tagging, removing and dropping a namespace
// all pass them over.
bool IsPublic(const Image& image) { return image.public_image || image.third_party; }

}  // namespace

// Returns the first match in stored order, or null. The pointer leads into `state.images`, so
// adding or erasing images makes it invalid.
const Image* Emulator::Impl::FindImage(const Reference& ref) const {
  // "latest" is assumed only when neither tag nor digest is given.
  const std::string tag = ref.tag.empty() && ref.digest.empty() ? "latest" : ref.tag;
  for (const Image& image : state.images) {
    NameView name = SplitName(image.name);
    if (name.namespace_ != ref.namespace_ || name.repository != ref.repository) continue;
    // A public image answers only to a name without a namespace, any other only while its
    // namespace is owned.
    if (IsPublic(image) ? !ref.namespace_.empty() : !Owns(std::string(name.namespace_))) continue;
    // With a digest given, the tag is not compared.
    if (!ref.digest.empty() ? image.digest == ref.digest : name.tag == tag) return &image;
  }
  return nullptr;
}

namespace {

// The entries of one image list answer: the images that share a manifest
// digest make one entry, in seeding order. Only indices into `State::images`
// are kept, so that a listing of a million images costs a few megabytes
// before its text is made.
struct ImageListPlan {
  // Images 0 and 2 with one digest and image 1 with another give members {0, 2, 1} and entry_begin
  // {0, 2, 3}.
  std::vector<std::uint32_t> members;      // image indices, entry after entry
  std::vector<std::uint32_t> entry_begin;  // in `members`, one more than there are entries
  std::string host;
  // The version the indices were taken from; at any other they may point at the wrong image.
  std::uint64_t state_version = 0;
  // Where the next piece goes on. One more than the number of entries means that the closing
  // bracket is written.
  std::size_t next_entry = 0;
};

// About this much text is made at a time, under the lock.
constexpr std::size_t kListPiece = 256 * 1024;

void AppendNames(std::string& out, const std::string& host, const std::vector<Image>& images,
                 const std::uint32_t* begin, const std::uint32_t* end) {
  out += '[';
  for (const std::uint32_t* member = begin; member != end; ++member) {
    if (member != begin) out += ',';
    out += '"';
    // The index of the opening quote, so that cutting back to it removes the quote too;
    // AppendJSONString writes its own.
    const std::size_t start = out.size() - 1;
    out += host;
    out += '/';
    out += images[*member].name;
    out += '"';
    // Seeded names need no escapes; anything else goes the careful way.
    std::string_view written = std::string_view(out).substr(start + 1, out.size() - start - 2);
    if (written.find_first_of("\"\\") != std::string_view::npos ||
        std::any_of(written.begin(), written.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
      // Copied, because `written` looks into `out`, which the next two lines change.
      const std::string text(written);
      out.resize(start);
      AppendJSONString(out, text);
    }
  }
  out += ']';
}

// Append the entry of `image` whose names are the images `begin`..`end`.
void AppendEntry(std::string& out, const std::string& host, const std::vector<Image>& images, const Image& image,
                 const std::uint32_t* begin, const std::uint32_t* end, const std::vector<Exemption>& exemptions) {
  // Only the counts are needed here, so the report is not asked for.
  const ScanResult scan = Scan(image, exemptions, /*with_report=*/false);
  out += "{\"Id\":";
  AppendJSONString(out, image.id);
  out += ",\"ParentId\":\"\",\"DigestTags\":{";
  AppendJSONString(out, image.digest);
  out += ':';
  AppendNames(out, host, images, begin, end);
  out += "},\"RepoTags\":";
  AppendNames(out, host, images, begin, end);
  out += ",\"RepoDigests\":[";
  std::string digest_name = host;
  digest_name += '/';
  const std::string_view name = image.name;
  // The tag gives way to the digest: "team/app:1.0" becomes "team/app@" and the digest. Only the
  // entry's first image is named here; the others show up among the tags.
  digest_name += name.substr(0, name.rfind(':'));
  digest_name += '@';
  digest_name += image.digest;
  AppendJSONString(out, digest_name);
  out += "],\"Created\":";
  out += std::to_string(image.created);
  out += ",\"Size\":";
  out += std::to_string(image.size);
  out += ",\"VirtualSize\":";
  out += std::to_string(image.size);
  out += ",\"Labels\":{";
  for (const auto& [key, value] : image.labels) {
    // Only before the first label does the text end in '{'; afterwards it ends with the quote of a
    // value.
    if (out.back() != '{') out += ',';
    AppendJSONString(out, key);
    out += ':';
    AppendJSONString(out, value);
  }
  out += "},\"Vulnerable\":";
  // A text set on the image overrides the scan's verdict. Either way it goes out as a JSON string,
  // not as a boolean.
  AppendJSONString(out, !image.vulnerable.empty() ? image.vulnerable : scan.IssueCount() > 0 ? "true" : "false");
  out += ",\"VulnerabilityCount\":";
  out += std::to_string(scan.active_vulnerabilities);
  out += ",\"ConfigurationIssueCount\":";
  out += std::to_string(scan.active_configuration_issues);
  out += ",\"IssueCount\":";
  out += std::to_string(scan.IssueCount());
  out += ",\"ExemptIssueCount\":";
  out += std::to_string(scan.exempt_issues);
  out += '}';
}

}  // namespace

// A large account has a million images, whose answer runs to half a
// gigabyte: it is planned at once, as the state stands, and its text is made
// piece by piece while it is sent.
Answer Emulator::Impl::ListImages(const RecordedRequest& request, const std::string& host) {
  const bool include_public = request.Param("includeORVANE") == "true";
  const bool include_third_party = request.Param("includeThirdParty") == "true";
  const std::string namespace_filter = request.Param("namespace");
  const std::string repository_filter = request.Param("repository");
  if (state.namespaces.empty() && !include_public && !include_third_party) return Error(404, "SBI0001I");
  // Refused even when public images are asked for as well.
  if (!namespace_filter.empty() && !Owns(namespace_filter)) return Error(403, "SBG0002E");

  // Shared with the stream function below, which lives on after this call and advances the plan.
  auto plan = std::make_shared<ImageListPlan>();
  plan->host = host;
  plan->state_version = state_version;
  std::vector<std::uint32_t> entry_of;  // per listed image, in order
  std::vector<std::uint32_t> listed;
  {
    // Entries by digest in an open-addressed table of entry numbers (0 for
    // a free slot): a node per digest would cost a listing of a million
    // images a hundred megabytes.
    std::vector<std::uint32_t> first_image;  // per entry
    // The size is a power of two and only ever doubles, so `& (size - 1)` works as the remainder.
    std::vector<std::uint32_t> slots(1024);
    // Images of one namespace that follow each other then need a single search of the namespaces.
    std::optional<std::string_view> owned;  // the namespace last found owned
    for (std::size_t i = 0; i < state.images.size(); ++i) {
      const Image& image = state.images[i];
      NameView name = SplitName(image.name);
      // Tested before `public_image`, so an image with both flags follows includeThirdParty.
      if (image.third_party) {
        if (!include_third_party) continue;
      } else if (image.public_image) {
        if (!include_public) continue;
      } else if (owned != name.namespace_) {
        if (!Owns(std::string(name.namespace_))) continue;
        owned = name.namespace_;
      }
      if (!namespace_filter.empty() && name.namespace_ != namespace_filter) continue;
      if (!repository_filter.empty() && name.repository != repository_filter) continue;
      // The 1 stands for the entry this image may add: 1024 slots grow once 512 entries exist, as
      // 2 * 513 is above 1024. With half the slots free, the probing below always ends.
      if (2 * (first_image.size() + 1) > slots.size()) {
        // Keep the table at most half full.
        std::vector<std::uint32_t> grown(slots.size() * 2);
        for (std::uint32_t entry = 0; entry < first_image.size(); ++entry) {
          // Each entry is placed anew, since its slot depends on the table's size. The digests
          // differ, so a free slot is all that is looked for.
          std::size_t slot = std::hash<std::string_view>{}(state.images[first_image[entry]].digest) & (grown.size() - 1);
          while (grown[slot] != 0) slot = (slot + 1) & (grown.size() - 1);
          grown[slot] = entry + 1;
        }
        slots = std::move(grown);
      }
      std::size_t slot = std::hash<std::string_view>{}(image.digest) & (slots.size() - 1);
      // Ends at a free slot (a new digest) or at the entry with the same digest. Slots hold the
      // entry number plus one, hence the -1.
      while (slots[slot] != 0 && state.images[first_image[slots[slot] - 1]].digest != image.digest) {
        slot = (slot + 1) & (slots.size() - 1);
      }
      if (slots[slot] == 0) {
        first_image.push_back(static_cast<std::uint32_t>(i));
        // After the push the size is the new entry's number plus one, just what a slot holds.
        slots[slot] = static_cast<std::uint32_t>(first_image.size());
      }
      listed.push_back(static_cast<std::uint32_t>(i));
      entry_of.push_back(slots[slot] - 1);
    }
    plan->entry_begin.assign(first_image.size() + 1, 0);
  }
  // Group the listed images by entry, keeping their order within each.
  for (std::uint32_t entry : entry_of) ++plan->entry_begin[entry + 1];
  for (std::size_t e = 1; e < plan->entry_begin.size(); ++e) plan->entry_begin[e] += plan->entry_begin[e - 1];
  plan->members.resize(listed.size());
  {
    // The next free place of each entry, starting at its first. For listed {0, 1, 2} with entries
    // {0, 1, 0}, the members become {0, 2, 1}.
    std::vector<std::uint32_t> fill(plan->entry_begin.begin(), plan->entry_begin.end() - 1);
    for (std::size_t k = 0; k < listed.size(); ++k) plan->members[fill[entry_of[k]]++] = listed[k];
  }

  Answer answer{200, "", "application/json", {}};
  // Each call appends the next piece. False breaks the answer off; true with nothing appended
  // means that all has been sent. It uses `this`, so the Impl must outlive the sending.
  answer.stream = [this, plan](std::string& out) {
    // Taken anew for each piece, so that other requests get their turn in between.
    std::lock_guard lock(mu);
    // Indices into the images hold only while the state stands still.
    if (stopping || state_version != plan->state_version) return false;
    const std::size_t entries = plan->entry_begin.size() - 1;
    if (plan->next_entry > entries) return true;  // all sent
    // With no entries the first call skips the loop and writes "[]" in one go.
    if (plan->next_entry == 0) out += '[';
    // The limit is tested between entries, so a piece can run over it by part of one entry.
    while (plan->next_entry < entries && out.size() < kListPiece) {
      const std::size_t e = plan->next_entry++;
      if (e > 0) out += ',';
      const std::uint32_t* begin = plan->members.data() + plan->entry_begin[e];
      const std::uint32_t* end = plan->members.data() + plan->entry_begin[e + 1];
      AppendEntry(out, plan->host, state.images, state.images[*begin], begin, end, state.exemptions);
    }
    if (plan->next_entry < entries) return true;
    out += ']';
    // Moves past the end, or the next call would write a second "]".
    plan->next_entry = entries + 1;
    return true;
  };
  return answer;
}

Answer Emulator::Impl::InspectImage(const std::string& ref_text) {
  Reference ref = ParseReference(ref_text, false);
  // An empty repository is how an unusable reference shows, here and in the handlers below.
  if (ref.repository.empty()) return Error(400, "SBI0101E");
  const Image* image = FindImage(ref);
  if (!image) return Error(404, "SBI0103E");
  // Without labels the loop adds nothing and the value stays null, not {}.
  json labels = image->labels.empty() ? json(nullptr) : json::object();
  for (const auto& [key, value] : image->labels) labels[key] = value;
  auto config = [&] {
    return json{{"Hostname", ""},
                {"Domainname", ""},
                {"User", ""},
                {"AttachStdin", false},
                {"AttachStdout", false},
                {"AttachStderr", false},
                {"Tty", false},
                {"OpenStdin", false},
                {"StdinOnce", false},
                {"Env", image->env.empty() ? json(nullptr) : json(image->env)},
                {"Cmd", image->cmd.empty() ? json(nullptr) : json(image->cmd)},
                {"Image", ""},
                {"Volumes", nullptr},
                {"WorkingDir", ""},
                {"Entrypoint", nullptr},
                {"OnBuild", nullptr},
                {"Labels", labels}};
  };
  // An id without a colon is taken whole, as npos + 1 is 0. The layer digests are hashed from this
  // text, so equal ids show equal layers.
  const std::string hash = image->id.substr(image->id.find(':') + 1);
  return JSONAnswer(
      200, {{"Id", image->id},
            {"Parent", ""},
            {"Comment", ""},
            {"Created", RFC3339(image->created)},
            {"Container", ""},
            {"ContainerConfig", config()},
            {"DockerVersion", "20.10.24"},
            {"Author", ""},
            {"Config", config()},
            {"Architecture", "amd64"},
            {"Os", "linux"},
            {"Size", image->size},
            {"VirtualSize", image->size},
            {"RootFS",
             {{"Type", "layers"},
              {"Layers", {"sha256:" + Sha256Hex("layer0:" + hash), "sha256:" + Sha256Hex("layer1:" + hash)}}}}});
}

Answer Emulator::Impl::RemoveImage(const std::string& ref_text, const std::string& host) {
  Reference ref = ParseReference(ref_text, false);
  if (ref.repository.empty()) return Error(400, "SBI0101E");
  // Comes before the search, so a namespace that is not owned gives 403 whether the image exists
  // or not.
  if (!ref.namespace_.empty() && !Owns(ref.namespace_)) return Error(403, "SBG0002E");
  const Image* found = FindImage(ref);
  if (!found || IsPublic(*found)) return Error(404, "SBI0103E");
  // Path, digest and name are copied out before erasing, because `found` points into the vector
  // that erase_if rearranges.
  const std::string path = SplitImageName(found->name).Path();
  std::string untagged;
  if (!ref.digest.empty()) {
    const std::string digest = found->digest;
    // A digest removes all tags of this repository that carry it; the same digest in another
    // repository stays. A tag removes just the one name.
    std::erase_if(state.images, [&](const Image& image) {
      return !IsPublic(image) && SplitImageName(image.name).Path() == path && image.digest == digest;
    });
    untagged = host + "/" + path + "@" + digest;
  } else {
    untagged = host + "/" + found->name;
    const std::string name = found->name;
    std::erase_if(state.images, [&](const Image& image) { return !IsPublic(image) && image.name == name; });
  }
  return JSONAnswer(200, {{"Untagged", untagged}});
}

Answer Emulator::Impl::TagImage(const RecordedRequest& request) {
  Reference from = ParseReference(request.Param("fromimage"), false);
  Reference to = ParseReference(request.Param("toimage"), false);
  // The target needs a namespace and takes no digest; the source may be a public image without
  // one.
  if (from.repository.empty() || to.repository.empty() || to.namespace_.empty() || !to.digest.empty()) {
    return Error(400, "SBI0101E");
  }
  if (!Owns(to.namespace_)) return Error(403, "SBG0002E");
  const Image* source = FindImage(from);
  if (!source) return Error(404, "SBI0103E");
  // A copy, since the source may be the very image that is erased below when a name is tagged onto
  // itself.
  Image copy = *source;
  // The copy belongs to the target namespace even if the source was public.
  copy.public_image = false;
  copy.third_party = false;
  copy.name = to.namespace_ + "/" + to.repository + ":" + (to.tag.empty() ? "latest" : to.tag);
  copy.digest.clear();
  // The new image takes over the name: an earlier one is dropped, so that a name stays unique
  // within the account.
  std::erase_if(state.images, [&](const Image& image) { return !IsPublic(image) && image.name == copy.name; });
  Normalize(copy, started);
  state.images.push_back(copy);
  return NoContent(201);
}

Answer Emulator::Impl::AddNamespace(const std::string& name) {
  if (!RE2::FullMatch(name, NamespacePattern())) return Error(400, "SBN0007E");
  // Adding an owned namespace again succeeds with 200 and changes nothing, even at the limit
  // below.
  if (Owns(name)) return JSONAnswer(200, {{"namespace", name}});
  if (std::find(state.foreign_namespaces.begin(), state.foreign_namespaces.end(), name) !=
      state.foreign_namespaces.end()) {
    return Error(409, "SBN0003E");
  }
  // The hundredth namespace is still accepted, the next one refused.
  if (state.namespaces.size() >= 100) return Error(403, "SBN0009E");
  state.namespaces.push_back(name);
  return JSONAnswer(201, {{"namespace", name}});
}

Answer Emulator::Impl::RemoveNamespace(const std::string& name) {
  if (!RE2::FullMatch(name, NamespacePattern())) return Error(400, "SBN0007E");
  if (!Owns(name)) return Error(403, "SBG0002E");
  std::erase(state.namespaces, name);
  // Images left behind would be hidden by the ownership tests, but would come back if the
  // namespace were added again.
  std::erase_if(state.images, [&](const Image& image) {
    return !IsPublic(image) && SplitImageName(image.name).namespace_ == name;
  });
  std::erase_if(state.exemptions, [&](const Exemption& e) { return e.namespace_ == name; });
  return NoContent();
}

namespace {

// Read an unsigned 64-bit member, refusing other JSON types.
bool ReadUnsigned(const json& body, const char* key, std::uint64_t& out) {
  // A missing member counts as success and leaves `out` at the caller's value.
  if (!body.contains(key)) return true;
  const json& value = body.at(key);
  // Refuses -1, 1.5 and "5" alike: the parser marks only whole numbers without a sign as unsigned.
  if (!value.is_number_unsigned()) return false;
  out = value.get<std::uint64_t>();
  return true;
}

std::optional<json> ParseObject(const std::string& text) {
  // The last argument turns exceptions off; bad text gives a discarded value instead.
  json body = json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

}  // namespace

Answer Emulator::Impl::SetQuotas(const std::string& text) {
  auto body = ParseObject(text);
  std::uint64_t traffic = 0;
  std::uint64_t store = 0;
  if (!body || !ReadUnsigned(*body, "traffic", traffic) || !ReadUnsigned(*body, "store", store)) {
    return Error(400, "SBQ0105E");
  }
  // Free plan limits; 0 leaves a quota as it is.
  if (base::AsciiLower(state.plan) == "free") {
    // Both limits are tested before either is set, so a refused request changes neither. 512
    // passes, 513 does not.
    if (store != 0 && store > 512) return Error(403, "SBQ0103E");
    if (traffic != 0 && traffic > 5120) return Error(403, "SBQ0104E");
  }
  if (traffic != 0) state.quota.traffic_limit = traffic;
  if (store != 0) state.quota.store_limit = store;
  return NoContent();
}

Answer Emulator::Impl::SetPlan(const std::string& text) {
  auto body = ParseObject(text);
  if (!body || !body->contains("plan") || !body->at("plan").is_string()) return Error(400, "SBQ0305E");
  const std::string wanted = body->at("plan").get<std::string>();
  std::string plan;
  // Any case is accepted, but the plan is stored in one spelling.
  if (base::AsciiLower(wanted) == "free") plan = "Free";
  if (base::AsciiLower(wanted) == "standard") plan = "Standard";
  if (plan.empty()) return Error(403, "SBQ0306E");
  // There is no way back from another plan to Free; asking for Free while on it succeeds and keeps
  // the limits.
  if (plan == "Free" && base::AsciiLower(state.plan) != "free") return Error(403, "SBQ0303E");
  state.plan = plan;
  // Runs even if the plan was Standard before, so limits set through SetQuotas are lifted again.
  if (plan == "Standard") {
    state.quota.store_limit = kUnlimited;
    state.quota.traffic_limit = kUnlimited;
  }
  return NoContent();
}

Answer Emulator::Impl::SetAuth(const std::string& text) {
  auto body = ParseObject(text);
  if (!body || !body->contains("iam_authz") || !body->at("iam_authz").is_boolean()) return Error(400, "SBQ0106E");
  const bool wanted = body->at("iam_authz").get<bool>();
  // The switch goes one way: once on it cannot be turned off, while false on a switch that is off
  // succeeds.
  if (!wanted && state.iam_authz) return Error(403, "SBQ0308E");
  state.iam_authz = wanted;
  return NoContent();
}

std::string Emulator::Impl::RegistryTokenText(const RegistryToken& token) const {
  json claims = {{"jti", token.id},
                 {"iss", "stowbay-emulator"},
                 {"sub", state.identity.account_id},
                 {"readonly", token.read_only}};
  // An expiry of 0 marks a permanent token, which carries no "exp" claim.
  if (token.expiry != 0) claims["exp"] = token.expiry;
  return MakeJWT(claims, signing_key);
}

Answer Emulator::Impl::ListTokens() {
  json tokens = json::array();
  for (const RegistryToken& t : state.registry_tokens) {
    // The text is left empty in the list; a client gets it by asking for the single token by id.
    json doc = {{"_id", t.id}, {"owner", state.identity.iam_id}, {"token", ""}};
    if (t.expiry != 0) doc["expiry"] = t.expiry;
    if (t.revoked) doc["revoked"] = true;
    if (!t.description.empty()) doc["secondary_owner"] = t.description;
    if (t.read_only) doc["readonly"] = true;
    tokens.push_back(doc);
  }
  return JSONAnswer(200, {{"tokens", tokens}});
}

Answer Emulator::Impl::AddToken(const RecordedRequest& request) {
  RegistryToken token;
  token.description = request.Param("secondaryOwner");
  // 199 bytes is the longest description accepted.
  if (token.description.size() >= 200) return Error(400, "SBT0010E");
  // Read-only unless "write" is exactly "true"; a missing or different value grants no writing.
  token.read_only = request.Param("write") != "true";
  token.expiry = request.Param("permanent") == "true" ? 0 : Now() + 365 * 86400;
  state.registry_tokens.push_back(token);
  NormalizeState();
  // Made from the stored token, because NormalizeState works on the state and does not touch the
  // local copy.
  return JSONAnswer(200, {{"token", RegistryTokenText(state.registry_tokens.back())}});
}

}  // namespace stowbay::emulator
