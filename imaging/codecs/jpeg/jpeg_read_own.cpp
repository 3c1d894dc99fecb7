// Lossless and 12-bit JPEG through our own decoder, into the bitmap and params as libjpeg's path
// fills them: markers and metadata, colour model, 8-bit rows (or 16-bit gray natively).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "imaging/codecs/jpeg/jpeg_markers.h"
#include "imaging/codecs/jpeg/jpeg_read_own.h"
#include "imaging/codecs/jpeg/jpegx.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/cms.h"
#include "imaging/core/globals.h"
#include "imaging/core/imageio.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace {

// The decoder holds about 6 bytes per sample (coefficients or samples, then the planes): frames
// beyond the free allowance must bring the data they need at the least. A DCT block of 64 samples
// takes at least one bit (its DC difference), so a byte stands for 512 samples at most; a lossless
// frame codes every sample with at least one bit, so there a byte stands for 8. A tiny file
// claiming millions of samples would only be decoded into filler.
constexpr uint64_t kSamplesPerByte = 512;
constexpr uint64_t kLosslessSamplesPerByte = 8;

uint16_t BE16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The APPn and COM segments ahead of the first scan, the first APP0 (JFIF) left out as libjpeg's
// path leaves it out; the JFIF density into the params.
void CollectMarkers(const std::vector<uint8_t>& d, TIOParamsVals& params) {
  params.JpegMarkers.clear();
  int dpiX = 1, dpiY = 1;
  bool firstApp0 = true;
  size_t at = 2;
  while (at + 4 <= d.size()) {
    if (d[at] != 0xFF || d[at + 1] == 0xFF) {
      ++at;
      continue;
    }
    const uint8_t m = d[at + 1];
    if (m == 0xDA || m == 0xD9) break;
    const size_t len = BE16(&d[at + 2]);
    if (len < 2 || at + 2 + len > d.size()) break;
    const uint8_t* p = &d[at + 4];
    const size_t n = len - 2;
    if ((m >= kMarkerAPP0 && m <= kMarkerAPP15) || m == kMarkerCOM) {
      if (m == kMarkerAPP0 && firstApp0) {
        firstApp0 = false;
        if (n >= 12 && std::memcmp(p, "JFIF", 5) == 0) {
          const int unit = p[7];
          dpiX = BE16(p + 8);
          dpiY = BE16(p + 10);
          if (unit == 2) {
            dpiX = int(dpiX * 2.54);
            dpiY = int(dpiY * 2.54);
          }
        }
      } else {
        TIEJpegMarker k;
        k.Type = m;
        k.Data.assign(p, p + n);
        params.JpegMarkers.push_back(std::move(k));
      }
    }
    at += 2 + len;
  }
  params.SetDpi(dpiX, dpiY);
}

// One sample brought to 8 bits: the high byte of wider samples, full-range scaling of narrower.
inline uint8_t To8(int v, int precision) {
  if (precision >= 8) return uint8_t(v >> (precision - 8));
  const int top = (1 << precision) - 1;
  return uint8_t((v * 255 + top / 2) / top);
}

// Full-range YCbCr at any precision to red, green, blue at the same precision.
inline void YccToRgb(int y, int cb, int cr, int precision, int rgb[3]) {
  const double c = double(1 << (precision - 1)), top = double((1 << precision) - 1);
  const double v[3] = {y + 1.402 * (cr - c), y - 0.344136 * (cb - c) - 0.714136 * (cr - c), y + 1.772 * (cb - c)};
  for (int i = 0; i < 3; ++i) rgb[i] = int(std::lround(std::clamp(v[i], 0.0, top)));
}

}  // namespace

int IEReadJpegOwn(TIEStream& stream, int64_t start, TIEBitmap& bmp, TIOParamsVals& params, TProgressRec& progress,
                  const TIEJpegReadOptions& opt, bool wantThumbnail) {
  const int64_t avail = stream.Size() - start;
  if (avail < 4 || avail > (int64_t(1) << 31)) {
    progress.Abort();
    return 0;
  }
  std::vector<uint8_t> data(static_cast<size_t>(avail));
  stream.SetPosition(start);
  if (!stream.ReadExact(data.data(), avail)) {
    progress.Abort();
    return 0;
  }
  // An abbreviated stream (TIFF strips) takes its tables from a stream of their own: they go in
  // right after the image's SOI.
  if (opt.Tables && opt.Tables != &stream && !opt.ParamsOnly) {
    const int64_t n = opt.Tables->Size() - opt.Tables->Position();
    std::vector<uint8_t> tables(size_t(std::clamp<int64_t>(n, 0, int64_t(1) << 20)));
    if (tables.size() >= 4 && opt.Tables->ReadExact(tables.data(), int64_t(tables.size())) && tables[0] == 0xFF &&
        tables[1] == 0xD8) {
      size_t end = tables.size();
      if (end >= 2 && tables[end - 2] == 0xFF && tables[end - 1] == 0xD9) end -= 2;
      data.insert(data.begin() + 2, tables.begin() + 2, tables.begin() + int64_t(end));
    }
  }
  const TJpegxFrameKind kind = JpegxFrameKind(data.data(), data.size());
  if (kind.Components != 1 && kind.Components != 3 && kind.Components != 4) {
    progress.Abort();
    return 0;
  }
  params.JpegWarningCount = 0;
  params.JpegWarningCode = 0;
  CollectMarkers(data, params);
  if (opt.Metadata) IEJpegReadMetadata(params, wantThumbnail);
  params.SetImageCount(1);
  params.BitsPerSample = kind.Precision;
  params.SamplesPerPixel = kind.Components;
  params.ColorMap.clear();
  params.JpegProgressive = kind.Sof == 0xC2;
  params.JpegScaleUsed = 1;
  params.Width = params.StoredWidth = kind.Width;
  params.Height = params.StoredHeight = kind.Height;

  // The picture must be possible before the frame is decoded for it.
  const TIEPixelFormat format = kind.Components == 1 && opt.Native ? (kind.Precision > 8 ? ie16g : ie8g) : ie24RGB;
  if (!opt.ParamsOnly && !TIEBitmap::MayAllocate(kind.Width, kind.Height, format)) {
    progress.Abort();
    return 0;
  }
  TJpegxImage img;
  const uint64_t perByte = kind.Sof == 0xC3 ? kLosslessSamplesPerByte : kSamplesPerByte;
  const uint64_t maxSamples =
      std::max(uint64_t(std::max<int64_t>(0, IEGlobalSettings().FreeAllocation)) / 6, uint64_t(avail) * perByte);
  const bool decoded = !opt.ParamsOnly && JpegxDecode(data.data(), data.size(), img, maxSamples, progress.Aborting);
  data = {};
  const bool ycc = kind.Components == 1 ? false : decoded ? img.IsYCbCr() || img.IsYcck() : true;
  params.JpegColorSpace = kind.Components == 1 ? 1 : kind.Components == 3 ? (ycc ? 2 : 0) : (ycc ? 4 : 3);
  if (opt.ParamsOnly) return 0;
  if (!decoded) {
    progress.Abort();
    return 0;
  }

  const int w = img.Width, h = img.Height, p = img.Precision, nc = int(img.Planes.size());
  const TIEGlobalSettings& gs = IEGlobalSettings();
  if (nc != kind.Components || !bmp.Allocate(w, h, format)) {
    progress.Abort();
    return 0;
  }
  std::unique_ptr<TIEIccTransform> icc;
  const bool wantIcc = opt.ApplyIcc && !params.InputICCProfile.Empty() && gs.ApplyIccProfiles && !opt.KeepYCbCr;
  if (wantIcc && nc >= 3) icc = TIEIccTransform::ToSRGB(params.InputICCProfile, nc == 4);
  const TIECMYKRowConverter toBGR = gs.CMYKToBGR ? gs.CMYKToBGR : IEDefaultCMYKToBGR;
  // Files with the APP14 marker store inverted ink, as ieCMYK does; others store ink amounts.
  const bool invert = opt.InvertCMYK || img.AdobeTransform < 0;
  std::vector<uint8_t> work(size_t(w) * 4);
  progress.per = 100.0 / h;
  progress.val = 0;
  const int limit = opt.RowLimit < 0 ? h : std::min(opt.RowLimit, h);
  int rows = 0;
  for (; rows < limit && !progress.Aborted(); ++rows) {
    uint8_t* line = bmp.Scanline(rows);
    const size_t base = size_t(rows) * size_t(w);
    if (format == ie16g) {
      uint16_t* d = reinterpret_cast<uint16_t*>(line);
      for (int x = 0; x < w; ++x) d[x] = uint16_t(p >= 16 ? img.Planes[0][base + size_t(x)] : img.Planes[0][base + size_t(x)] << (16 - p));
    } else if (format == ie8g) {
      for (int x = 0; x < w; ++x) line[x] = To8(img.Planes[0][base + size_t(x)], p);
    } else if (nc == 1) {
      for (int x = 0; x < w; ++x) line[3 * x] = line[3 * x + 1] = line[3 * x + 2] = To8(img.Planes[0][base + size_t(x)], p);
    } else if (nc == 3 && opt.KeepYCbCr) {
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) line[3 * x + c] = To8(img.Planes[size_t(c)][base + size_t(x)], p);
    } else if (nc == 3) {
      uint8_t* out = icc ? work.data() : line;
      for (int x = 0; x < w; ++x) {
        int rgb[3] = {img.Planes[0][base + size_t(x)], img.Planes[1][base + size_t(x)], img.Planes[2][base + size_t(x)]};
        if (ycc) YccToRgb(rgb[0], rgb[1], rgb[2], p, rgb);
        out[3 * x] = To8(rgb[2], p);
        out[3 * x + 1] = To8(rgb[1], p);
        out[3 * x + 2] = To8(rgb[0], p);
      }
      if (icc) icc->Apply(work.data(), line, w);
    } else {
      for (int x = 0; x < w; ++x) {
        int c[4] = {img.Planes[0][base + size_t(x)], img.Planes[1][base + size_t(x)], img.Planes[2][base + size_t(x)],
                    img.Planes[3][base + size_t(x)]};
        if (ycc) {
          // YCCK: the first three are the colour's complement in YCbCr.
          int rgb[3];
          YccToRgb(c[0], c[1], c[2], p, rgb);
          const int top = (1 << p) - 1;
          for (int i = 0; i < 3; ++i) c[i] = top - rgb[i];
        }
        for (int i = 0; i < 4; ++i) {
          const uint8_t v = To8(c[i], p);
          work[4 * size_t(x) + size_t(i)] = invert ? uint8_t(255 - v) : v;
        }
      }
      if (icc) icc->Apply(work.data(), line, w);
      else toBGR(work.data(), line, w);
    }
    progress.Step();
  }
  bmp.Scanline(0);
  if (rows < limit) progress.Abort();
  if (icc) {
    auto& list = params.JpegMarkers;
    list.erase(std::remove_if(list.begin(), list.end(), IEIsIccMarker), list.end());
    params.InputICCProfile.Clear();
  }
  bmp.ColorProfile = params.InputICCProfile;
  if (!progress.Aborted() && params.AdjustOrientation && params.Exif.Orientation > 1 && params.Exif.Orientation <= 8) {
    IEApplyOrientation(bmp, params.Exif.Orientation);
    params.SetOrientation(1);
    params.Width = bmp.Width();
    params.Height = bmp.Height();
  }
  return rows;
}
