// Registration of the PNG codec with the IO engine.
#include "imaging/codecs/png/png.h"
#include "imaging/core/registry.h"

namespace {

// Always uses the Builtin row path; the decoder it reports is dropped.
void ReadPng(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TProgressRec& progress) {
  ReadPngStream(stream, bitmap, params, paramsOnly, progress);
}

void WritePng(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  std::unique_ptr<TIEMask> mask;
  // Without an alpha channel the mask stays null, and the writer is given no transparency.
  if (bitmap.HasAlphaChannel()) mask = TIEMask::FromAlpha(*bitmap.AlphaChannel());
  WritePngStream(stream, bitmap, params, mask.get(), progress);
}

}  // namespace

// Reads and writes of ioPNG go through the two wrappers above.
void IERegisterCodec_png() {
  TIECodec codec;
  codec.Read = ReadPng;
  codec.Write = WritePng;
  codec.RemoveAlphaBeforeRead = true;
  RegisterCodec(ioPNG, codec);
}
