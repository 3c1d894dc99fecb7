// Library limits for fuzzing: small enough that every input stays fast, so that the fuzzer spends
// its time on structure rather than on filling large images.
#pragma once

#include <cstdint>

#include "imaging/core/globals.h"

inline void IEApplyFuzzLimits() {
  TIEGlobalSettings& gs = IEGlobalSettings();
  gs.FreeAllocation = int64_t(64) << 10;   // images beyond it must be backed by the input
  // No image buffer above it. Readers refuse larger pictures before decoding them, so inputs that
  // grow the picture do not slow the fuzzer; the structure of a file is all there at 64 KB.
  gs.MaxMemoryBlock = int64_t(64) << 10;
  gs.MemoryThreshold = INT64_MAX;         // never a temporary file
  gs.SplitMemory = false;
  gs.FileFallback = false;
  gs.ProcessorCores = 1;  // no decoder threads started and joined for every input
}
