// Read a saved image list answer the way image-list reads it from the
// network: in pieces of 16 KiB (libcurl's), through the decoder into the
// rows, then sort them and write the --quiet lines to nowhere. Each phase is
// timed on its own, so that what the command costs beyond the transfer
// shows part by part:
//   read    the file's pieces, nothing done with them
//   decode  the decoder alone, handing each element to a no-op
//   rows    the decoder making the rows (the command's reading)
//   sort    the rows sorted
//   quiet   the sorted rows as "repository:tag" lines
// Prints processor seconds per phase, megabytes per second and the peak RSS.
//
// Usage: bench_image_list ANSWER-FILE [ROUNDS]   (default 3; the best round counts)

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "commands/image_list.h"
#include "records/image_list_decoder.h"

namespace {

constexpr std::size_t kPiece = 16 * 1024;

// Processor time, not wall time: on a shared machine the wall clock also
// counts the other processes' turns.
struct Clock {
  static double now() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }
};

// The "VmHWM" line of /proc/self/status, in KiB.
long PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

double Seconds(double since) { return Clock::now() - since; }

// Hand the file to `feed` piece by piece; return the bytes read.
std::size_t ReadPieces(const char* path, const std::function<bool(std::string_view)>& feed) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(kPiece);
  std::size_t total = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    total += got;
    if (!feed(std::string_view(buffer.data(), got))) {
      std::fprintf(stderr, "bench_image_list: the answer does not read\n");
      std::exit(1);
    }
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  using stowbay::commands::ImageRows;
  using stowbay::records::ImageListDecoder;
  using stowbay::records::ListedImage;
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_image_list ANSWER-FILE [ROUNDS]\n");
    return 2;
  }
  const char* path = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  double best_read = 1e9, best_decode = 1e9, best_rows = 1e9, best_sort = 1e9, best_quiet = 1e9;
  std::size_t bytes = 0, rows_made = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    bytes = ReadPieces(path, [](std::string_view) { return true; });
    best_read = std::min(best_read, Seconds(start));

    start = Clock::now();
    {
      ImageListDecoder decoder([](const ListedImage&) -> stowbay::base::Expected<void> { return {}; });
      ReadPieces(path, [&decoder](std::string_view piece) { return decoder.Feed(piece).has_value(); });
      if (!decoder.Finish()) return 1;
    }
    best_decode = std::min(best_decode, Seconds(start));

    start = Clock::now();
    ImageRows rows(false);
    {
      ImageListDecoder decoder([&rows](const ListedImage& image) { return rows.Add(image); });
      ReadPieces(path, [&decoder](std::string_view piece) { return decoder.Feed(piece).has_value(); });
      if (!decoder.Finish()) return 1;
    }
    best_rows = std::min(best_rows, Seconds(start));
    rows_made = rows.size();

    start = Clock::now();
    rows.Sort();
    best_sort = std::min(best_sort, Seconds(start));

    start = Clock::now();
    std::FILE* out = std::fopen("/dev/null", "w");
    std::string line;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      line.assign(rows.Repository(i));
      line += ':';
      line += rows.Tag(i);
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), out);
    }
    std::fclose(out);
    best_quiet = std::min(best_quiet, Seconds(start));
  }
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("answer %.1f MB, %zu rows; best of %d rounds\n", mb, rows_made, rounds);
  std::printf("%-8s %8.3f s %9.0f MB/s\n", "read", best_read, mb / best_read);
  std::printf("%-8s %8.3f s %9.0f MB/s\n", "decode", best_decode, mb / best_decode);
  std::printf("%-8s %8.3f s %9.0f MB/s\n", "rows", best_rows, mb / best_rows);
  std::printf("%-8s %8.3f s\n", "sort", best_sort);
  std::printf("%-8s %8.3f s\n", "quiet", best_quiet);
  std::printf("peak RSS %.1f MB\n", static_cast<double>(PeakRssKiB()) / 1024);
  return 0;
}
