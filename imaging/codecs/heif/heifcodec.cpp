// Registration of the HEIF family with the IO engine: readers only for the compressions libheif
// can decode here, the AVIF writer only when it can encode AV1. An AVIF reader registered by the
// libavif codec (before or after this one) is kept: it reads what libheif cannot.
#include <libheif/heif.h>

#include "imaging/codecs/heif/heif.h"
#include "imaging/core/registry.h"

void IERegisterCodec_heif() {
  static const bool initialised = heif_init(nullptr).code == heif_error_Ok;  // kept for the process
  if (!initialised) return;
  TIECodec codec;
  codec.RemoveAlphaBeforeRead = true;
  codec.Read = heif_have_decoder_for_format(heif_compression_HEVC) ? ReadHeifStream : nullptr;
  if (codec.Read) RegisterCodec(ioHEIF, codec);
  const TIECodec* avif = FindCodec(ioAVIF);
  if (avif && avif->Read) codec.Read = avif->Read;
  else codec.Read = heif_have_decoder_for_format(heif_compression_AV1) ? ReadHeifStream : nullptr;
  codec.Write = IEAvifEncoderAvailable() ? WriteAvifStream : nullptr;
  if (codec.Read || codec.Write) RegisterCodec(ioAVIF, codec);
}
