// Registration of the GIF codec with the IO engine and installation of its LZW coders.
#include "imaging/codecs/gif/gif.h"
#include "imaging/core/globals.h"
#include "imaging/core/registry.h"

namespace {

void ReadGif(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TProgressRec& progress) {
  std::unique_ptr<TIEMask> mask;
  int count = 0;
  ReadGifStream(stream, bitmap, count, paramsOnly, mask, paramsOnly, progress, params);
  if (paramsOnly) return;
  // An image without transparent pixels must not keep the alpha of the buffer's previous image.
  if (mask && mask->Width() == bitmap.Width() && mask->Height() == bitmap.Height()) bitmap.SetAlphaFromMask(mask.get());
  else bitmap.RemoveAlphaChannel(false);
}

void WriteGif(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  WriteGifStream(stream, bitmap, params, progress);
}

}  // namespace

void IERegisterCodec_gif() {
  TIEGlobalSettings& gs = IEGlobalSettings();
  if (!gs.GifLzwDecode) gs.GifLzwDecode = GifLzwDecode;
  if (!gs.GifLzwEncode) gs.GifLzwEncode = GifLzwEncode;
  TIECodec codec;
  codec.Read = ReadGif;
  codec.Write = WriteGif;
  RegisterCodec(ioGIF, codec);
}
