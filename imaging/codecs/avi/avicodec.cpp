// The AVI read procedure of the IO engine.
#include "imaging/codecs/avi/avi.h"
#include "imaging/core/globals.h"
#include "imaging/core/registry.h"

// Locates the frame, fills params from the stream header (24-bit RGB, three 8-bit samples, the
// frame count as ImageCount, the default DPI), stops there for a params-only read, and otherwise
// decodes the frame.
void ReadAviStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress) {
  try {
    TAviVideo video;
    if (!AviLocateFrame(stream, params.ImageIndex, video)) return progress.Abort();
    // A negative Height marks a top-down DIB; its magnitude is the row count, so -240 gives 240.
    const int32_t w = video.Width, h = video.Height < 0 ? -video.Height : video.Height;
    params.Width = params.StoredWidth = w;
    params.Height = params.StoredHeight = h;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
    params.ColorMap.clear();
    params.ImageCount = video.FrameCount;
    const TIEGlobalSettings& gs = IEGlobalSettings();
    params.SetDpi(gs.DefaultDpiX, gs.DefaultDpiY);
    if (paramsOnly) return;
    // The index is checked only after the header fields are set, so a params-only read reports the
    // frame count even for an index out of range.
    if (params.ImageIndex < 0 || params.ImageIndex >= video.FrameCount) return progress.Abort();
    if (!AviDecodeFrame(stream, video, bitmap, params, progress)) return progress.Abort();
    // Coded frames know their own size best.
    params.Width = params.StoredWidth = bitmap.Width();
    params.Height = params.StoredHeight = bitmap.Height();
  } catch (...) {
    progress.Abort();
  }
}

namespace {

void ReadAvi(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TProgressRec& progress) {
  ReadAviStream(stream, bitmap, params, paramsOnly, progress);
}

}  // namespace

void IERegisterCodec_avi() {
  TIECodec codec;
  codec.Read = ReadAvi;
  // Walking the movie data reads chunk headers far apart: keep each refill small.
  codec.ReadBufferSize = 16384;
  codec.RemoveAlphaBeforeRead = true;
  RegisterCodec(ioAVI, codec);
}
