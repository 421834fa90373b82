#include "platform/tree_cleanup.h"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

namespace stowbay::platform {
namespace {

std::mutex g_watch_mutex;
std::wstring g_watched_path;
std::atomic<bool> g_watch_used{false};

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Console control handlers run on a thread of their own, so the removal may
// use the ordinary file functions. Returning FALSE passes the event on to the
// next handler, in the end the default one that ends the process.
BOOL WINAPI OnConsoleEvent(DWORD) {
  std::lock_guard lock(g_watch_mutex);
  if (!g_watched_path.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(g_watched_path), ignored);
  }
  return FALSE;
}

}  // namespace

base::Expected<void> RemoveTree(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(std::filesystem::path(Widen(path)), error);
  if (error) return base::MakeError("remove " + path + ": " + error.message());
  return {};
}

TreeRemovalGuard::TreeRemovalGuard(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  bool expected = false;
  if (!g_watch_used.compare_exchange_strong(expected, true)) return;
  {
    std::lock_guard lock(g_watch_mutex);
    g_watched_path = Widen(path_);
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  watched_ = true;
}

TreeRemovalGuard::~TreeRemovalGuard() {
  if (watched_) {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    {
      std::lock_guard lock(g_watch_mutex);
      g_watched_path.clear();
    }
    g_watch_used.store(false, std::memory_order_release);
  }
  if (!path_.empty()) (void)RemoveTree(path_);
}

InterruptsHeldBack::InterruptsHeldBack() = default;

InterruptsHeldBack::~InterruptsHeldBack() = default;

}  // namespace stowbay::platform
