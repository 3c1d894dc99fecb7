// AVIF reading through libavif, from the whole file in memory. libavif leaves the file's crop,
// rotation and mirroring to its caller; they are applied here, in that order.
#include <avif/avif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/codecs/avif/avif.h"
#include "imaging/codecs/jpeg/exif.h"
#include "imaging/core/cms.h"
#include "imaging/core/globals.h"
#include "imaging/core/interleaved.h"

namespace {

constexpr int64_t kMaxFileBytes = int64_t(1) << 30;
constexpr int64_t kMaxRatio = 1024;  // buffer bytes per file byte beyond the free allowance
constexpr uint32_t kMaxSide = 32768;

struct DecoderDeleter {
  void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};
using Decoder = std::unique_ptr<avifDecoder, DecoderDeleter>;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The clean aperture inside a w x h picture: centred on the picture's centre plus the offset,
// rounded to whole pixels and kept inside the picture. The whole picture when the box is unusable.
Rect CropOf(const avifImage& img, int w, int h) {
  Rect r{0, 0, w, h};
  if (!(img.transformFlags & AVIF_TRANSFORM_CLAP)) return r;
  const avifCleanApertureBox& c = img.clap;
  if (c.widthD == 0 || c.heightD == 0 || c.horizOffD == 0 || c.vertOffD == 0) return r;
  const double cw = double(c.widthN) / c.widthD, ch = double(c.heightN) / c.heightD;
  // The offsets are signed in the box.
  const double ox = double(int32_t(c.horizOffN)) / double(int32_t(c.horizOffD));
  const double oy = double(int32_t(c.vertOffN)) / double(int32_t(c.vertOffD));
  const double left = std::round(ox + (w - 1) / 2.0 - (cw - 1) / 2.0);
  const double top = std::round(oy + (h - 1) / 2.0 - (ch - 1) / 2.0);
  const double right = left + std::round(cw), bottom = top + std::round(ch);  // exclusive
  if (!(cw >= 1 && ch >= 1) || left >= w || top >= h || right <= 0 || bottom <= 0) return r;
  r.x = int(std::max(0.0, left));
  r.y = int(std::max(0.0, top));
  r.w = int(std::min<double>(w, right)) - r.x;
  r.h = int(std::min<double>(h, bottom)) - r.y;
  return r.w > 0 && r.h > 0 ? r : Rect{0, 0, w, h};
}

bool QuarterTurned(const avifImage& img) {
  return (img.transformFlags & AVIF_TRANSFORM_IROT) && (img.irot.angle & 1);
}

// The EXIF item's TIFF structure: libavif hands out what follows the item's offset field, which
// may still hold a prefix before the TIFF header.
void TakeExif(const avifRWData& exif, TIOParamsVals& params) {
  if (exif.size < 8) return;
  const size_t limit = std::min<size_t>(exif.size - 4, 64);
  size_t at = 0;
  while (at < limit && std::memcmp(exif.data + at, "II*\0", 4) != 0 && std::memcmp(exif.data + at, "MM\0*", 4) != 0)
    ++at;
  if (at == limit) at = 0;  // "Exif\0\0" is taken as it is
  IETakeExifPayload(params, IEExifPayloadFromTiff(exif.data + at, exif.size - at));
}

bool KnownPrimaries(int p) { return (p >= 1 && p <= 12 && p != 3) || p == 22; }

void ReadMetadata(const avifImage& img, TIOParamsVals& params) {
  TakeExif(img.exif, params);
  params.XmpText.assign(reinterpret_cast<const char*>(img.xmp.data), img.xmp.size);
  // The pixels are turned and mirrored by the file's own transforms; the EXIF orientation only
  // repeats them and must not be applied a second time.
  params.SetOrientation(1);
  if (img.icc.size > 0) {
    params.InputICCProfile.Raw.assign(img.icc.data, img.icc.data + img.icc.size);
  } else if (KnownPrimaries(img.colorPrimaries)) {
    float p[8];
    avifColorPrimariesGetValues(img.colorPrimaries, p);
    params.InputICCProfile.Raw =
        IEProfileFromColourNumbers(img.colorPrimaries, {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]},
                                   img.transferCharacteristics);
  }
  if (!params.InputICCProfile.IsValid()) params.InputICCProfile.Clear();
}

// The bitmap a w x h picture needs must be backed by the file (the decoder's planes and the RGB
// rows, a small multiple of it, come and go within the read).
bool Fits(int w, int h, bool alpha, bool wide, int64_t fileBytes) {
  if (w <= 0 || h <= 0 || uint32_t(w) > kMaxSide || uint32_t(h) > kMaxSide) return false;
  const TIEPixelFormat format = wide ? ieRGB48 : ie24RGB;
  const int64_t storage = TIEBitmap::CalcRowLength(w, IEBitsPerPixel[format]) * h + (alpha ? int64_t(w) * h : 0);
  return IEAllocationBacked(storage, fileBytes, kMaxRatio) && TIEBitmap::MayAllocate(w, h, format);
}

// The decoded picture into the bitmap: its crop converted to RGB rows and stored, then turned and
// mirrored.
bool Store(const avifImage& img, bool wide, TIEBitmap& bmp, TProgressRec& progress) {
  const bool alpha = img.alphaPlane != nullptr;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, &img);
  rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
  rgb.depth = wide ? img.depth : 8;
  rgb.rowBytes = img.width * avifRGBImagePixelSize(&rgb);
  std::vector<uint8_t> pixels(size_t(rgb.rowBytes) * img.height);
  rgb.pixels = pixels.data();
  if (avifImageYUVToRGB(&img, &rgb) != AVIF_RESULT_OK) return false;

  const Rect crop = CropOf(img, int(img.width), int(img.height));
  if (!bmp.Allocate(crop.w, crop.h, wide ? ieRGB48 : ie24RGB)) return false;
  TIEInterleaved rows;
  rows.Stride = rgb.rowBytes;
  rows.Data = pixels.data() + int64_t(crop.y) * rows.Stride + int64_t(crop.x) * avifRGBImagePixelSize(&rgb);
  rows.Width = crop.w;
  rows.Height = crop.h;
  rows.Channels = alpha ? 4 : 3;
  rows.Bits = wide ? 16 : 8;
  rows.Depth = wide ? int(img.depth) : 0;
  progress.per = 100.0 / rows.Height;
  progress.val = 0;
  for (int y = 0; y < rows.Height && !progress.Aborted(); ++y) {
    IEStoreInterleavedRows(rows, y, 1, bmp);
    progress.Step();
  }
  bmp.Scanline(0);
  if (progress.Aborted()) return false;
  if (img.transformFlags & AVIF_TRANSFORM_IROT) IERotateQuarters(bmp, img.irot.angle & 3);
  if (img.transformFlags & AVIF_TRANSFORM_IMIR)
    IEFlipBitmap(bmp, img.imir.mode == 0 ? FlipVertical : FlipHorizontal);
  return true;
}

}  // namespace

void ReadAvifStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                    TProgressRec& progress) {
  try {
    uint8_t head[8];
    const int64_t start = stream.Position();
    if (!stream.ReadExact(head, 8) || std::memcmp(head + 4, "ftyp", 4) != 0) return progress.Abort();
    stream.SetPosition(start);
    std::vector<uint8_t> data;
    if (!IEReadRemaining(stream, kMaxFileBytes, data)) return progress.Abort();

    Decoder dec(avifDecoderCreate());
    if (!dec) return progress.Abort();
    dec->maxThreads = std::max(1, IEGlobalSettings().ProcessorCount());
    dec->imageDimensionLimit = kMaxSide;
    // The AV1 decoder allocates its frames before this reader sees their size: it is held to the
    // most pixels whose bitmap the file could back (three bytes a pixel at the least).
    const int64_t backed = std::max<int64_t>(IEGlobalSettings().FreeAllocation, int64_t(data.size()) * kMaxRatio) / 3;
    dec->imageSizeLimit = uint32_t(std::clamp<int64_t>(backed, 1, dec->imageSizeLimit));
    // Files other readers show, with a pixel information box missing or a clean aperture of odd
    // numbers, are shown too.
    dec->strictFlags = AVIF_STRICT_DISABLED;
    if (avifDecoderSetIOMemory(dec.get(), data.data(), data.size()) != AVIF_RESULT_OK ||
        avifDecoderParse(dec.get()) != AVIF_RESULT_OK || !dec->image)
      return progress.Abort();
    const avifImage& img = *dec->image;
    const int frames = dec->imageCount;
    const int depth = int(img.depth);
    if (frames <= 0 || depth <= 0 || depth > 16) return progress.Abort();
    const bool alpha = dec->alphaPresent != 0;
    const Rect crop = CropOf(img, int(img.width), int(img.height));
    const bool turned = QuarterTurned(img);

    params.Width = params.StoredWidth = turned ? crop.h : crop.w;
    params.Height = params.StoredHeight = turned ? crop.w : crop.h;
    params.BitsPerSample = depth;
    params.SamplesPerPixel = alpha ? 4 : 3;
    params.ColorMap.clear();
    params.SetImageCount(frames);
    ReadMetadata(img, params);
    IESetDpiFromExif(params);
    const int index = params.ImageIndex;
    if (index < 0 || index >= frames || crop.w <= 0 || crop.h <= 0) return progress.Abort();
    if (paramsOnly) return;

    const bool wide = depth > 8 && params.NativePixelFormat;
    const int64_t fileBytes = int64_t(data.size());
    if (!Fits(int(img.width), int(img.height), alpha, wide, fileBytes)) return progress.Abort();
    if (avifDecoderNthImage(dec.get(), uint32_t(index)) != AVIF_RESULT_OK || !dec->image) return progress.Abort();
    // The coded picture may be larger than its container said.
    const avifImage& got = *dec->image;
    if (!Fits(int(got.width), int(got.height), got.alphaPlane != nullptr, wide, fileBytes) ||
        int(got.depth) != depth || !Store(got, wide, bitmap, progress))
      return progress.Abort();
    params.Width = bitmap.Width();
    params.Height = bitmap.Height();
    if (params.WantsSRGB() && IEConvertBitmapToSRGB(bitmap, params.InputICCProfile)) params.InputICCProfile.Clear();
    bitmap.ColorProfile = params.InputICCProfile;
  } catch (...) {
    progress.Abort();
  }
}
