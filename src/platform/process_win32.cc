#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cwctype>
#include <thread>
#include <utility>

#include "platform/line_splitter.h"

namespace stowbay::platform {
namespace {

std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr,
                      nullptr);
  return narrow;
}

std::wstring GetEnvWide(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD written = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(written);
  return value;
}

std::string LastErrorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length ? std::wstring(text, length) : L"error " + std::to_wstring(code);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) {
    message.pop_back();
  }
  return Narrow(message);
}

// A handle closed when the owner goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Handle() { Close(); }
  HANDLE get() const { return handle_; }
  void Close() {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool HasSuffix(const std::wstring& text, const std::wstring& suffix) {
  if (suffix.size() > text.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (std::towlower(text[text.size() - suffix.size() + i]) != std::towlower(suffix[i])) return false;
  }
  return true;
}

// The executable suffixes from PATHEXT, lower case; the usual ones when it
// is unset.
std::vector<std::wstring> ExecutableSuffixes() {
  std::wstring pathext = GetEnvWide(L"PATHEXT");
  if (pathext.empty()) pathext = L".com;.exe;.bat;.cmd";
  std::vector<std::wstring> suffixes;
  size_t start = 0;
  while (start <= pathext.size()) {
    size_t end = pathext.find(L';', start);
    if (end == std::wstring::npos) end = pathext.size();
    std::wstring suffix = pathext.substr(start, end - start);
    for (wchar_t& c : suffix) c = static_cast<wchar_t>(std::towlower(c));
    if (!suffix.empty()) {
      if (suffix.front() != L'.') suffix.insert(suffix.begin(), L'.');
      suffixes.push_back(suffix);
    }
    start = end + 1;
  }
  return suffixes;
}

// `path` itself when it already has one of the suffixes and exists, else
// `path` with the first suffix that names an existing file.
std::optional<std::wstring> FindExecutable(const std::wstring& path, const std::vector<std::wstring>& suffixes) {
  for (const std::wstring& suffix : suffixes) {
    if (HasSuffix(path, suffix) && IsFile(path)) return path;
  }
  for (const std::wstring& suffix : suffixes) {
    if (IsFile(path + suffix)) return path + suffix;
  }
  return std::nullopt;
}

// Quote one argument so that the C runtime's command-line parser gives it
// back unchanged: backslashes count only in front of a double quote.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

struct Pipe {
  Handle read;
  Handle write;
};

// A pipe whose end `inheritable_read` (or else the write end) the child
// inherits.
base::Expected<Pipe> NewPipe(bool inheritable_read) {
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &security, 0)) {
    return base::MakeError("pipe: " + LastErrorText(GetLastError()));
  }
  Pipe pipe{Handle(read_end), Handle(write_end)};
  SetHandleInformation(inheritable_read ? write_end : read_end, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

Handle OpenNul(bool for_writing) {
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &security, OPEN_EXISTING, 0, nullptr));
}

// Start `program` with `args` on the given standard handles; only those
// handles are inherited.
base::Expected<Handle> Spawn(const std::string& program, const std::vector<std::string>& args, HANDLE in,
                             HANDLE out, HANDLE err) {
  const std::wstring application = Widen(program);
  std::wstring line;
  AppendQuoted(line, application);
  for (const std::string& arg : args) {
    line += L' ';
    AppendQuoted(line, Widen(arg));
  }

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return base::MakeError("exec: " + LastErrorText(GetLastError()));
  }
  HANDLE inherited[3] = {in, out, err};
  const DWORD inherited_count = out == err ? 2 : 3;
  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                            inherited_count * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  startup.lpAttributeList = attributes;

  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                                      EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                                      &startup.StartupInfo, &process);
  const DWORD error = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!started) return base::MakeError("exec: \"" + program + "\": " + LastErrorText(error));
  CloseHandle(process.hThread);
  return Handle(process.hProcess);
}

std::optional<base::Error> WaitFor(const Handle& process) {
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return base::MakeError("wait: " + LastErrorText(GetLastError()));
  if (code == 0) return std::nullopt;
  return base::MakeError("exit status " + std::to_string(code));
}

// Read `from` until its end, handing each piece to `consume`.
base::Expected<void> ReadAll(const Handle& from, const std::function<void(std::string_view)>& consume) {
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) return {};
      return base::MakeError("read: " + LastErrorText(error));
    }
    if (got == 0) return {};
    consume(std::string_view(buffer.data(), got));
  }
}

// The child that console events wait for, how many events came, and how
// long the child gets to end after one.
std::atomic<HANDLE> g_waited_child{nullptr};
std::atomic<int> g_child_events{0};
std::atomic<DWORD> g_child_grace_ms{0};

// Console control handlers run on a thread of their own. The child, on the
// same console, gets Ctrl-C and Ctrl-Break itself: wait until it has ended
// before the next handler (in the end the default one, which ends this
// process) runs. A child still running after its grace, or at a second
// event, did not stop on the first: stop it.
BOOL WINAPI WaitForChild(DWORD) {
  HANDLE child = g_waited_child.load();
  if (child != nullptr) {
    if (g_child_events++ > 0 || WaitForSingleObject(child, g_child_grace_ms.load()) != WAIT_OBJECT_0) {
      TerminateProcess(child, 1);
    }
    WaitForSingleObject(child, INFINITE);
  }
  return FALSE;
}

// Makes console events wait for the child `process` while the object lives.
class WaitForChildOnConsoleEvents {
 public:
  WaitForChildOnConsoleEvents(const Handle& process, std::chrono::milliseconds grace) {
    HANDLE expected = nullptr;
    if (!g_waited_child.compare_exchange_strong(expected, process.get())) return;
    g_child_events = 0;
    g_child_grace_ms = static_cast<DWORD>(std::clamp<long long>(grace.count(), 0, INFINITE - 1));
    SetConsoleCtrlHandler(WaitForChild, TRUE);
    active_ = true;
  }
  ~WaitForChildOnConsoleEvents() {
    if (!active_) return;
    SetConsoleCtrlHandler(WaitForChild, FALSE);
    g_waited_child.store(nullptr);
  }
  WaitForChildOnConsoleEvents(const WaitForChildOnConsoleEvents&) = delete;
  WaitForChildOnConsoleEvents& operator=(const WaitForChildOnConsoleEvents&) = delete;

 private:
  bool active_ = false;
};

}  // namespace

base::Expected<std::string> LookPath(const std::string& name) {
  const std::string not_found = "exec: \"" + name + "\": executable file not found in %PATH%";
  if (name.empty()) return base::MakeError(not_found);
  const std::vector<std::wstring> suffixes = ExecutableSuffixes();
  const std::wstring wide = Widen(name);
  if (wide.find_first_of(L"\\/:") != std::wstring::npos) {
    if (auto found = FindExecutable(wide, suffixes)) return Narrow(*found);
    return base::MakeError(not_found);
  }
  // Unlike the command prompt, the current directory is not searched unless
  // PATH names it: a program planted there (beside a downloaded archive, say)
  // must not be run in place of the installed one.
  std::wstring directories = GetEnvWide(L"PATH");
  size_t start = 0;
  while (start <= directories.size()) {
    size_t end = directories.find(L';', start);
    if (end == std::wstring::npos) end = directories.size();
    std::wstring dir = directories.substr(start, end - start);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty()) {
      if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
      if (auto found = FindExecutable(dir + wide, suffixes)) return Narrow(*found);
    }
    start = end + 1;
  }
  return base::MakeError(not_found);
}

CollectedOutput RunCollectingOutput(const std::string& program, const std::vector<std::string>& args,
                                    std::string_view input, std::chrono::milliseconds stop_grace) {
  CollectedOutput result;
  auto in = NewPipe(true);
  auto out = NewPipe(false);
  if (!in || !out) {
    result.error = !in ? in.error() : out.error();
    return result;
  }
  auto process = Spawn(program, args, in->read.get(), out->write.get(), out->write.get());
  in->read.Close();
  out->write.Close();
  if (!process) {
    result.error = process.error();
    return result;
  }
  WaitForChildOnConsoleEvents wait_on_events(*process, stop_grace);
  // The input goes in on its own thread, so that a child that writes much
  // before it reads never waits on us while we wait on it.
  std::thread writer([&in, input] {
    std::string_view rest = input;
    while (!rest.empty()) {
      DWORD written = 0;
      if (!WriteFile(in->write.get(), rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr)) break;
      rest.remove_prefix(written);
    }
    in->write.Close();
  });
  auto read = ReadAll(out->read, [&](std::string_view piece) { result.output.append(piece); });
  writer.join();
  result.error = WaitFor(*process);
  if (!read && !result.error) result.error = read.error();
  return result;
}

base::Expected<void> RunStreamingLines(const std::string& program, const std::vector<std::string>& args,
                                       const std::function<void(std::string_view line)>& on_line,
                                       std::chrono::milliseconds stop_grace) {
  Pipe out = SB_TRY(NewPipe(false));
  Handle nul_in = OpenNul(false);
  Handle nul_err = OpenNul(true);
  Handle process = SB_TRY(Spawn(program, args, nul_in.get(), out.write.get(), nul_err.get()));
  WaitForChildOnConsoleEvents wait_on_events(process, stop_grace);
  out.write.Close();

  LineSplitter lines(on_line);
  auto read = ReadAll(out.read, [&lines](std::string_view piece) { lines.Feed(piece); });
  lines.Finish();
  if (auto ended = WaitFor(process)) return *ended;
  if (!read) return read.error();
  return {};
}

}  // namespace stowbay::platform
