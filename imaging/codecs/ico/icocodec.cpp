// Registration of the icon reader for icons and cursors.
#include "imaging/codecs/ico/ico.h"
#include "imaging/core/registry.h"

void IERegisterCodec_ico() {
  TIECodec codec;
  codec.Read = ReadIcoStream;
  codec.RemoveAlphaBeforeRead = true;
  RegisterCodec(ioICO, codec);
  RegisterCodec(ioCUR, codec);
}
