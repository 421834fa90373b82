// stowbay-emulator: serve the emulated services until the process is ended.
//
// A script starts it in the background with --ready-file, waits until that
// file exists (it holds the addresses and a logged-in session as JSON) and
// ends it with a signal when done.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "emulator/emulator.h"

namespace {

// Runs the emulator as a program: it reads the options, starts the services, and fills the state
// from the state file or with demo data. Then it issues a session, prints the addresses and writes
// the ready file. The ready file comes after all the filling, so a script that waits for it finds
// the data in place. From there the main loop looks twice a second at the state's version and
// rewrites the state file when it has changed. The process ends from outside or on a failed start.
constexpr const char* kUsage =
    "usage: stowbay-emulator [--address ADDRESS] [--port N] [--ca-file PATH] [--ready-file PATH]\n"
    "                        [--state-file PATH] [--empty] [--images N]\n"
    "\n"
    "  --address ADDRESS  loopback address to listen on (default 127.0.0.1)\n"
    "  --port N           port to listen on (default 0: a free port)\n"
    "  --ca-file PATH     where to write the test CA certificate (PEM); point SSL_CERT_FILE at it\n"
    "  --ready-file PATH  once serving, write the addresses and a logged-in session here as JSON\n"
    "  --state-file PATH  load the namespaces, images, tokens and settings from PATH when it exists,\n"
    "                     and keep writing them there as they change\n"
    "  --empty            start without the demo namespaces, images and tokens\n"
    "  --images N         add N generated images in four \"bulk-\" namespaces (a large account)\n";

// An empty file name means that the file is not wanted. `empty` counts only when no state file is
// loaded.
struct Arguments {
  stowbay::emulator::Options options;
  std::string ready_file;
  std::string state_file;
  bool empty = false;
  std::size_t images = 0;
};

// False means that the caller prints the usage and exits with 2; `args` may be partly filled by
// then. When an option with a value is repeated, the last one counts.
bool Parse(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and moves `i` onto it, so that the loop goes
    // on behind it.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--port") {
      if (!value(text)) return false;
      char* end = nullptr;
      long port = std::strtol(text.c_str(), &end, 10);
      // `*end` refuses trailing text such as "80x". The empty text needs its own test, since `end`
      // points at a '\0' there too. A number too large for long comes back as LONG_MAX and fails
      // the range.
      if (text.empty() || *end != '\0' || port < 0 || port > 65535) return false;
      args.options.port = static_cast<int>(port);
    } else if (arg == "--address") {
      if (!value(args.options.address)) return false;
    } else if (arg == "--ca-file") {
      if (!value(args.options.ca_file)) return false;
    } else if (arg == "--ready-file") {
      if (!value(args.ready_file)) return false;
    } else if (arg == "--state-file") {
      if (!value(args.state_file)) return false;
    } else if (arg == "--images") {
      if (!value(text)) return false;
      char* end = nullptr;
      const unsigned long long count = std::strtoull(text.c_str(), &end, 10);
      // strtoull accepts a minus sign and wraps the value around, so the sign is refused by hand.
      // An overflow gives the largest value, which is above the limit.
      if (text.empty() || text[0] == '-' || *end != '\0' || count > 100'000'000) return false;
      args.images = static_cast<std::size_t>(count);
    } else if (arg == "--empty") {
      args.empty = true;
    } else {
      return false;
    }
  }
  return true;
}

// Write the file `path` with `write` so that a reader never sees a partial
// file, readable by the owner only (the ready file holds session tokens).
bool WriteWhole(const std::string& path, const std::function<void(std::ostream&)>& write) {
  // Next to the target, so that the rename stays within one file system, where it replaces the old
  // file in one step.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    std::error_code ec;
    // Narrowed before `write` runs, so that no content is in the file yet.
    std::filesystem::permissions(temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 ec);
    write(out);
    // Brings out write errors such as a full disk while the old file is still in place. The end of
    // the block then closes the stream before the rename.
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  using stowbay::emulator::Emulator;
  Arguments args;
  // Help is recognised only as the sole argument; among others it is an unknown option to Parse.
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (!Parse(argc, argv, args)) {
    std::cerr << kUsage;
    return 2;
  }
  auto emulator = Emulator::Start(args.options);
  if (!emulator) {
    std::cerr << "stowbay-emulator: " << emulator.error().message << "\n";
    return 1;
  }
  // The first star unwraps the result, the second the pointer it holds; `emulator` keeps ownership
  // until main ends.
  Emulator& emu = **emulator;
  std::error_code ec;
  // A missing file is no error: the first run seeds the state and the loop below creates the file.
  // An existing file wins over --empty.
  if (!args.state_file.empty() && std::filesystem::exists(args.state_file, ec)) {
    std::ifstream in(args.state_file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto loaded = stowbay::emulator::StateFromJSON(text);
    // Stop here instead of seeding, since the loop below would overwrite the unreadable file.
    if (!loaded) {
      std::cerr << "stowbay-emulator: " << args.state_file << ": " << loaded.error().message << "\n";
      return 1;
    }
    // The regions must name this emulator, whatever port an earlier run had.
    loaded->regions = emu.DefaultRegions();
    emu.Update([&](stowbay::emulator::State& state) { state = *loaded; });
  } else if (!args.empty) {
    emu.SeedDemoState();
  }
  if (args.images > 0) {
    // A million images take a while: say so, so that a waiting script can
    // tell a slow start from a stuck one.
    std::cout << "stowbay-emulator: seeding " << args.images << " images" << std::endl;
    emu.SeedImages(args.images);
  }
  // Only now, because token claims are taken from the state's identity, which a loaded file may
  // have replaced.
  const auto tokens = emu.IssueTokens();
  stowbay::emulator::Identity identity;
  emu.Read([&identity](const stowbay::emulator::State& state) { identity = state.identity; });

  std::cout << "stowbay-emulator serving " << emu.BaseURL() << "\n"
            << "  region list:   " << emu.RegionsURL() << "\n"
            << "  IAM endpoint:  " << emu.BaseURL() << "\n"
            << "  registry host: " << emu.RegistryHost() << "\n"
            << "  CA file:       " << emu.CAFile() << "\n"
            << "  account:       " << identity.account_id << " (" << identity.email << ")\n"
            << "To point the plugin at it:\n"
            << "  export SSL_CERT_FILE=" << emu.CAFile() << "\n"
            << "  export SB_REGIONS_URL=" << emu.RegionsURL() << "\n"
            << "  export IAM_ENDPOINT=" << emu.BaseURL() << "\n";

  if (!args.ready_file.empty()) {
    nlohmann::ordered_json ready = {{"base_url", emu.BaseURL()},
                                    {"regions_url", emu.RegionsURL()},
                                    {"iam_endpoint", emu.BaseURL()},
                                    {"registry_host", emu.RegistryHost()},
                                    {"registry_endpoint", emu.RegistryEndpoint()},
                                    {"ca_file", emu.CAFile()},
                                    {"account_id", identity.account_id},
                                    {"account_name", identity.account_name},
                                    {"email", identity.email},
                                    {"iam_token", "Bearer " + tokens.access_token},
                                    {"iam_refresh_token", tokens.refresh_token}};
    if (!WriteWhole(args.ready_file, [&ready](std::ostream& out) { out << ready.dump(2) << "\n"; })) {
      std::cerr << "stowbay-emulator: cannot write " << args.ready_file << "\n";
      return 1;
    }
  }
  // std::endl flushes, so that a reader on a pipe sees the line at once.
  std::cout << "ready" << std::endl;
  // Empty differs from every version, so the first pass writes the file even if nothing has
  // changed.
  std::optional<std::uint64_t> written_version;
  while (true) {
    // Read before writing: a change that slips in between makes the recorded version too old, and
    // the next pass writes again.
    const std::uint64_t version = emu.StateVersion();
    if (!args.state_file.empty() && version != written_version) {
      // Written an image at a time under the lock: a copy of a large state
      // would double the emulator's memory.
      bool written = false;
      emu.Read([&](const stowbay::emulator::State& state) {
        written = WriteWhole(args.state_file,
                             [&state](std::ostream& out) { stowbay::emulator::WriteStateJSON(state, out); });
      });
      // After a failed write the version stays unrecorded, so the write is tried again on the next
      // pass.
      if (written) written_version = version;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}
