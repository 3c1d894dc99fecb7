// The console on Linux: signals, isatty; arguments are bytes already.
#include <signal.h>
#include <unistd.h>

#include "cli/platform/console.h"

namespace {

// Set by CatchStopRequests before the handlers are installed; the handler dereferences it.
std::atomic<bool>* gStop = nullptr;
// A lock-free atomic is required so that storing to it from a signal handler is allowed.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int) { gStop->store(true); }

}  // namespace

void CatchStopRequests(std::atomic<bool>& stop) {
  gStop = &stop;
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  // SA_RESETHAND restores the default action after the first signal, so a second Ctrl+C ends the
  // process at once.
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool IsTerminal(std::FILE* stream) { return ::isatty(fileno(stream)); }

void PrepareConsole() {}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }
