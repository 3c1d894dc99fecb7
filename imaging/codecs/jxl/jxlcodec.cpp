// Registration of the JPEG XL codec with the IO engine.
#include <cstdint>
#include <cstdlib>

#include "imaging/codecs/jxl/jxl.h"
#include "imaging/core/registry.h"

bool JxlHeapHoldsPlanes(uint64_t w, uint64_t h) {
  // Four-byte samples, rows padded to whole groups of 128 with a margin, a few rows of border.
  if (w > (uint64_t(1) << 30) || h > (uint64_t(1) << 30)) return false;
  const uint64_t bytes = ((w + 127) / 128 * 128 + 128) * (h + 8) * 4;
  void* probe = std::malloc(size_t(bytes));
  std::free(probe);
  return probe != nullptr;
}

void IERegisterCodec_jxl() {
  TIECodec codec;
  codec.Read = ReadJxlStream;
  codec.Write = WriteJxlStream;
  codec.RemoveAlphaBeforeRead = true;
  RegisterCodec(ioJXL, codec);
}
