// WebP writing: libwebp's encoder with the settings of its own command-line tool, the metadata
// chunks added by its muxer.
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/codecs/jpeg/exif.h"
#include "imaging/codecs/webp/webp.h"
#include "imaging/core/interleaved.h"

namespace {

// libwebp's largest side in pixels; larger bitmaps are refused before encoding.
constexpr int kMaxSide = WEBP_MAX_DIMENSION;

int OnProgress(int percent, const WebPPicture* picture) {
  // user_data is the TProgressRec that WriteImpl stores in the picture.
  auto* progress = static_cast<TProgressRec*>(picture->user_data);
  progress->Report(percent);
  return progress->Aborted() ? 0 : 1;  // 0 stops the encoder
}

// The image as contiguous blue-green-red(-alpha) rows, as the encoder imports them.
std::vector<uint8_t> PackRows(TIEBitmap& rgb, TIEBitmap* alpha) {
  // The buffer is tightly packed: stride is w * 3 bytes, or w * 4 bytes with alpha.
  const int w = rgb.Width(), h = rgb.Height(), n = alpha ? 4 : 3;
  std::vector<uint8_t> out(size_t(w) * size_t(h) * size_t(n));
  for (int y = 0; y < h; ++y) {
    uint8_t* d = out.data() + size_t(y) * size_t(w) * size_t(n);
    const uint8_t* s = rgb.Scanline(y);
    if (!alpha) {
      // Without alpha a whole row is copied as is, since the 24-bit source is already
      // blue-green-red.
      std::memcpy(d, s, size_t(w) * 3);
      continue;
    }
    const uint8_t* a = alpha->Scanline(y);
    for (int x = 0; x < w; ++x, s += 3, d += 4) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = a[x];
    }
  }
  return out;
}

// The first row when the rows lie top-down in one memory block, which the encoder reads in place.
const uint8_t* TopDownRows(TIEBitmap& bmp) {
  // Only a single memory block can qualify; split blocks, file-backed or legacy storage and
  // one-row images return null.
  if (bmp.Location() != ieMemory || bmp.BlockCount() > 0 || bmp.Height() < 2) return nullptr;
  const uint8_t* first = bmp.Scanline(0);
  // Qualifies only when row 1 lies exactly one row length after row 0, which makes RowLength the
  // stride the encoder needs.
  return bmp.Scanline(1) - first == bmp.RowLength() ? first : nullptr;
}

struct Picture {
  WebPPicture pic;
  // Init and Free pair up, so the picture's buffers are released on every return path of
  // WriteImpl.
  Picture() { WebPPictureInit(&pic); }
  ~Picture() { WebPPictureFree(&pic); }
};

struct MemoryWriter {
  WebPMemoryWriter w;
  MemoryWriter() { WebPMemoryWriterInit(&w); }
  ~MemoryWriter() { WebPMemoryWriterClear(&w); }
};

// The encoded image with the metadata chunks; false when the muxer refuses them.
bool AddMetadata(const uint8_t* image, size_t size, TIOParamsVals& params, std::vector<uint8_t>& out) {
  // Gets its result by wrapping the encoded image in a mux and adding up to three chunks, or by
  // copying the image unchanged when none is needed.
  const TIEICC& icc = params.InputICCProfile;
  const bool withIcc = icc.IsValid() && !icc.Suppress;
  const std::vector<uint8_t> exif = IEExifTiffForWriting(params);
  const std::string& xmp = params.XmpText;
  // With no metadata the encoder's output is written as it is, with no muxer.
  if (!withIcc && exif.empty() && xmp.empty()) {
    out.assign(image, image + size);
    return true;
  }
  std::unique_ptr<WebPMux, void (*)(WebPMux*)> mux(WebPMuxNew(), WebPMuxDelete);
  if (!mux) return false;
  const WebPData img{image, size};
  // The last argument 0 makes the mux refer to the data without copying it; image, icc, exif and
  // xmp all outlive mux.
  if (WebPMuxSetImage(mux.get(), &img, 0) != WEBP_MUX_OK) return false;
  auto set = [&](const char* fourcc, const void* data, size_t n) {
    const WebPData chunk{static_cast<const uint8_t*>(data), n};
    // Empty chunks count as success and are simply not added.
    return n == 0 || WebPMuxSetChunk(mux.get(), fourcc, &chunk, 0) == WEBP_MUX_OK;
  };
  if (!set("ICCP", withIcc ? icc.Raw.data() : nullptr, withIcc ? icc.Raw.size() : 0) ||
      !set("EXIF", exif.data(), exif.size()) || !set("XMP ", xmp.data(), xmp.size()))
    return false;
  WebPData assembled;
  WebPDataInit(&assembled);
  if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) return false;
  // The assembled file is copied out and then libwebp's buffer is released.
  out.assign(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return true;
}

// Converts to 24-bit if needed, sets up the encoder, imports the pixels, encodes into memory, adds
// metadata and writes the result in one call.
void WriteImpl(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* src = &bitmap;
  if (bitmap.PixelFormat() != ie24RGB) {
    copy = std::make_unique<TIEBitmap>();
    copy->AssignImage(bitmap);
    copy->ConvertPixelFormat(ie24RGB);
    src = copy.get();
  }
  const int w = src->Width(), h = src->Height();
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || src->PixelFormat() != ie24RGB) return progress.Abort();
  // Alpha is taken from the caller's bitmap and not from the converted copy, and is used only when
  // IEHasTransparency reports any.
  TIEBitmap* alpha = IEHasTransparency(bitmap) ? bitmap.AlphaChannel() : nullptr;
  // An alpha plane of another size is ignored and the image is written without alpha.
  if (alpha && (alpha->Width() != w || alpha->Height() != h)) alpha = nullptr;

  WebPConfig config;
  // The quality is clamped to 0..100 before the preset turns it into encoder settings.
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, float(std::clamp(params.WebPQuality, 0, 100))))
    return progress.Abort();
  config.lossless = params.WebPLossless ? 1 : 0;
  config.exact = config.lossless;  // lossless keeps the colour under transparent pixels too
  if (!WebPValidateConfig(&config)) return progress.Abort();

  Picture p;
  p.pic.width = w;
  p.pic.height = h;
  p.pic.use_argb = config.lossless;  // lossless codes ARGB; lossy goes straight to YUV
  // Opaque images with contiguous top-down rows are imported in place; every other case packs a
  // temporary buffer first.
  if (const uint8_t* top = alpha ? nullptr : TopDownRows(*src)) {
    if (!WebPPictureImportBGR(&p.pic, top, int(src->RowLength()))) return progress.Abort();
  } else {
    const std::vector<uint8_t> rows = PackRows(*src, alpha);
    const bool imported = alpha ? WebPPictureImportBGRA(&p.pic, rows.data(), w * 4)
                                : WebPPictureImportBGR(&p.pic, rows.data(), w * 3);
    if (!imported) return progress.Abort();
  }
  MemoryWriter mw;
  p.pic.writer = WebPMemoryWrite;
  // The encoder appends its output to mw.w, which keeps the bytes until AddMetadata copies them.
  p.pic.custom_ptr = &mw.w;
  p.pic.progress_hook = OnProgress;
  p.pic.user_data = &progress;
  // A false result includes the case where OnProgress stopped the encoder because of an abort.
  if (!WebPEncode(&config, &p.pic)) return progress.Abort();

  std::vector<uint8_t> file;
  if (!AddMetadata(mw.w.mem, mw.w.size, params, file)) return progress.Abort();
  IESafeWrite(stream, *progress.Aborting, file.data(), int64_t(file.size()));
}

}  // namespace

void WriteWebPStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  IERunAbortable(progress, [&] { WriteImpl(stream, bitmap, params, progress); });
}
