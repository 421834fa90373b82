// Unpack one archive with the import's unpacking: bench_unpack ARCHIVE FOLDER.

#include <iostream>

#include "engine/tar_unpack.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: bench_unpack ARCHIVE FOLDER\n";
    return 2;
  }
  auto unpacked = stowbay::engine::UnpackTar(argv[1], argv[2]);
  if (!unpacked) {
    std::cerr << unpacked.error().message << "\n";
    return 1;
  }
  return 0;
}
