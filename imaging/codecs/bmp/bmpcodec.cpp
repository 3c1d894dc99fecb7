// Registration of the BMP codec with the IO engine.
#include "imaging/codecs/bmp/bmp.h"
#include "imaging/core/registry.h"

namespace {

// A bitmap saved without its file header (a clipboard DIB) starts with the size of a
// Windows image header.
bool StartsWithImageHeader(TIEStream& stream) {
  const int64_t at = stream.Position();
  uint8_t h[4] = {};
  const bool got = stream.Read(h, 4) == 4;
  stream.SetPosition(at);
  const uint32_t size = uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
  return got && (size == 40 || size == 52 || size == 56 || size == 108 || size == 124);
}

void ReadBmp(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TProgressRec& progress) {
  std::unique_ptr<TIEMask> alpha;
  const bool noFileHeader = params.BmpNoFileHeader || StartsWithImageHeader(stream);
  ReadBmpStream(stream, bitmap, 0, params, progress, paramsOnly, noFileHeader, alpha, !params.BmpHandleAlpha);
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
