// Replay entry: arbitrary bytes through content detection and the reader it picks, then through
// every registered reader in turn, so each new codec is covered without changes here.
#include <cstddef>
#include <cstdint>

#include "imaging/codecs/builtin.h"
#include "imaging/core/imageio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IEInitialize();
  {
    TIEMemoryStream ms(data, int64_t(size));
    DetectStreamType(ms);
  }
  TImageIO io;
  io.LoadFromBuffer(data, int64_t(size), -1);
  for (const TIEFileFormatInfo* fi : IEFileFormats()) {
    if (!FindCodec(fi->FileType)) continue;
    TImageIO each;
    each.LoadFromBuffer(data, int64_t(size), fi->FileType);
  }
  return 0;
}
