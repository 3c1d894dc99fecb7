// libFuzzer target of content detection and the reader it picks, as a load by content runs.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_limits.h"
#include "imaging/codecs/builtin.h"
#include "imaging/core/imageio.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  IEInitialize();
  IEApplyFuzzLimits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TImageIO io;
  io.LoadFromBuffer(data, int64_t(size), -1);
  return 0;
}
