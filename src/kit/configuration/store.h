#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "base/expected.h"
#include "kit/configuration/persistor.h"

namespace stowbay::kit::configuration {

// Receives the load and save errors of a store.
using ErrorHandler = std::function<void(const base::Error&)>;

// One file-backed record behind a reader-writer lock, loaded at most once,
// on the first operation that touches it (inside that operation's lock).
// Reads share the lock and answer from memory. An update holds it
// exclusively, and the persistor's lock between processes, for a reread of
// the file, the change, the encoding and the file write: the record starts
// from what the file holds at that moment, so a key another program wrote
// after the load survives, and only what the change sets is this process's.
template <typename Data>
class Store {
 public:
  // `on_load_error` receives the error of the one load, if any; the store
  // then goes on with what the load left in the record.
  Store(std::unique_ptr<Persistor> persistor, ErrorHandler on_load_error, Data initial = Data())
      : persistor_(std::move(persistor)),
        on_load_error_(std::move(on_load_error)),
        defaults_(initial),
        data_(std::move(initial)) {}

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Call `read` with the record under the shared lock and return its result.
  template <typename F>
  auto Read(F&& read) const {
    std::shared_lock lock(mutex_);
    EnsureLoaded();
    return std::forward<F>(read)(static_cast<const Data&>(data_));
  }

  // Under the exclusive lock call `change` with the record; it returns the
  // `DataInterface` to save (the record itself or its raw object), which is
  // then written. The change stays in memory when the write fails.
  template <typename F>
  base::Expected<void> Update(F&& change) {
    std::unique_lock lock(mutex_);
    EnsureLoaded();
    return persistor_->Locked([&]() -> base::Expected<void> {
      // A file that is gone or damaged now gives nothing to start from: the
      // record stays as this process holds it.
      Data current = defaults_;
      if (persistor_->Reread(current)) data_ = std::move(current);
      const DataInterface& to_save = std::forward<F>(change)(data_);
      return persistor_->Save(to_save);
    });
  }

  Persistor& persistor() const { return *persistor_; }

  // Replace the defaults the first load starts from; only before any other
  // operation (while the owner is being built).
  void SetDefaults(Data defaults) {
    defaults_ = defaults;
    data_ = std::move(defaults);
  }

 private:
  void EnsureLoaded() const {
    std::optional<base::Error> error;
    std::call_once(loaded_, [&] {
      auto result = persistor_->Load(data_);
      if (!result) error = result.error();
    });
    // Report outside call_once: a handler that throws must not make a later
    // operation load a second time.
    if (error && on_load_error_) on_load_error_(*error);
  }

  std::unique_ptr<Persistor> persistor_;
  ErrorHandler on_load_error_;
  mutable std::shared_mutex mutex_;
  mutable std::once_flag loaded_;
  Data defaults_;  // what a load or a reread decodes the file over
  mutable Data data_;
};

}  // namespace stowbay::kit::configuration
