// Registration of the BMP codec with the IO engine.
#include "imaging/codecs/bmp/bmp.h"
#include "imaging/core/registry.h"

namespace {

void ReadBmp(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TProgressRec& progress) {
  std::unique_ptr<TIEMask> alpha;
  ReadBmpStream(stream, bitmap, 0, params, progress, paramsOnly, params.BmpNoFileHeader, alpha,
                !params.BmpHandleAlpha);
  if (alpha && !paramsOnly && alpha->Width() == bitmap.Width() && alpha->Height() == bitmap.Height()) {
    bitmap.SetAlphaFromMask(alpha.get());
    if (TIEBitmap* a = bitmap.AlphaChannel()) a->Full = false;
  }
}

void WriteBmp(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  WriteBmpStream(stream, bitmap, params, params.BmpHandleAlpha, progress);
}

}  // namespace

void IERegisterCodec_bmp() {
  TIECodec codec;
  codec.Read = ReadBmp;
  codec.Write = WriteBmp;
  codec.RemoveAlphaBeforeRead = true;
  RegisterCodec(ioBMP, codec);
}
