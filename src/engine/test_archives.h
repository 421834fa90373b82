/*
 * WriteTestTar turns a list of TestEntry values into an archive on disk, header first and then the
 * file bytes, and folds the outcome of opening, writing and closing into one bool. ReadTestTarGz
 * goes the other way for gzip archives but yields just name and content, so type, mode and link
 * target do not survive a round trip. The two share nothing but the file on disk, and each frees
 * its own libarchive handle before returning.
 */
#pragma once

// Builds and reads back tar archives for the engine tests with libarchive.

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <utility>
#include <vector>

namespace stowbay::engine::testing {

struct TestEntry {
  std::string name;
  char type = '0';  // '0' file, '5' folder, '2' symbolic link, '1' hard link, '6' FIFO
  std::string content;  // file bytes, or the link target
  unsigned mode = 0644;
};

// Write `entries` as a tar (gzip-compressed when `gzip`) to `path`.
inline bool WriteTestTar(const std::string& path, const std::vector<TestEntry>& entries, bool gzip) {
  struct archive* writer = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  bool ok = archive_write_open_filename(writer, path.c_str()) == ARCHIVE_OK;
  // After a failed open or write the loop still builds and frees the remaining entries, but `ok
  // &&` keeps them from being written.
  for (const TestEntry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.type) {
      case '5': archive_entry_set_filetype(entry, AE_IFDIR); break;
      case '2':
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case '1':
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case '6': archive_entry_set_filetype(entry, AE_IFIFO); break;
      default:
        archive_entry_set_filetype(entry, AE_IFREG);
        // A tar header carries the size ahead of the bytes, so it must be set before the header is
        // written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    ok = ok && archive_write_header(writer, entry) == ARCHIVE_OK;
    if (e.type == '0' && !e.content.empty()) {
      ok = ok && archive_write_data(writer, e.content.data(), e.content.size()) ==
                     static_cast<la_ssize_t>(e.content.size());
    }
    archive_entry_free(entry);
  }
  // The close stands first in the expression so that it runs even after a failure; it also flushes
  // buffered output, so its own result counts.
  ok = archive_write_close(writer) == ARCHIVE_OK && ok;
  archive_write_free(writer);
  return ok;
}

// The entries of the gzip-compressed tar file at `path`, in archive order:
// name and content.
inline std::vector<std::pair<std::string, std::string>> ReadTestTarGz(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> entries;
  struct archive* reader = archive_read_new();
  archive_read_support_filter_gzip(reader);
  archive_read_support_format_tar(reader);
  if (archive_read_open_filename(reader, path.c_str(), 1 << 16) == ARCHIVE_OK) {
    struct archive_entry* entry;
    // Stops at the end of the archive or at the first status other than ARCHIVE_OK; the entries
    // read until then are returned.
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
      std::string content(static_cast<size_t>(archive_entry_size(entry)), '\0');
      archive_read_data(reader, content.data(), content.size());
      entries.emplace_back(archive_entry_pathname(entry), content);
    }
  }
  archive_read_free(reader);
  return entries;
}

}  // namespace stowbay::engine::testing
