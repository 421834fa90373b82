#include "platform/terminal.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>

// Older SDK headers lack the flag; consoles before Windows 10 ignore it.
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace stowbay::platform {
namespace {

// State the console control handler needs; written before it is installed.
HANDLE g_echo_handle = INVALID_HANDLE_VALUE;
DWORD g_saved_mode = 0;

UINT g_saved_output_code_page = 0;

void RestoreOutputCodePage() { SetConsoleOutputCP(g_saved_output_code_page); }

HANDLE ConsoleHandle(int fd) {
  std::intptr_t handle = _get_osfhandle(fd);
  if (handle == -1) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(handle);
}

BOOL WINAPI RestoreConsoleAndExit(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetConsoleMode(g_echo_handle, g_saved_mode);
      ExitProcess(2);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void PrepareStandardStreams() {
  _setmode(kStdoutFd, _O_BINARY);
  _setmode(kStderrFd, _O_BINARY);
  // The console's code page outlives the process: put it back at exit.
  UINT code_page = GetConsoleOutputCP();
  if (code_page != 0 && code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    g_saved_output_code_page = code_page;
    std::atexit(RestoreOutputCodePage);
  }
}

bool IsTerminal(int fd) {
  // _isatty is also true for character devices such as NUL; a console is
  // what answers GetConsoleMode.
  HANDLE handle = ConsoleHandle(fd);
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void EnableColorSequences(int fd) {
  HANDLE handle = ConsoleHandle(fd);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return;
  // Consoles since Windows 10 render SGR sequences themselves once asked to.
  SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

EchoOffGuard::EchoOffGuard(int fd) : fd_(fd) {
  if (g_echo_handle != INVALID_HANDLE_VALUE) return;
  HANDLE handle = ConsoleHandle(fd);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return;
  g_saved_mode = mode;
  g_echo_handle = handle;
  SetConsoleCtrlHandler(RestoreConsoleAndExit, TRUE);
  // Keep line input and Ctrl+C processing; only stop the echo.
  if (SetConsoleMode(handle, (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) == 0) {
    SetConsoleCtrlHandler(RestoreConsoleAndExit, FALSE);
    g_echo_handle = INVALID_HANDLE_VALUE;
    return;
  }
  active_ = true;
}

EchoOffGuard::~EchoOffGuard() {
  if (!active_) return;
  SetConsoleMode(g_echo_handle, g_saved_mode);
  SetConsoleCtrlHandler(RestoreConsoleAndExit, FALSE);
  g_echo_handle = INVALID_HANDLE_VALUE;
}

}  // namespace stowbay::platform
