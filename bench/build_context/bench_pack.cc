// Pack one build context as the build does and write the tar stream to
// standard output, with no transport: bench_pack DIR.

#include <cstdio>
#include <iostream>
#include <vector>

#include "buildfront/context.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bench_pack DIR\n";
    return 2;
  }
  auto prepared = stowbay::buildfront::PrepareContext(argv[1], "");
  if (!prepared) {
    std::cerr << prepared.error().message << "\n";
    return 1;
  }
  stowbay::buildfront::ContextStream stream(std::move(*prepared), nullptr);
  // Large pieces into one buffer, as the upload reads them; 64 KiB, the size
  // of a pipe.
  std::vector<char> buffer(64 * 1024);
  // A failure puts the stream in the bad state; its reason is kept.
  while (stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || stream.gcount() > 0) {
    if (std::fwrite(buffer.data(), 1, static_cast<size_t>(stream.gcount()), stdout) !=
        static_cast<size_t>(stream.gcount())) {
      std::cerr << "cannot write the archive\n";
      return 1;
    }
  }
  if (!stream.error().empty()) {
    std::cerr << stream.error() << "\n";
    return 1;
  }
  return 0;
}
