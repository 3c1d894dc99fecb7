/*
 * Installs the processing hooks, then registers the codec folders, once per process.
 */
#include "imaging/codecs/builtin.h"

#include <mutex>

#include "imaging/proc/hooks.h"

void IERegisterAllCodecFolders();

void IEInitialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    IEInstallProcHooks();
    IERegisterAllCodecFolders();
  });
}
