// libFuzzer target of one reader: the bytes go straight to the reader of IE_FUZZ_FILE_TYPE, as
// a load of that format would hand them, with no content detection in front. fuzz/CMakeLists.txt
// builds one such target for every reader the codec folders declare.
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
  io.LoadFromBuffer(data, int64_t(size), IE_FUZZ_FILE_TYPE);
  return 0;
}
