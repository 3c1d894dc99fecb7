#include "imaging/proc/hooks.h"

void IEInstallProcHooks() {
  // Filled in as the quantizer and the resampler land.
}
