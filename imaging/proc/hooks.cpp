#include "imaging/proc/hooks.h"

#include "imaging/core/globals.h"
#include "imaging/proc/quantizer.h"

void IEInstallProcHooks() {
  IEGlobalSettings().Quantize24To8p = IEQuantize24To8p;
  // Filled in as the quantizer and the resampler land.
}
