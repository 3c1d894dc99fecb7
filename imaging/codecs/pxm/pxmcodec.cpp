// Registration of the portable map reader with the IO engine.
#include "imaging/codecs/pxm/pxm.h"
#include "imaging/core/registry.h"

void IERegisterCodec_pxm() {
  TIECodec codec;
  codec.Read = ReadPxmStream;
  // Arbitrary maps bring their own alpha; every other map must not keep the previous image's.
  codec.RemoveAlphaBeforeRead = true;
  RegisterCodec(ioPXM, codec);
}
