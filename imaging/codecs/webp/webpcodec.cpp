// Registration of the WebP codec with the IO engine.
#include "imaging/codecs/webp/webp.h"
#include "imaging/core/registry.h"

void IERegisterCodec_webp() {
  TIECodec codec;
  codec.Read = ReadWebPStream;
  codec.Write = WriteWebPStream;
  codec.RemoveAlphaBeforeRead = true;
  RegisterCodec(ioWEBP, codec);
}
