// Registration of the AVIF reader with the IO engine. The writer comes from the HEIF codec, which
// may register before or after this one: each keeps the other's half.
#include <avif/avif.h>

#include "imaging/codecs/avif/avif.h"
#include "imaging/core/registry.h"

void IERegisterCodec_avif() {
  if (!avifCodecName(AVIF_CODEC_CHOICE_AUTO, AVIF_CODEC_FLAG_CAN_DECODE)) return;
  const TIECodec* have = FindCodec(ioAVIF);
  TIECodec codec = have ? *have : TIECodec{};
  codec.Read = ReadAvifStream;
  codec.RemoveAlphaBeforeRead = true;
  RegisterCodec(ioAVIF, codec);
}
