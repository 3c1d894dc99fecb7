// Registration of the camera RAW reader and of the identification hook of content detection.
#include "imaging/codecs/raw/raw.h"
#include "imaging/core/globals.h"
#include "imaging/core/registry.h"

namespace {

void ReadRaw(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TProgressRec& progress) {
  ReadRawStream(stream, bitmap, params, paramsOnly, progress);
}

}  // namespace

void IERegisterCodec_raw() {
  IEGlobalSettings().RawIdentify = IERawIdentifyCamera;
  TIECodec codec;
  codec.Read = ReadRaw;
  codec.RemoveAlphaBeforeRead = true;
  RegisterCodec(ioRAW, codec);
}
