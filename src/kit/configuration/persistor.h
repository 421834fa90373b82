#pragma once

#include <functional>
#include <string>

#include "base/expected.h"
#include "kit/configuration/models.h"

namespace stowbay::kit::configuration {

// Saves and loads one file.
class Persistor {
 public:
  virtual ~Persistor() = default;
  // Return whether the file exists.
  virtual bool Exists() const = 0;
  // Fill `data` from the file; when the file is missing (or empty), write
  // `data` as it is (its defaults) to create it.
  virtual base::Expected<void> Load(DataInterface& data) = 0;
  // Decode the file as it is now into `data`, creating and writing nothing;
  // an error when it is missing, blank or does not decode.
  virtual base::Expected<void> Reread(DataInterface& data) = 0;
  // Encode `data` and replace the file with it.
  virtual base::Expected<void> Save(const DataInterface& data) = 0;
  // Run `update` (a reread, a change and a save) while holding the lock that
  // other processes writing the file take too.
  virtual base::Expected<void> Locked(const std::function<base::Expected<void>()>& update) { return update(); }
};

// The file-system `Persistor`. Directories it creates get permission 0700,
// files 0600; every write replaces the file atomically. Its lock is the
// `platform::FileLock` on "<file>.lock" beside the file.
//
// Loading:
// 1. Create the file's directory with its parents.
// 2. Read and decode the file.
// 3. Access denied in step 1 or 2: return that error.
// 4. The file is missing or holds only white space: write `data` (its
//    defaults) and return the write's error, if any.
// 5. The file exists but does not decode: return the decode error and
//    leave the file as it is, so a damaged file is never overwritten with
//    defaults (the user may still repair it by hand).
class DiskPersistor : public Persistor {
 public:
  explicit DiskPersistor(std::string path) : path_(std::move(path)) {}

  bool Exists() const override;
  base::Expected<void> Load(DataInterface& data) override;
  base::Expected<void> Reread(DataInterface& data) override;
  base::Expected<void> Save(const DataInterface& data) override;
  base::Expected<void> Locked(const std::function<base::Expected<void>()>& update) override;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Return true when `path` can be inspected; false on any error.
bool FileExists(const std::string& path);

}  // namespace stowbay::kit::configuration
