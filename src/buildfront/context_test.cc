/*
 * Runs PrepareContext and ContextStream on real files in a scratch directory and compares the
 * resulting archive, or the error text, with what a builder or user should get. The packing tests
 * either drain the stream into ReadBack, which unpacks it with libarchive, or call read() block by
 * block where buffering, progress or a failure matters. Preparing fixes the list of entries while
 * file data is opened only during reading, so some tests change a file between those two steps or
 * halfway through the stream.
 */
#include "buildfront/context.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace stowbay::buildfront {
namespace {

namespace fs = std::filesystem;

// The ids start at -1 so that an owner never filled in cannot pass for user or group 0.
struct Entry {
  std::string name;
  int64_t uid = -1;
  int64_t gid = -1;
  unsigned type = 0;
  std::string content;
  std::string link;
};

// Read the tar stream `stream` back with libarchive.
std::vector<Entry> ReadBack(std::istream& stream) {
  // These iterators call the stream buffer directly, so the bytes come through underflow rather
  // than xsgetn, and an exception thrown there reaches the test instead of setting the bad state.
  std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  std::vector<Entry> entries;
  struct archive* reader = archive_read_new();
  archive_read_support_format_tar(reader);
  EXPECT_EQ(archive_read_open_memory(reader, bytes.data(), bytes.size()), ARCHIVE_OK);
  struct archive_entry* header = nullptr;
  // A damaged archive ends the loop just as its proper end does, so it shows up as missing names
  // in the caller's comparison.
  while (archive_read_next_header(reader, &header) == ARCHIVE_OK) {
    Entry entry;
    entry.name = archive_entry_pathname(header);
    entry.uid = archive_entry_uid(header);
    entry.gid = archive_entry_gid(header);
    entry.type = archive_entry_filetype(header);
    if (const char* link = archive_entry_symlink(header)) entry.link = link;
    char buffer[4096];
    for (la_ssize_t n; (n = archive_read_data(reader, buffer, sizeof buffer)) > 0;) entry.content.append(buffer, n);
    entries.push_back(std::move(entry));
  }
  archive_read_free(reader);
  return entries;
}

std::vector<std::string> Names(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& entry : entries) names.push_back(entry.name);
  return names;
}

// The context is the "ctx" folder below dir_, not dir_ itself, which leaves room beside it for
// files that must lie outside the context.
class Context : public ::testing::Test {
 protected:
  Context() : dir_(fs::temp_directory_path() / ("sb-context-" + std::to_string(std::random_device()()))) {
    fs::create_directories(dir_ / "ctx");
  }
  ~Context() override { fs::remove_all(dir_); }

  // `path` is relative to dir_, so context files need the "ctx/" prefix. An existing file is
  // overwritten, and the temporary stream closes before the call returns, so the content is on
  // disk for the next step.
  void Write(const std::string& path, const std::string& content) {
    fs::create_directories((dir_ / path).parent_path());
    std::ofstream(dir_ / path, std::ios::binary) << content;
  }
  std::string Ctx() const { return (dir_ / "ctx").string(); }

  fs::path dir_;
};

TEST_F(Context, PacksWhatTheIgnoreFileLeavesInNameOrderOwnedByRoot) {
  Write("ctx/Dockerfile", "FROM scratch\n");
  Write("ctx/b.txt", "bee");
  Write("ctx/a.txt", "ay");
  Write("ctx/docs/keep.md", "keep");
  Write("ctx/docs/other.md", "other");
  Write("ctx/web/x", "x");
  Write("ctx/web/y", "y");
  Write("ctx/tmp/z.tmp", "z");
  // "docs" is excluded, yet the exception "docs/keep.md" begins with "docs/", so Walk goes inside
  // and sends that one file without an entry for the folder. "tmp" loses its only file but stays
  // as an empty directory. The last line excludes the ignore file itself, which PrepareContext
  // undoes by adding "!.dockerignore".
  Write("ctx/.dockerignore", "docs\n!docs/keep.md\nweb\n!*/x\n**/*.tmp\n.dockerignore\n");
#ifndef _WIN32  // symbolic links need a privilege on Windows
  fs::create_directory_symlink("docs", dir_ / "ctx" / "link");
#endif

  auto prepared = PrepareContext(Ctx(), "");
  ASSERT_TRUE(prepared) << prepared.error().message;
  EXPECT_EQ(prepared->dockerfile, "Dockerfile");
  ContextStream stream(*prepared, nullptr);
  const std::vector<Entry> entries = ReadBack(stream);
  // The exception "!*/x" names no folder literally, so "web" stays out whole.
#ifdef _WIN32
  const std::vector<std::string> want = {".dockerignore", "Dockerfile", "a.txt", "b.txt", "docs/keep.md", "tmp/"};
#else
  // Names sort by byte, so "." comes before "D" and "D" before "a". The walk records "tmp"; the
  // slash at its end comes from the tar format's way of writing directories.
  const std::vector<std::string> want = {".dockerignore", "Dockerfile", "a.txt", "b.txt", "docs/keep.md", "link",
                                         "tmp/"};
#endif
  EXPECT_EQ(Names(entries), want);
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.uid, 0);
    EXPECT_EQ(entry.gid, 0);
  }
  EXPECT_EQ(entries[2].content, "ay");
#ifndef _WIN32
  EXPECT_EQ(entries[5].type, AE_IFLNK);
  // The link is judged by its own name and never followed, so it is sent although the folder it
  // points to is excluded.
  EXPECT_EQ(entries[5].link, "docs");
#endif
  // Taken from the back because the index of "tmp/" is 5 on Windows and 6 where the link exists.
  EXPECT_EQ(entries.back().type, AE_IFDIR);
  EXPECT_TRUE(stream.error().empty());
}

TEST_F(Context, AnOutsideDockerfileIsAddedAndListedInTheIgnoreFile) {
  // No line feed at the end, so the test also covers the one PrepareContext must insert before the
  // added name; without it the two would run together into a single pattern.
  Write("ctx/.dockerignore", "*.log");
  Write("ctx/app.py", "print()");
  Write("other/Dockerfile.dev", "FROM python\n");
  auto prepared = PrepareContext(Ctx(), (dir_ / "other" / "Dockerfile.dev").string());
  ASSERT_TRUE(prepared) << prepared.error().message;
  const std::string name = prepared->dockerfile;
  ASSERT_EQ(name.size(), std::string(".dockerfile.").size() + 20) << name;
  ContextStream stream(*prepared, nullptr);
  const std::vector<Entry> entries = ReadBack(stream);
  // By name the Dockerfile would sort before ".dockerignore", but it matches no walked entry and
  // is therefore appended last.
  const std::vector<std::string> want = {".dockerignore", "app.py", name};
  ASSERT_EQ(Names(entries), want);
  // The existing ignore file is replaced where it stands.
  EXPECT_EQ(entries[0].content, "*.log\n" + name + "\n");
  EXPECT_EQ(entries[2].content, "FROM python\n");
}

TEST_F(Context, FindsTheDockerfileOrSaysWhyNot) {
  Write("ctx/dockerfile", "FROM scratch\n");
  auto prepared = PrepareContext(Ctx(), "");
  ASSERT_TRUE(prepared) << prepared.error().message;
#ifndef _WIN32  // Windows file names ignore letter case: "Dockerfile" is found first
  EXPECT_EQ(prepared->dockerfile, "dockerfile");
#endif

  // The message repeats the Dockerfile argument as the caller gave it, not a resolved path.
  const std::pair<std::string, std::string> failures[] = {
      {(dir_ / "ctx" / "Nope").string(),
       "unable to prepare context: Cannot locate specified Dockerfile: " + (dir_ / "ctx" / "Nope").string()},
  };
  for (const auto& [dockerfile, message] : failures) {
    auto failed = PrepareContext(Ctx(), dockerfile);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, message);
  }
  Write("file", "x");
  auto not_dir = PrepareContext((dir_ / "file").string(), "");
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().message, "unable to prepare context: context must be a directory: " + (dir_ / "file").string());
}

TEST_F(Context, AMalformedIgnoreFileStopsTheCheckOfTheContext) {
  Write("ctx/Dockerfile", "FROM scratch\n");
  // A lone "!" survives ReadIgnorePatterns as a pattern and is refused only when the matcher is
  // built, which is why both cases carry the "error checking context" prefix.
  const std::pair<const char*, const char*> cases[] = {
      {"*.log\n[abc\n", "error checking context: 'syntax error in pattern'."},
      {"*.log\n!\n", "error checking context: 'illegal exclusion pattern: \"!\"'."},
  };
  for (const auto& [ignore_file, message] : cases) {
    SCOPED_TRACE(ignore_file);
    Write("ctx/.dockerignore", ignore_file);
    auto prepared = PrepareContext(Ctx(), "");
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message, message);
  }
}

TEST_F(Context, HoldsLittleOfALargeFileAtATime) {
  Write("ctx/Dockerfile", "FROM scratch\n");
  {
    // The inner block closes the file, flushing it before its size is read for the header.
    std::ofstream big(dir_ / "ctx" / "big.bin", std::ios::binary);
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 16; ++i) big << block;
  }
  auto prepared = PrepareContext(Ctx(), "");
  ASSERT_TRUE(prepared);
  uint64_t reported = 0;
  bool done = false;
  ContextStream stream(*prepared, [&](uint64_t bytes, bool finished) {
    reported = bytes;
    done = finished;
  });
  char buffer[64 * 1024];
  uint64_t total = 0;
  std::streamsize most_buffered = 0;
  // The last read comes up short and fails while still delivering bytes, so gcount() keeps that
  // tail from being lost.
  while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
    total += static_cast<uint64_t>(stream.gcount());
    most_buffered = std::max(most_buffered, stream.rdbuf()->in_avail());
  }
  EXPECT_FALSE(stream.bad());
  // Headers, padding and the closing zero blocks come on top of the 16 MiB of data.
  EXPECT_GT(total, uint64_t{16} << 20);
  EXPECT_LE(most_buffered, 512 * 1024);
  // Progress counts bytes when they are handed to the reader's side, so the two figures agree only
  // once the stream is drained.
  EXPECT_EQ(reported, total);
  EXPECT_TRUE(done);
}

TEST_F(Context, AFileThatShrinksWhilePackedIsPaddedWithZeros) {
  Write("ctx/Dockerfile", "FROM scratch\n");
  Write("ctx/grows.log", std::string(1 << 20, 'x'));
  auto prepared = PrepareContext(Ctx(), "");
  ASSERT_TRUE(prepared);
  ContextStream stream(*prepared, nullptr);
  // Far enough for the header of grows.log to be out.
  std::string bytes(4096, '\0');
  ASSERT_TRUE(stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size())));
  // The cut lies well past the few KiB already read, so exactly 100 KiB of "x" remain. The header
  // has already promised 1 MiB, and the other 924 KiB must arrive as zeros.
  fs::resize_file(dir_ / "ctx" / "grows.log", 100 * 1024);
  char piece[64 * 1024];
  while (stream.read(piece, sizeof piece) || stream.gcount() > 0) bytes.append(piece, static_cast<size_t>(stream.gcount()));
  EXPECT_FALSE(stream.bad());
  EXPECT_TRUE(stream.error().empty());
  std::istringstream again(bytes);
  const std::vector<Entry> entries = ReadBack(again);
  ASSERT_EQ(Names(entries), (std::vector<std::string>{"Dockerfile", "grows.log"}));
  const std::string& content = entries[1].content;
  ASSERT_EQ(content.size(), size_t{1} << 20);
  EXPECT_EQ(content.find_first_not_of('x'), size_t{100} * 1024);
  EXPECT_EQ(content.find_first_not_of('\0', 100 * 1024), std::string::npos);
}

TEST_F(Context, AFileThatVanishesEndsTheStreamWithTheReason) {
  Write("ctx/Dockerfile", "FROM scratch\n");
  Write("ctx/gone.txt", "soon gone");
  auto prepared = PrepareContext(Ctx(), "");
  ASSERT_TRUE(prepared);
  fs::remove(dir_ / "ctx" / "gone.txt");
  ContextStream stream(*prepared, nullptr);
  char buffer[64 * 1024];
  // read() catches the exception thrown by the buffer and turns it into the bad state, which ends
  // the loop.
  while (stream.read(buffer, sizeof buffer)) {
  }
  EXPECT_TRUE(stream.bad());
  EXPECT_EQ(stream.error(), "can't stat '" + (dir_ / "ctx" / "gone.txt").string() + "'");
}

}  // namespace
}  // namespace stowbay::buildfront
