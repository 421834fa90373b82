/*
 * Runs the functions of platform/files.h against a real file system and compares contents,
 * permission bits, link kinds and exact error texts. Apart from the pure path checks, the tests
 * build their scene in a TempDir, whose destructor clears it again. Small helpers look at the
 * result without the code under test: KindOf sees a link itself, InodeOf tells a replaced file
 * from a rewritten one, and EntriesStartingWith finds temporary files left behind. Some tests
 * change state of the whole process (umask, standard error, a resource limit, a signal handler)
 * and put it back before they assert the result of the call, because a failed ASSERT returns at
 * once.
 */
#include "platform/files.h"

#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace stowbay::platform {
namespace {

// Owns a new folder for the length of one test. The cleanup sits in the destructor so that it also
// runs when a failed ASSERT returns from the test body early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
    // writable string that is passed by data().
    std::string pattern = (std::filesystem::temp_directory_path() / "sb-files-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  // remove_all deletes links themselves and does not descend into what they point to, so a test
  // may link to /dev/zero or to a folder elsewhere.
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Files, JoinAndDirName) {
  struct Case {
    std::string base, name, joined;
  } cases[] = {{"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"", "b", "b"}};
  // A separator is added only between a non-empty base and the name: "/a" gains one, "/a/" keeps
  // the one it has, and an empty base leaves "b" relative instead of turning it into "/b".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(JoinPath(c.base, c.name), c.joined);
  }
  // The whole run of separators before the last name goes, so "a//b" gives "a" and not "a/". The
  // slash of the root is the exception, and a bare name lies in ".".
  struct DirCase {
    std::string path, dir;
  } dirs[] = {{"/a/b/c.json", "/a/b"}, {"c.json", "."}, {"/c.json", "/"}, {"a//b", "a"}};
  for (const auto& c : dirs) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DirName(c.path), c.dir);
  }
}

TEST(Files, CreateDirectoriesMakesParentsOwnerOnly) {
  TempDir temp;
  std::string deep = JoinPath(JoinPath(temp.path(), "a"), "b");
  ASSERT_TRUE(CreateDirectories(deep, 0700).has_value());
  EXPECT_TRUE(IsDirectory(deep));
  EXPECT_EQ(GetPermissions(deep).value(), 0700u);
  // The parent that was made on the way must carry the requested mode as well, not a default one.
  EXPECT_EQ(GetPermissions(JoinPath(temp.path(), "a")).value(), 0700u);
  // Existing directories are fine; an existing file is not.
  EXPECT_TRUE(CreateDirectories(deep, 0700).has_value());
  std::string file = JoinPath(temp.path(), "f");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the next line uses it.
  std::ofstream(file) << "x";
  // "f" is a regular file, so no folder can be made below it and the call has to report an error.
  auto error = CreateDirectories(JoinPath(file, "sub"), 0700);
  ASSERT_FALSE(error.has_value());
}

TEST(Files, WriteFileAtomicallyReplacesWholeFileWithMode) {
  TempDir temp;
  std::string path = JoinPath(temp.path(), "config.json");
  // The first text has 21 bytes and the second 6, so a write that reused the old file without
  // cutting it would leave a visible tail.
  ASSERT_TRUE(WriteFileAtomically(path, "first version, longer", 0600).has_value());
  // With the mode moved to 0644 in between, the 0600 checked at the end can only come from the
  // second write.
  ASSERT_TRUE(SetPermissions(path, 0644).has_value());
  ASSERT_TRUE(WriteFileAtomically(path, "second", 0600).has_value());
  EXPECT_EQ(ReadFile(path).value(), "second");
  EXPECT_EQ(GetPermissions(path).value(), 0600u);
  // No temporary file is left behind.
  int entries = 0;
  // The iterator leaves out just "." and "..", so a hidden temporary file would be counted and
  // make the total 2.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(temp.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(Files, ErrorsNameOperationPathAndCause) {
  TempDir temp;
  std::string missing = JoinPath(temp.path(), "missing.json");
  FileErrorKind kind = FileErrorKind::kNone;
  auto read = ReadFile(missing, &kind);
  ASSERT_FALSE(read.has_value());
  // The whole text is compared because its shape, "<operation> <path>: <reason>", is part of what
  // callers see.
  EXPECT_EQ(read.error().message, "open " + missing + ": no such file or directory");
  EXPECT_EQ(kind, FileErrorKind::kNotFound);

  // Writing into a missing directory fails and names the target file.
  std::string nowhere = JoinPath(JoinPath(temp.path(), "nodir"), "x.json");
  auto write = WriteFileAtomically(nowhere, "{}", 0600, &kind);
  ASSERT_FALSE(write.has_value());
  // The reported path is the one the caller passed, although the file that could not be made is a
  // temporary one beside it.
  EXPECT_EQ(write.error().message, "open " + nowhere + ": no such file or directory");

  // Root may open a file whatever its permission bits say, so with mode 0 the read would succeed
  // and the case would prove nothing.
  if (::geteuid() != 0) {
    std::string locked = JoinPath(temp.path(), "locked.json");
    std::ofstream(locked) << "{}";
    ASSERT_TRUE(SetPermissions(locked, 0).has_value());
    auto denied = ReadFile(locked, &kind);
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(denied.error().message, "open " + locked + ": permission denied");
    EXPECT_EQ(kind, FileErrorKind::kPermissionDenied);
  }
}

TEST(Files, AppendFileCreatesThenAppends) {
  TempDir temp;
  std::string path = JoinPath(temp.path(), "trace.log");
  ASSERT_TRUE(AppendFile(path, "a\n").has_value());
  ASSERT_TRUE(AppendFile(path, "b\n").has_value());
  EXPECT_EQ(ReadFile(path).value(), "a\nb\n");
  ASSERT_TRUE(RemoveFile(path).has_value());
  EXPECT_FALSE(PathExists(path));
  // Removing a file that is already gone counts as success, so cleanup code may call it twice.
  EXPECT_TRUE(RemoveFile(path).has_value());
}

// Names in `dir` that start with `prefix`.
std::vector<std::string> EntriesStartingWith(const std::string& dir, const std::string& prefix) {
  // The names come in whatever order the folder yields them; a caller that compares several has to
  // sort first.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // rfind with start position 0 can match only at the very beginning, which makes it a prefix
    // test that does not scan the rest of the name.
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

// What `path` itself is, links not followed.
std::string KindOf(const std::string& path) {
  struct stat info;
  // Any failure of lstat reads as "missing", not only an absent name. A dangling link is still a
  // "link", because lstat does not look at its target.
  if (::lstat(path.c_str(), &info) != 0) return "missing";
  if (S_ISLNK(info.st_mode)) return "link";
  if (S_ISREG(info.st_mode)) return "file";
  if (S_ISFIFO(info.st_mode)) return "fifo";
  if (S_ISCHR(info.st_mode)) return "char device";
  if (S_ISDIR(info.st_mode)) return "folder";
  return "other";
}

// Inode number of the file that `path` leads to, links followed, or 0 when it cannot be reached.
// Two different numbers before and after a write mean that a new file took the name.
ino_t InodeOf(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A character device that fails every write with ENOSPC. As root a wrong
// write could replace the system's own /dev/full, so root gets a device
// node of its own in `dir` (empty when none can be made).
std::string FullDevice(const std::string& dir) {
  if (::geteuid() != 0) return "/dev/full";
  const std::string path = JoinPath(dir, "full");
  // Making a device node may be refused even to root, for example in a container. The empty string
  // lets the caller stop with a message of its own.
  return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) == 0 ? path : "";
}

// Cases run in order on one tree, and four of them end at real/file, each replacing what the one
// before wrote. The case name doubles as the content, so bytes left by an earlier case cannot pass
// for the current result.
TEST(Files, WriteFileAtomicallyReplacesFilesAndTheFilesLinksLeadTo) {
  TempDir temp;
  auto at = [&](const std::string& name) { return JoinPath(temp.path(), name); };
  ASSERT_TRUE(CreateDirectories(at("real"), 0700));
  std::ofstream(at("real/file")) << "old";
  std::ofstream(at("regular")) << "old, and longer";
  // The target text is stored as given and is resolved from the folder that holds the link, not
  // from the working directory of the test.
  std::filesystem::create_symlink("real/file", at("link"));
  std::filesystem::create_symlink("link", at("chain"));
  // Relative to the folder of the link that holds it.
  std::filesystem::create_symlink("file", at("real/beside"));
  std::filesystem::create_symlink("real/beside", at("to-beside"));
  std::filesystem::create_symlink("real/new", at("dangling"));

  struct Case {
    std::string name;
    std::string path;
    std::string kind_after;  // of `path` itself
    std::string written;     // the file that gets the bytes
  };
  const Case cases[] = {
      {"a regular file is replaced", at("regular"), "file", at("regular")},
      {"a missing file is created", at("missing"), "file", at("missing")},
      {"a link stays, its file is replaced", at("link"), "link", at("real/file")},
      {"a link to a link", at("chain"), "link", at("real/file")},
      {"a link relative to its own folder", at("real/beside"), "link", at("real/file")},
      {"a link to a link in another folder", at("to-beside"), "link", at("real/file")},
      {"a dangling link stays, its file is created", at("dangling"), "link", at("real/new")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the write. It is 0 for "missing" and "real/new", which do not exist yet, and
    // the inode comparison below is skipped for them.
    const ino_t before = InodeOf(c.written);
    auto written = WriteFileAtomically(c.path, c.name, 0640);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(KindOf(c.path), c.kind_after);
    EXPECT_EQ(KindOf(c.written), "file");
    // Reading through the given path and through the expected file must give the same bytes;
    // otherwise the link and its target would have come apart.
    EXPECT_EQ(ReadFile(c.path).value(), c.name);
    EXPECT_EQ(ReadFile(c.written).value(), c.name);
    EXPECT_EQ(GetPermissions(c.written).value(), 0640u);
    // Replaced by a rename, not rewritten: readers see the old or the new file.
    if (before != 0) {
      // The old file still exists while its successor is being written, so the two cannot share an
      // inode number.
      EXPECT_NE(InodeOf(c.written), before);
    }
  }
  // The text of the link must be untouched too, not just the fact that it is a link.
  EXPECT_EQ(std::filesystem::read_symlink(at("link")), "real/file");
  // Temporary names begin with a dot. Both folders are searched, since a leftover could lie beside
  // the link or beside the file it leads to.
  EXPECT_TRUE(EntriesStartingWith(temp.path(), ".").empty());
  EXPECT_TRUE(EntriesStartingWith(at("real"), ".").empty());
}

// Things that are not regular files must receive the bytes where they are. A rename would put a
// plain file in place of the device, FIFO or pipe, and the program at the other end would get
// nothing.
TEST(Files, WriteFileAtomicallyWritesDevicesAndFifosInPlace) {
  TempDir temp;
  auto at = [&](const std::string& name) { return JoinPath(temp.path(), name); };
  const std::string full = FullDevice(temp.path());
  ASSERT_FALSE(full.empty()) << "no device node could be made";
  std::filesystem::create_symlink(full, at("full-link"));
  std::filesystem::create_directory(at("folder"));

  struct Case {
    std::string name;
    std::string path;
    std::string kind_after;
    std::string want_error;
  };
  // The operation in the message shows how far each case got: the device opens and fails at
  // "write", the folder fails at "open". Through the link the message names the link, as the
  // caller did, and not the device.
  const Case cases[] = {
      {"a write error of a device is reported", full, "char device",
       "write " + full + ": no space left on device"},
      {"a link to a device is followed, not replaced", at("full-link"), "link",
       "write " + at("full-link") + ": no space left on device"},
      {"a folder is refused", at("folder"), "folder", "open " + at("folder") + ": is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileErrorKind kind = FileErrorKind::kNone;
    auto written = WriteFileAtomically(c.path, "log", 0600, &kind);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, c.want_error);
    EXPECT_EQ(kind, FileErrorKind::kOther);
    EXPECT_EQ(KindOf(c.path), c.kind_after);
    // Checked after each case, so that the one going through "full-link" also proves that the
    // device behind the link was not replaced.
    EXPECT_EQ(KindOf(full), "char device");
  }
  EXPECT_TRUE(EntriesStartingWith(temp.path(), ".").empty());

  if (::geteuid() == 0) {
    // A device that takes the bytes, made here rather than the system's
    // /dev/null.
    const std::string null = at("null");
    // A node inside the temporary folder keeps a faulty replacement away from the real device,
    // which root would be able to overwrite.
    ASSERT_EQ(::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    ASSERT_TRUE(WriteFileAtomically(null, "log", 0600));
    EXPECT_EQ(KindOf(null), "char device");
  }

  // A FIFO is opened once its reader is there, and keeps being a FIFO.
  const std::string fifo = at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO for reading waits for a writer, so the reader needs its own thread. It collects
  // bytes until the writer closes its end.
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  auto to_fifo = WriteFileAtomically(fifo, "log through a FIFO\n", 0600);
  // After a failed write the reader may still be waiting in its open. A writer that comes and goes
  // without blocking wakes it, since join would otherwise never return.
  if (!to_fifo) {
    // Let the reader go before failing.
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  }
  // `received` belongs to the thread until it is joined; reading it earlier would be a data race.
  reader.join();
  ASSERT_TRUE(to_fifo) << to_fifo.error().message;
  EXPECT_EQ(received, "log through a FIFO\n");
  EXPECT_EQ(KindOf(fifo), "fifo");

  // /dev/stdout on a pipe is a link of /proc that names no path: the pipe
  // behind it gets the bytes.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string through_proc = "/proc/self/fd/" + std::to_string(pipe_fds[1]);
  // Where /proc is not mounted the path does not exist, and the step is left out instead of
  // failing.
  if (PathExists(through_proc)) {
    ASSERT_TRUE(WriteFileAtomically(through_proc, "piped", 0600));
    char buffer[16] = {};
    // The five bytes already sit in the pipe, so this read returns at once. The zeroed buffer ends
    // the text for the comparison below.
    EXPECT_EQ(::read(pipe_fds[0], buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer), "piped");
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  // A file deleted while open is still reachable through its /proc link,
  // whose text names the gone file: written there, nothing is created.
  const std::string deleted = at("deleted");
  const int open_fd = ::open(deleted.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(open_fd, 0);
  // The name goes away while open_fd keeps the file itself alive, which is the state the /proc
  // link then describes.
  ASSERT_EQ(::unlink(deleted.c_str()), 0);
  const std::string to_deleted = "/proc/self/fd/" + std::to_string(open_fd);
  if (PathExists(to_deleted)) {
    ASSERT_TRUE(WriteFileAtomically(to_deleted, "kept", 0600));
    char buffer[16] = {};
    // Read through the original descriptor at offset 0: finding the 4 bytes here proves that they
    // reached the nameless file and not a new one.
    EXPECT_EQ(::pread(open_fd, buffer, sizeof buffer, 0), 4);
    EXPECT_EQ(std::string(buffer), "kept");
    EXPECT_FALSE(PathExists(deleted));
  }
  ::close(open_fd);
}

// Standard error and the target are the same file here, as when a shell redirects errors into the
// log that the program also writes. Replacing that file would send later error output to a file
// without a name.
TEST(Files, WriteFileAtomicallyWritesOnAfterItsOwnStandardError) {
  TempDir temp;
  const std::string path = JoinPath(temp.path(), "err.txt");
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  // Keeps the real standard error so that it can be restored; dup2 below closes the descriptor it
  // overwrites.
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ::dup2(file, STDERR_FILENO);
  ::close(file);
  const ino_t before = InodeOf(path);
  // Results are only stored while standard error is redirected. An ASSERT here could return and
  // leave the redirection in place for the tests that follow.
  bool wrote_before = ::write(STDERR_FILENO, "report\n", 7) == 7;
  auto written = WriteFileAtomically(path, "log\n", 0600);
  bool wrote_after = ::write(STDERR_FILENO, "end\n", 4) == 4;
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_TRUE(wrote_before && wrote_after);
  // The write has to move the offset that standard error uses. "report\n" ends at 7 and "log\n" at
  // 11, so "end\n" belongs at 11; with the offset still at 7 it would overwrite "log\n".
  EXPECT_EQ(ReadFile(path).value(), "report\nlog\nend\n");
  EXPECT_EQ(InodeOf(path), before);
}

TEST(Files, WriteFileAtomicallyGivesANewFileModeTheUmaskOrExactBits) {
  TempDir temp;
  const std::string path = JoinPath(temp.path(), "log.sarif");
  // LikeNewFile() gives 0666 less the umask: 0644 for 022, 0640 for 027 and 0600 for 077. An exact
  // mode stays 0644 under all three.
  for (mode_t umask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
    SCOPED_TRACE(umask);
    // The umask belongs to the whole process, so it is changed only around the two writes and
    // restored before the first assertion.
    const mode_t previous = ::umask(umask);
    auto like_new = WriteFileAtomically(path, "{}", FileMode::LikeNewFile());
    // A failed query reads as 0, which equals none of the expected modes. From the second round on
    // the file already exists with 0644, so 0640 and 0600 also show that the old mode is not
    // inherited.
    const uint32_t like_new_mode = GetPermissions(path).value_or(0);
    auto exact = WriteFileAtomically(path, "{}", 0644);
    const uint32_t exact_mode = GetPermissions(path).value_or(0);
    ::umask(previous);
    ASSERT_TRUE(like_new && exact);
    EXPECT_EQ(like_new_mode, 0666u & ~umask);
    EXPECT_EQ(exact_mode, 0644u);
  }
}

TEST(Files, ReadFileReadsOnlyBoundedRegularFiles) {
  TempDir temp;
  const std::string fifo = JoinPath(temp.path(), "fifo");
  // A plain open for reading would hang on this FIFO because nobody writes to it, and the test
  // would not end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero_link = JoinPath(temp.path(), "zero");
  std::filesystem::create_symlink("/dev/zero", zero_link);
  const std::string big = JoinPath(temp.path(), "big");
  // 1025 bytes against a limit of 1024 and 1024 bytes against the same limit pin down the
  // boundary: the limit itself is still allowed.
  std::ofstream(big) << std::string(1025, 'x');
  const std::string small = JoinPath(temp.path(), "small");
  std::ofstream(small) << std::string(1024, 'x');

  struct Case {
    std::string name;
    std::string path;
    std::string want_error;  // empty: read
  };
  // The refusals say "read" and not "open": the thing could be opened, and what it is or how large
  // it is rules it out.
  const Case cases[] = {
      {"a FIFO without writer does not block", fifo, "read " + fifo + ": not a regular file"},
      {"an endless device behind a link", zero_link, "read " + zero_link + ": not a regular file"},
      {"a directory", temp.path(), "read " + temp.path() + ": is a directory"},
      {"over the limit", big, "read " + big + ": file larger than 1024 bytes"},
      {"at the limit", small, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileErrorKind kind = FileErrorKind::kNone;
    auto content = ReadFile(c.path, &kind, 1024);
    if (c.want_error.empty()) {
      ASSERT_TRUE(content) << content.error().message;
      EXPECT_EQ(content->size(), 1024u);
    } else {
      ASSERT_FALSE(content);
      EXPECT_EQ(content.error().message, c.want_error);
      EXPECT_EQ(kind, FileErrorKind::kOther);
    }
  }
}

// AppendFile does not wait for a reader, unlike WriteFileAtomically above. Opening a FIFO for
// writing without blocking fails with ENXIO when no reader has it open, and that is the reason in
// the text.
TEST(Files, AppendFileRefusesAFifoNobodyReads) {
  TempDir temp;
  const std::string fifo = JoinPath(temp.path(), "fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto appended = AppendFile(fifo, "x");
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().message, "open " + fifo + ": no such device or address");
}

TEST(Files, WriteRemovesStaleTemporaryFilesOfItsOwnPattern) {
  TempDir temp;
  const std::string path = JoinPath(temp.path(), "config.json");
  // Makes a leftover that looks `age` old by moving its modification time back, so the test needs
  // no waiting.
  auto make = [&](const std::string& name, std::chrono::seconds age) {
    const std::string file = JoinPath(temp.path(), name);
    std::ofstream(file) << "partial";
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - age);
  };
  make(".config.json.tmp-aB3dE9", std::chrono::seconds(120));  // a killed write: removed
  make(".config.json.tmp-Zz0000", std::chrono::seconds(5));    // perhaps still being written: kept
  make(".other.json.tmp-aB3dE9", std::chrono::seconds(120));   // another file's: kept
  make(".config.json.tmp-toolong", std::chrono::seconds(120)); // not the pattern: kept
  // The cleanup is a side effect of an ordinary write. Only the first of the four files fits in
  // all respects: same target name, a suffix of six characters ("toolong" has seven) and enough
  // age.
  ASSERT_TRUE(WriteFileAtomically(path, "{}", 0600));
  auto left = EntriesStartingWith(temp.path(), ".");
  // Folder order is not defined. After sorting, "Zz0000" comes before "toolong" because capitals
  // sort first in byte order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".config.json.tmp-Zz0000", ".config.json.tmp-toolong",
                                            ".other.json.tmp-aB3dE9"}));
}

TEST(Files, InterruptedWriteLeavesNoTemporaryFile) {
  TempDir temp;
  const std::string path = JoinPath(temp.path(), "config.json");
  // Big enough that the write is still going on when the signal arrives.
  const std::string content(256 * 1024 * 1024, 'x');
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    bool interrupted = false;
    // The signal races with the write: a child that finishes first proves nothing about
    // interruption, so up to five children are tried for each signal.
    for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      // The child leaves through _exit and so runs no destructors. The one of its TempDir copy
      // would delete the folder that the parent is still using.
      if (child == 0) {
        (void)WriteFileAtomically(path, content, 0600);
        ::_exit(0);
      }
      // Wait for the temporary file to appear, then interrupt.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      // Polls until the child has made its temporary file, because a signal sent earlier would not
      // test the cleanup. The deadline ends the loop if the file does not appear.
      while (EntriesStartingWith(temp.path(), ".config.json.tmp-").empty() &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      ::kill(child, signal_number);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // False when the child got through the write and exited by itself; the loop then tries
      // again.
      if (WIFSIGNALED(status)) {
        // The signal still ends the process the way it would have.
        EXPECT_EQ(WTERMSIG(status), signal_number);
        interrupted = true;
      }
      // A child that finished has left config.json behind. Removing it gives the next attempt the
      // same start.
      std::filesystem::remove(path);
      // Holds for both outcomes, the interrupted write and the completed one.
      EXPECT_EQ(EntriesStartingWith(temp.path(), ".config.json.tmp-"), std::vector<std::string>{});
    }
    EXPECT_TRUE(interrupted) << "the write always finished before the signal";
  }
}

// A folder "root" with files, folders and links, some of which lead out of it
// to "outside", beside it.
class BeneathTree {
 public:
  // The two files hold different words, "inside" and "outside", so a read that slipped out of the
  // root would show in its content.
  BeneathTree() : root_(JoinPath(temp_.path(), "root")) {
    namespace fs = std::filesystem;
    const fs::path root = root_;
    fs::create_directories(root / "d1" / "d2" / "d3");
    fs::create_directories(fs::path(temp_.path()) / "outside");
    std::ofstream(fs::path(temp_.path()) / "outside" / "secret") << "outside";
    std::ofstream(root / "d1" / "d2" / "file") << "inside";
    ::mkfifo((root / "fifo").c_str(), 0600);
    fs::create_symlink("d1/d2/file", root / "same");
    fs::create_symlink("same", root / "chained");
    // Resolved from d1 the path goes to d2, back to d1, up to the root and down again. It climbs
    // but does not leave the root, so it has to be accepted.
    fs::create_symlink("d2/../../d1/d2/file", root / "d1" / "climbs-back");
    fs::create_symlink("../../..", root / "d1" / "d2" / "d3" / "top");  // the root itself
    fs::create_symlink("../outside/secret", root / "out");
    fs::create_symlink(fs::path(temp_.path()) / "outside" / "secret", root / "absolute");
    // Two links that point at each other, so following them has no end and must stop with an
    // error.
    fs::create_symlink("loop-b", root / "loop-a");
    fs::create_symlink("loop-a", root / "loop-b");
    fs::create_symlink("../d1", root / "d1" / "parent-then-back");
  }
  const std::string& root() const { return root_; }

 private:
  // Must stay declared before root_, whose initialiser calls temp_.path(): members are initialised
  // in the order of their declaration.
  TempDir temp_;
  std::string root_;
};

TEST(Files, BeneathFollowsLinksOnlyWhileTheyStayInside) {
  BeneathTree tree;
  const std::string& root = tree.root();
  const std::string outside = "path leads outside " + root;
  // Leaving the root is refused even if the path comes back, as "../root/d1/d2/file" does. A
  // refusal met while walking the path says "open"; a folder or FIFO that was found but cannot be
  // read as a file says "read".
  struct Case {
    std::string relative;
    std::string resolved;  // empty: refused with "<op> <path>: <reason>"
    std::string op;
    std::string reason;
    FileErrorKind kind = FileErrorKind::kNone;
  } cases[] = {
      {"d1/d2/file", "d1/d2/file", "", ""},
      {"./d1//d2/file", "d1/d2/file", "", ""},
      {"chained", "d1/d2/file", "", ""},
      {"d1/climbs-back", "d1/d2/file", "", ""},
      {"d1/d2/d3/top/d1/d2/file", "d1/d2/file", "", ""},
      {"d1/d2/../d2/file", "d1/d2/file", "", ""},
      // A link to the root followed by one ".." more than its own depth:
      // inside by its text, outside where it really leads.
      {"d1/d2/d3/top/../outside/secret", "", "open", outside, FileErrorKind::kOutside},
      {"out", "", "open", outside, FileErrorKind::kOutside},
      {"absolute", "", "open", outside, FileErrorKind::kOutside},
      {"../outside/secret", "", "open", outside, FileErrorKind::kOutside},
      {"../root/d1/d2/file", "", "open", outside, FileErrorKind::kOutside},
      {"/etc/hostname", "", "open", outside, FileErrorKind::kOutside},
      {"loop-a", "", "open", "too many levels of symbolic links", FileErrorKind::kOther},
      {"missing", "", "open", "no such file or directory", FileErrorKind::kNotFound},
      {"d1/d2/file/x", "", "open", "not a directory", FileErrorKind::kOther},
      {"d1", "", "read", "is a directory", FileErrorKind::kOther},
      {"d1/parent-then-back", "", "read", "is a directory", FileErrorKind::kOther},
      {"fifo", "", "read", "not a regular file", FileErrorKind::kOther},
      // What the system would see of it is a file; the name is something else.
      {std::string("d1/d2/file\0/../../x", 19), "", "open", "invalid argument", FileErrorKind::kOther},
  };
  // In the last case the explicit length 19 (10 characters, the NUL and 8 more) carries the NUL
  // into the string; without it the literal would end at "d1/d2/file".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    const std::string error = c.op + " " + JoinPath(root, c.relative) + ": " + c.reason;
    // Opened by the kernel's resolution where it offers one...
    FileErrorKind kind = FileErrorKind::kNone;
    auto read = ReadFileBeneath(root, c.relative, &kind);
    // ...and walked name by name.
    FileErrorKind resolve_kind = FileErrorKind::kNone;
    auto resolved = ResolveBeneath(root, c.relative, &resolve_kind);
    // ReadFileBeneath and ResolveBeneath must agree in text and kind, so that a caller gets the
    // same verdict from either.
    if (c.resolved.empty()) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, error);
      EXPECT_EQ(kind, c.kind);
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().message, error);
      EXPECT_EQ(resolve_kind, c.kind);
    } else {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, "inside");
      ASSERT_TRUE(resolved) << resolved.error().message;
      // The result is free of links and dots: "d1/climbs-back" comes back as the root followed by
      // "/d1/d2/file".
      EXPECT_EQ(*resolved, root + "/" + c.resolved);
    }
  }
}

TEST(Files, InputFileRefusesFoldersAndFifosWithoutWaiting) {
  TempDir temp;
  const std::string fifo = JoinPath(temp.path(), "fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {temp.path(), "read " + temp.path() + ": is a directory"},
      {fifo, "read " + fifo + ": not a regular file"},
      {"/dev/null", "read /dev/null: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = InputFile::Open(c.path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, c.error);
  }
  const std::string file = JoinPath(temp.path(), "file");
  std::ofstream(file) << "12345";
  auto opened = InputFile::Open(file);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->size(), 5u);
  char buffer[8];
  // A read may return less than was asked for: the 8 byte buffer gets the 5 bytes there are, and
  // the next call gives 0 for the end.
  EXPECT_EQ(opened->Read(buffer, sizeof buffer).value(), 5u);
  EXPECT_EQ(opened->Read(buffer, sizeof buffer).value(), 0u);
}

TEST(Files, OutputFileKeepsItsModeAndSaysWhyItFailed) {
  TempDir temp;
  const std::string script = JoinPath(temp.path(), "run.sh");
  // Under umask 077 a plain creation with 0755 would end up as 0700, so the 0755 checked below
  // shows that the mode is set regardless of the umask.
  const mode_t previous_umask = ::umask(077);
  auto created = OutputFile::Create(script, 0755);
  ::umask(previous_umask);
  ASSERT_TRUE(created) << created.error().message;
  ASSERT_TRUE(created->Write("#!/bin/sh\n"));
  // A hole at the end still counts.
  ASSERT_TRUE(created->Seek(64));
  ASSERT_TRUE(created->Close());
  EXPECT_EQ(GetPermissions(script).value(), 0755u);
  // 10 bytes were written and the position then moved to 64 without another write, so the size of
  // 64 shows that the file was extended up to the position.
  EXPECT_EQ(std::filesystem::file_size(script), 64u);
  EXPECT_EQ(ReadFile(script).value().substr(0, 10), "#!/bin/sh\n");

  const std::string link = JoinPath(temp.path(), "link");
  std::filesystem::create_symlink(script, link);
  // 300 characters exceed the 255 that common file systems allow for one name.
  const std::string long_name = JoinPath(temp.path(), std::string(300, 'n'));
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {link, "open " + link + ": too many levels of symbolic links"},
      {long_name, "open " + long_name + ": file name too long"},
      {JoinPath(temp.path(), "none/x"), "open " + JoinPath(temp.path(), "none/x") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto refused = OutputFile::Create(c.path, 0644);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.error);
  }
  EXPECT_EQ(ReadFile(script).value().substr(0, 10), "#!/bin/sh\n") << "the link was not written through";

  // A file size limit stands in for a full disk: the write says why.
  const std::string big = JoinPath(temp.path(), "big");
  auto out = OutputFile::Create(big, 0644);
  ASSERT_TRUE(out);
  struct rlimit previous_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous_limit), 0);
  struct rlimit limit = previous_limit;
  // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
  // back afterwards.
  limit.rlim_cur = 4096;
  // Going over the limit raises SIGXFSZ, which ends the process by default. Once it is ignored,
  // the write fails with an error that can be checked.
  void (*previous_handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // 8192 bytes against a limit of 4096: the first half may still be accepted, so the error has to
  // come from carrying on with the rest.
  auto written = out->Write(std::string(8192, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &previous_limit);
  ::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "write " + big + ": file too large");
}

TEST(Files, FreeSpaceOfTheFileSystem) {
  TempDir temp;
  auto free_space = FreeSpace(temp.path());
  ASSERT_TRUE(free_space) << free_space.error().message;
  EXPECT_GT(*free_space, 0u);
  const std::string missing = JoinPath(temp.path(), "missing");
  auto none = FreeSpace(missing);
  ASSERT_FALSE(none);
  // The operation in the text is the system call's name, "statfs", followed by the path that was
  // asked for.
  EXPECT_EQ(none.error().message, "statfs " + missing + ": no such file or directory");
}

}  // namespace
}  // namespace stowbay::platform
