// Registration of the JPEG XL codec with the IO engine.
#include "imaging/codecs/jxl/jxl.h"
#include "imaging/core/registry.h"

void IERegisterCodec_jxl() {
  TIECodec codec;
  codec.Read = ReadJxlStream;
  codec.Write = WriteJxlStream;
  codec.RemoveAlphaBeforeRead = true;
  RegisterCodec(ioJXL, codec);
}
