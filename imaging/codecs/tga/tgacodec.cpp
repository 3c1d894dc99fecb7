// Registration of the TGA codec with the IO engine.
#include "imaging/codecs/tga/tga.h"
#include "imaging/core/registry.h"

namespace {

void ReadTga(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TProgressRec& progress) {
  std::unique_ptr<TIEMask> alpha;
  ReadTgaStream(stream, bitmap, params, false, alpha, paramsOnly, progress);
  if (alpha && !paramsOnly && alpha->Width() == bitmap.Width() && alpha->Height() == bitmap.Height()) {
    bitmap.SetAlphaFromMask(alpha.get());
    if (TIEBitmap* a = bitmap.AlphaChannel()) a->Full = false;
  }
}

void WriteTga(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  WriteTgaStream(stream, bitmap, params, bitmap.HasAlphaChannel() ? bitmap.AlphaChannel() : nullptr, progress);
}

}  // namespace

void IERegisterCodec_tga() {
  TIECodec codec;
  codec.Read = ReadTga;
  codec.Write = WriteTga;
  // Without this a file with no alpha would keep the plane of the image read before it.
  codec.RemoveAlphaBeforeRead = true;
  RegisterCodec(ioTGA, codec);
}
