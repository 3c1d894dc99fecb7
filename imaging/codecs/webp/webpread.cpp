// WebP reading: libwebp decodes still images, its animation decoder composes the frames of an
// animation on the canvas, and its demuxer finds the metadata chunks.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "imaging/codecs/jpeg/exif.h"
#include "imaging/codecs/webp/webp.h"
#include "imaging/core/globals.h"
#include "imaging/core/interleaved.h"

namespace {

// Upper bound on the bytes IEReadRemaining may pull into memory for one file.
constexpr int64_t kMaxFileBytes = int64_t(1) << 30;
// A lossless flat picture packs into next to nothing; beyond the free allowance the file must
// hold at least this fraction of the buffer.
constexpr int64_t kMaxRatio = 1024;

struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// Copies the first chunk with this four-character code; the result is empty when the file has
// none.
std::vector<uint8_t> Chunk(const WebPDemuxer* demux, const char* fourcc) {
  std::vector<uint8_t> out;
  WebPChunkIterator it;
  if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
    out.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
  return out;
}

void ReadMetadata(const WebPDemuxer* demux, TIOParamsVals& params) {
  // An ICC chunk that fails validation is cleared rather than kept.
  const std::vector<uint8_t> icc = Chunk(demux, "ICCP");
  params.InputICCProfile.Raw = icc;
  if (!params.InputICCProfile.IsValid()) params.InputICCProfile.Clear();
  const std::vector<uint8_t> exif = Chunk(demux, "EXIF");
  if (exif.empty() || !IETakeExifPayload(params, IEExifPayloadFromTiff(exif.data(), exif.size())))
    params.Orientation = 1;  // never the previous file's
  // XMP is always assigned, even when empty, so no text from an earlier read survives.
  const std::vector<uint8_t> xmp = Chunk(demux, "XMP ");
  params.XmpText.assign(xmp.begin(), xmp.end());
}

// The pixels through the image decoder (a still picture) into the bitmap.
bool DecodeStill(const std::vector<uint8_t>& data, bool alpha, TIEBitmap& bmp, TProgressRec& progress) {
  // Only the pixel data goes through WebPDecode here, which writes into a buffer that it allocates
  // and owns.
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
  if (WebPDecode(data.data(), data.size(), &config) != VP8_STATUS_OK) return false;
  struct Free {
    WebPDecBuffer* b;
    ~Free() { WebPFreeDecBuffer(b); }
  } release{&config.output};
  const WebPRGBABuffer& rgba = config.output.u.RGBA;
  // The bitmap was allocated from the demuxer's canvas size; a bitstream of any other size is
  // rejected.
  if (config.output.width != bmp.Width() || config.output.height != bmp.Height()) return false;
  TIEInterleaved rows;
  rows.Data = rgba.rgba;
  rows.Stride = rgba.stride;
  rows.Width = config.output.width;
  rows.Height = config.output.height;
  rows.Channels = alpha ? 4 : 3;
  rows.Bgr = true;
  progress.per = 100.0 / rows.Height;
  progress.val = 0;
  // Rows are stored one at a time so that an abort between rows is seen and progress advances per
  // row.
  for (int y = 0; y < rows.Height && !progress.Aborted(); ++y) {
    IEStoreInterleavedRows(rows, y, 1, bmp);
    progress.Step();
  }
  return !progress.Aborted();
}

// Frame `index` of an animation, composed on the canvas like a player shows it.
bool DecodeFrame(const std::vector<uint8_t>& data, int index, bool alpha, TIEBitmap& bmp, TProgressRec& progress) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return false;
  // The animation decoder is asked for four channels even without alpha; the alpha plane is
  // dropped at the end.
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  const WebPData whole{data.data(), data.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDeleter> dec(WebPAnimDecoderNew(&whole, &options));
  WebPAnimInfo info;
  if (!dec || !WebPAnimDecoderGetInfo(dec.get(), &info)) return false;
  if (int(info.canvas_width) != bmp.Width() || int(info.canvas_height) != bmp.Height()) return false;
  uint8_t* canvas = nullptr;
  int timestamp = 0;
  // Progress counts decoded frames: for index 2, per is about 33.3 and three GetNext calls are
  // made.
  progress.per = 100.0 / (index + 1);
  progress.val = 0;
  // Frames are composed in order, so reaching frame index means decoding every frame before it.
  for (int i = 0; i <= index; ++i) {
    if (progress.Aborted() || !WebPAnimDecoderGetNext(dec.get(), &canvas, &timestamp)) return false;
    progress.Step();
  }
  TIEInterleaved rows;
  // canvas belongs to dec and is valid only while dec lives, so it is copied into the bitmap
  // before returning.
  rows.Data = canvas;
  rows.Stride = int64_t(info.canvas_width) * 4;
  rows.Width = bmp.Width();
  rows.Height = bmp.Height();
  rows.Channels = 4;
  rows.Bgr = true;
  IEStoreInterleavedRows(rows, 0, rows.Height, bmp);
  // Without alpha in the file the plane is discarded without blending it into the colour.
  if (!alpha) bmp.RemoveAlphaChannel(false);
  return true;
}

}  // namespace

void ReadWebPStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                    TProgressRec& progress) {
  try {
    uint8_t head[12];
    const int64_t start = stream.Position();
    if (!stream.ReadExact(head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0)
      return progress.Abort();  // not worth reading the whole of
    // Rewinds so that the buffer starts with the RIFF header the demuxer expects.
    stream.SetPosition(start);
    std::vector<uint8_t> data;
    if (!IEReadRemaining(stream, kMaxFileBytes, data)) return progress.Abort();
    const WebPData whole{data.data(), data.size()};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&whole));
    if (!demux) return progress.Abort();
    const int width = int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    const int height = int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    const uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
    const int frames = int(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
    const bool animated = (flags & ANIMATION_FLAG) != 0;
    if (width <= 0 || height <= 0 || frames <= 0) return progress.Abort();

    WebPBitstreamFeatures features;
    const bool known = WebPGetFeatures(data.data(), data.size(), &features) == VP8_STATUS_OK;
    // Alpha counts as present when either the container flag or the bitstream features report it.
    const bool alpha = (flags & ALPHA_FLAG) != 0 || (known && features.has_alpha);

    params.Width = params.StoredWidth = width;
    params.Height = params.StoredHeight = height;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = alpha ? 4 : 3;
    params.ColorMap.clear();
    params.SetImageCount(frames);
    // In libwebp's features, format 2 means a lossless bitstream; unknown features give false.
    params.WebPLossless = known && features.format == 2;
    ReadMetadata(demux.get(), params);
    IESetDpiFromExif(params);
    const int index = params.ImageIndex;
    // The frame index is checked even for a params-only read, so a bad ImageIndex aborts both
    // kinds of read.
    if (index < 0 || index >= frames) return progress.Abort();
    if (paramsOnly) return;

    // Estimated size: 24-bit rows plus one alpha byte per pixel, which IEAllocationBacked compares
    // with the file size and kMaxRatio.
    const int64_t storage = TIEBitmap::CalcRowLength(width, 24) * height + (alpha ? int64_t(width) * height : 0);
    if (!IEAllocationBacked(storage, int64_t(data.size()), kMaxRatio) || !bitmap.Allocate(width, height, ie24RGB))
      return progress.Abort();
    const bool ok = animated ? DecodeFrame(data, index, alpha, bitmap, progress)
                             : DecodeStill(data, alpha, bitmap, progress);
    // Touches row 0 after decoding, so a file-backed bitmap writes back the last row it held.
    bitmap.Scanline(0);
    if (!ok) return progress.Abort();
    if (params.AdjustOrientation && params.Orientation > 1 && params.Orientation <= 8) {
      IEApplyOrientation(bitmap, params.Orientation);
      // Once the pixels are rotated, the stored orientation becomes 1 and the size is taken from
      // the rotated bitmap.
      params.SetOrientation(1);
      params.Width = bitmap.Width();
      params.Height = bitmap.Height();
    }
    // When the pixels have been converted to sRGB the profile is cleared, so the bitmap does not
    // carry a profile that was already applied.
    if (params.WantsSRGB() && IEConvertBitmapToSRGB(bitmap, params.InputICCProfile)) params.InputICCProfile.Clear();
    bitmap.ColorProfile = params.InputICCProfile;
  } catch (...) {
    progress.Abort();
  }
}
