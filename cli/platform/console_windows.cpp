// The console on Windows: control events, virtual-terminal sequences, the UTF-8 code page and the
// wide command line.
#include "imaging/core/platform/wintext.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdlib>

#include "cli/platform/console.h"

namespace {

std::atomic<bool>* gStop = nullptr;
UINT gOutputCodePage = 0;

BOOL WINAPI OnControl(DWORD event) {
  // A second request, or one the system will not wait for: the default handler ends the process.
  if (!gStop || gStop->exchange(true)) return FALSE;
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The process ends when this returns: give the run the few seconds the system allows to remove
    // its temporaries and leave.
    Sleep(4000);
  }
  return TRUE;
}

void RestoreCodePage() {
  if (gOutputCodePage) SetConsoleOutputCP(gOutputCodePage);
}

}  // namespace

void CatchStopRequests(std::atomic<bool>& stop) {
  gStop = &stop;
  SetConsoleCtrlHandler(OnControl, TRUE);
}

bool IsTerminal(std::FILE* stream) {
  const intptr_t os = _get_osfhandle(_fileno(stream));
  if (os == -1) return false;
  HANDLE h = reinterpret_cast<HANDLE>(os);
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode)) return false;  // a file, a pipe or the null device
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void PrepareConsole() {
  _setmode(_fileno(stdin), _O_BINARY);  // lists on standard input may hold any byte
  const UINT was = GetConsoleOutputCP();
  if (was != 0 && was != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    gOutputCodePage = was;  // the console outlives the program: give it back its own
    std::atexit(RestoreCodePage);
  }
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(IEUtf8FromWide(wide[i], wcslen(wide[i])));
  LocalFree(wide);
  return args;
}
