#include "kit/configuration/persistor.h"

#include "platform/files.h"

namespace stowbay::kit::configuration {
namespace {

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Write `data` as it is (its defaults) to create the file, then read those
// bytes back so that everything derived from the file, such as the raw
// object that token writes save, matches what is now on disk.
base::Expected<void> CreateWithDefaults(DiskPersistor& persistor, DataInterface& data) {
  std::string bytes = SB_TRY(data.Marshal());
  SB_TRY(platform::WriteFileAtomically(persistor.path(), bytes, 0600));
  return data.Unmarshal(bytes);
}

}  // namespace

bool FileExists(const std::string& path) { return platform::PathExists(path); }

bool DiskPersistor::Exists() const { return FileExists(path_); }

base::Expected<void> DiskPersistor::Load(DataInterface& data) {
  platform::FileErrorKind kind = platform::FileErrorKind::kNone;
  auto created = platform::CreateDirectories(platform::DirName(path_), 0700, &kind);
  if (!created) {
    if (kind == platform::FileErrorKind::kPermissionDenied) return created;
    // Any other failure to make the directory shows again when writing.
    return CreateWithDefaults(*this, data);
  }
  auto content = platform::ReadFile(path_, &kind);
  if (!content) {
    if (kind == platform::FileErrorKind::kPermissionDenied) return content.error();
    if (kind == platform::FileErrorKind::kNotFound) return CreateWithDefaults(*this, data);
    return content.error();
  }
  // An empty file holds nothing to keep; give it the defaults.
  if (IsBlank(*content)) return CreateWithDefaults(*this, data);
  auto decoded = data.Unmarshal(*content);
  if (!decoded) return base::MakeError(path_ + ": " + decoded.error().message);
  return {};
}

base::Expected<void> DiskPersistor::Reread(DataInterface& data) {
  const std::string content = SB_TRY(platform::ReadFile(path_));
  if (IsBlank(content)) return base::MakeError(path_ + ": empty file");
  return data.Unmarshal(content);
}

base::Expected<void> DiskPersistor::Locked(const std::function<base::Expected<void>()>& update) {
  // Without the lock (a folder this user may not write to) the update still
  // runs, and its save reports what is wrong with the folder.
  base::Expected<platform::FileLock> lock = platform::FileLock::Acquire(path_ + ".lock");
  return update();
}

base::Expected<void> DiskPersistor::Save(const DataInterface& data) {
  std::string bytes = SB_TRY(data.Marshal());
  return platform::WriteFileAtomically(path_, bytes, 0600);
}

}  // namespace stowbay::kit::configuration
