/*
 * Fills an emulator's State with sample content, either a small hand-written set or any number of
 * generated images. SeedImages derives names, digests, sizes and scan results from the image's
 * index through Mix and FakeDigest, so apart from the creation times the same count gives the same
 * images on every run. Generated images draw their findings from lists that are built once and
 * kept in function-local statics. SeedDemoState assigns whole lists, the image list among them, so
 * it has to run before SeedImages if both sets are wanted.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <string>

#include "emulator/emulator.h"

namespace stowbay::emulator {

namespace {

// A fast, well-mixing step (splitmix64): digests for a hundred thousand images
// must not cost a hash each.
std::uint64_t Mix(std::uint64_t x) {
  // The addition, the xor-shifts and the multiplications by odd numbers can each be undone modulo
  // 2^64, so different inputs give different outputs. Unsigned overflow simply wraps.
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// "sha256:" and 64 hex digits derived from `seed`.
std::string FakeDigest(std::uint64_t seed) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text = "sha256:";
  text.reserve(7 + 64);
  std::uint64_t word = seed;
  for (int i = 0; i < 4; ++i) {
    // Each round feeds the previous word back into Mix and prints it as 16 digits, highest four
    // bits first; four rounds make the 64 digits. Because Mix never maps two inputs to one output,
    // two seeds already differ within the first 16 digits.
    word = Mix(word);
    for (int shift = 60; shift >= 0; shift -= 4) text += kDigits[(word >> shift) & 15];
  }
  return text;
}

// The findings of the generated images: the first one, two or all three of
// these, shared by every image that has them.
const std::vector<Vulnerability>& BulkVulnerabilities() {
  static const std::vector<Vulnerability> kList = {
      Vulnerability{"CVE-2023-4911",
                    "A buffer overflow in the dynamic loader's handling of GLIBC_TUNABLES.",
                    {SecurityNotice{"DSA-5514-1",
                                    "https://security.stowbay.example/notices/DSA-5514-1",
                                    "glibc security update",
                                    {PackageFix{"libc6", "2.36-9", "2.36-9+deb12u3",
                                                "Upgrade libc6 to at least version 2.36-9+deb12u3",
                                                "GNU C Library: Shared libraries"}}}}},
      Vulnerability{"CVE-2023-38545",
                    "A heap overflow in the SOCKS5 proxy handshake of curl.",
                    {SecurityNotice{"DSA-5523-1",
                                    "https://security.stowbay.example/notices/DSA-5523-1",
                                    "curl security update",
                                    {PackageFix{"libcurl4", "7.88.1-10", "7.88.1-10+deb12u4",
                                                "Upgrade libcurl4 to at least version 7.88.1-10+deb12u4",
                                                "easy-to-use client-side URL transfer library"}}}}},
      Vulnerability{"CVE-2023-5363",
                    "Incorrect cipher key and IV length processing in OpenSSL.",
                    {SecurityNotice{"DSA-5532-1",
                                    "https://security.stowbay.example/notices/DSA-5532-1",
                                    "openssl security update",
                                    {PackageFix{"openssl", "3.0.11-1", "3.0.11-1~deb12u2",
                                                "Upgrade openssl to at least version 3.0.11-1~deb12u2",
                                                "Secure Sockets Layer toolkit"}}}}},
  };
  return kList;
}

// Returns the list holding the first `count` findings; `count` must be 1, 2 or 3, as it is used as
// an index without a check. For 2 it returns kLists[1], with the loader and the curl findings. The
// three lists are built together on the first call, and later calls hand out references to them.
const SharedList<Vulnerability>& BulkVulnerabilityList(std::size_t count) {
  static const std::array<SharedList<Vulnerability>, 3> kLists = [] {
    const auto& all = BulkVulnerabilities();
    std::array<SharedList<Vulnerability>, 3> lists;
    for (std::size_t n = 1; n <= lists.size(); ++n) {
      lists[n - 1] = SharedList<Vulnerability>(
          std::vector<Vulnerability>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)));
    }
    return lists;
  }();
  return kLists[count - 1];
}

// Built once, like the vulnerability lists, so the generated images start from one common list.
const SharedList<ConfigurationIssue>& BulkConfigurationIssues() {
  static const SharedList<ConfigurationIssue> kList = {
      ConfigurationIssue{"application_configuration:nginx.server_tokens",
                         "The server_tokens setting reveals the nginx version.", "Set server_tokens to off in nginx.conf.",
                         {{"file", "/etc/nginx/nginx.conf"}}}};
  return kList;
}

}  // namespace

// Appends `count` images to those already in the state. The index starts at zero on each call, so
// the names do not depend on what the state held before. The caller must hold the emulator's lock,
// which Emulator::SeedImages gets by going through Update.
void SeedImages(State& state, std::size_t count) {
  static const std::array<const char*, 4> kNamespaces = {"bulk-alpha", "bulk-bravo", "bulk-charlie", "bulk-delta"};
  static const std::array<const char*, 10> kRepositories = {"api-gateway", "billing",     "catalog", "checkout",
                                                            "frontend",    "inventory",   "orders",  "payments",
                                                            "search",      "notifications"};
  constexpr std::size_t kRepositoriesPerNamespace = 250;
  // 4 namespaces times 250 repositories make 1000 images a round.
  constexpr std::size_t kPerRound = kNamespaces.size() * kRepositoriesPerNamespace;  // one tag per repository
  for (const char* name : kNamespaces) {
    // Adding a namespace only when it is absent keeps the list free of duplicates when the state
    // is seeded again.
    if (std::find(state.namespaces.begin(), state.namespaces.end(), name) == state.namespaces.end()) {
      state.namespaces.push_back(name);
    }
  }
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  state.images.reserve(state.images.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    // Index 12345 gives slot 345 and round 12. Slot 345 selects bulk-bravo (345 % 4 = 1) and
    // repository 86, which is named orders-8 (86 % 10 = 6, 86 / 10 = 8). Round 12 becomes tag
    // 1.1.2, so the image is bulk-bravo/orders-8:1.1.2.
    const std::size_t slot = i % kPerRound;  // namespace and repository
    const std::size_t round = i / kPerRound;  // tag
    const std::size_t repository = slot / kNamespaces.size();
    // Every tenth tag is a second name for the manifest of the tag before it.
    const std::size_t manifest_round = round % 10 == 9 ? round - 1 : round;
    // Whatever describes the image's content has to come from this number or from slot, not from
    // i, so that two tags of one manifest agree. Index 9345 is in round 9 and uses round 8, giving
    // manifest 8345, the same as index 8345.
    const std::uint64_t manifest = manifest_round * kPerRound + slot;
    // The xor gives the roll a different input from the size below, so the two do not move
    // together.
    const std::uint64_t roll = Mix(manifest ^ 0x5eed) % 100;

    Image image;
    image.name = std::string(kNamespaces[slot % kNamespaces.size()]) + "/" +
                 kRepositories[repository % kRepositories.size()] + "-" + std::to_string(repository / 10) + ":" +
                 std::to_string(1 + round / 100) + "." + std::to_string(round / 10 % 10) + "." +
                 std::to_string(round % 10);
    // Odd seeds go to digests and even ones to ids, so the two never share a seed, within one
    // image or across images.
    image.digest = FakeDigest(manifest * 2 + 1);
    image.id = FakeDigest(manifest * 2);
    // One minute per manifest, with higher numbers being newer. With a count of 2000, manifest
    // 1500 is 500 minutes old. The manifest number never exceeds i, so the difference is at least
    // 1 and no image lies in the future.
    image.created = now - 60 * static_cast<std::int64_t>(count - (manifest_round * kPerRound + slot));
    image.size = 3'000'000 + static_cast<std::int64_t>(Mix(manifest) % 900'000'000);
    if (slot % 10 == 0) image.labels = {{"org.opencontainers.image.vendor", "Stowbay Demo"}};
    // The roll runs from 0 to 99: about 60 in 100 images have no findings, 25 have
    // vulnerabilities, 5 a configuration issue, 5 an unsupported system and 5 a scan still
    // running.
    if (roll < 60) {
      // clean
    } else if (roll < 85) {
      // Rolls 60, 61 and 62 give one, two and three findings, and the pattern repeats up to 84.
      image.vulnerabilities = BulkVulnerabilityList(1 + roll % BulkVulnerabilities().size());
    } else if (roll < 90) {
      image.configuration_issues = BulkConfigurationIssues();
    } else if (roll < 95) {
      image.vulnerable = "Unsupported OS";
      image.report_status = "UNSUPPORTED";
    } else {
      image.vulnerable = "Scanning";
      image.report_status = "UNSCANNED";
      image.has_report = false;
    }
    state.images.push_back(std::move(image));
  }
}

// Goes through Update, so the whole set appears to requests at once, is normalized and raises the
// state version by one. Fields that are not assigned here, such as the uploaded charts, keep their
// content.
void Emulator::SeedDemoState() {
  Update([](State& state) {
    state.namespaces = {"demo-team", "build-tools"};
    state.foreign_namespaces = {"taken-elsewhere"};

    Image web;
    web.name = "demo-team/web-frontend:1.4.2";
    web.id = "sha256:5f0c8d4e2a9b7c6d1e3f5a7b9c0d2e4f6a8b0c1d3e5f7a9b2c4d6e8f0a1b3c5d";
    web.size = 48'217'344;
    web.labels = {{"maintainer", "demo.user@stowbay.example"}};
    web.env = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "NGINX_VERSION=1.22.1"};
    web.cmd = {"nginx", "-g", "daemon off;"};
    web.vulnerabilities = {
        Vulnerability{
            "CVE-2023-0286",
            "A type confusion in X.400 address processing may allow reading memory contents.",
            {SecurityNotice{"DSA-5343-1",
                            "https://security.stowbay.example/notices/DSA-5343-1",
                            "openssl security update",
                            {PackageFix{"openssl", "3.0.7-1", "3.0.8-1", "Upgrade openssl to at least version 3.0.8-1",
                                        "Secure Sockets Layer toolkit"}}}}},
        Vulnerability{
            "CVE-2022-4450",
            "A double free after reading a crafted PEM file.",
            {SecurityNotice{"DSA-5343-1",
                            "https://security.stowbay.example/notices/DSA-5343-1",
                            "openssl security update",
                            {PackageFix{"libssl3", "3.0.7-1", "3.0.8-1", "Upgrade libssl3 to at least version 3.0.8-1",
                                        "Secure Sockets Layer toolkit - shared libraries"}}}}},
    };
    web.configuration_issues = {
        ConfigurationIssue{"application_configuration:nginx.server_tokens",
                           "The server_tokens setting reveals the nginx version.",
                           "Set server_tokens to off in nginx.conf.",
                           {{"file", "/etc/nginx/nginx.conf"}}},
    };

    // Copied once web is complete, so both tags carry the same id, findings and settings; a later
    // change to web would not reach this one.
    Image web_latest = web;
    web_latest.name = "demo-team/web-frontend:latest";

    Image api;
    api.name = "demo-team/orders-api:2.0.0";
    api.size = 112'640'000;
    api.env = {"PATH=/usr/local/bin:/usr/bin:/bin", "PORT=8080"};
    api.cmd = {"/app/orders-api"};

    Image scanning;
    scanning.name = "demo-team/orders-api:2.1.0-rc1";
    scanning.size = 113'001'472;
    // The same three settings as for generated images with a roll of 95 or more: a scan in
    // progress has no report yet.
    scanning.vulnerable = "Scanning";
    scanning.report_status = "UNSCANNED";
    scanning.has_report = false;

    Image builder;
    builder.name = "build-tools/go-builder:1.19";
    builder.size = 301'989'888;
    builder.vulnerable = "Unsupported OS";
    builder.report_status = "UNSUPPORTED";

    Image base;
    // Unlike the other demo images, this one has no namespace in its name and is marked public.
    base.name = "orvane-base:22.04";
    base.public_image = true;
    base.size = 29'360'128;

    state.images = {web, web_latest, api, scanning, builder, base};

    RegistryToken ci;
    ci.id = "3c5e7a90-1b2d-4f6e-8a9b-0c1d2e3f4a5b";
    ci.description = "ci pipeline";
    ci.read_only = false;
    RegistryToken cluster;
    cluster.id = "9d8c7b6a-5f4e-4d3c-9b2a-1f0e9d8c7b6a";
    cluster.description = "staging cluster pull";
    cluster.expiry = 1'893'456'000;
    state.registry_tokens = {ci, cluster};

    // Names the second vulnerability of the web-frontend image above, so the demo holds an
    // exemption that refers to a real finding.
    state.exemptions = {Exemption{"cve", "CVE-2022-4450", "demo-team", "web-frontend", ""}};
    state.quota = Quota{5120, 512, 1'024, 310};
    state.plan = "Free";
    state.iam_authz = false;
  });
}

}  // namespace stowbay::emulator
