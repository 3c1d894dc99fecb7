// Registration of the JPEG 2000 readers with the IO engine.
#include "imaging/codecs/jp2/jp2.h"
#include "imaging/core/registry.h"

namespace {

// ioJP2 decides only when the first bytes match neither the JP2 signature nor a code stream start.
void ReadJp2(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TProgressRec& progress) {
  ReadJpeg2000Stream(stream, bitmap, params, paramsOnly, progress, ioJP2);
}

// Same reader, with the bare code stream as the fallback kind.
void ReadJ2k(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TProgressRec& progress) {
  ReadJpeg2000Stream(stream, bitmap, params, paramsOnly, progress, ioJ2K);
}

}  // namespace

// One codec record serves both registrations; only Read changes between them.
void IERegisterCodec_jp2() {
  TIECodec codec;
  codec.Read = ReadJp2;
  codec.RemoveAlphaBeforeRead = true;
  RegisterCodec(ioJP2, codec);
  codec.Read = ReadJ2k;
  RegisterCodec(ioJ2K, codec);
}
