#include <algorithm>
#include <climits>
#include <cstring>

#include "imaging/codecs/jpeg/exif.h"
#include "imaging/codecs/jpeg/jpeg.h"
#include "imaging/codecs/jpeg/jpeg_managers.h"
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

// Images up to the free allocation (as 32-bit pixels) are decoded whatever the file size. Beyond
// it a file must bring at least one byte per 1024 pixels: complete Huffman-coded files always do (a block costs a bit
// or more), while a few hundred bytes claiming gigapixels would otherwise be padded out to a
// huge decode by the truncated-file rule.
constexpr uint64_t kPixelsPerByte = 1024;

struct Decompressor {
  jpeg_decompress_struct cinfo{};
  TIEJpegErrorMgr err;
  TIEJpegSourceMgr src;
  TIEJpegProgressMgr prog;
  bool created = false;
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

int32_t TruncDpi(double v) {
  if (!(v > 0)) return 0;
  if (v >= double(INT32_MAX)) return INT32_MAX;
  return int32_t(v);
}

std::shared_ptr<TIEBitmap> DecodeThumbnail(const std::vector<uint8_t>& payload, const TIEExifLayout& lay) {
  auto thumb = std::make_shared<TIEBitmap>();
  const uint8_t* p = payload.data() + lay.ThumbAt;
  if (lay.ThumbKind == TIEExifLayout::Jpeg) {
    TIEMemoryStream ms(p, int64_t(lay.ThumbSize));
    TIOParamsVals tp;
    std::atomic<bool> aborting{false};
    TProgressRec pr;
    pr.Aborting = &aborting;
    TIEJpegReadOptions o;
    o.ReadIccFirst = false;
    o.Metadata = false;
    IEReadJpegStream(ms, *thumb, tp, pr, o);
    if (aborting || thumb->IsEmpty()) return nullptr;
    return thumb;
  }
  const int w = lay.ThumbWidth, h = lay.ThumbHeight;
  if (!thumb->Allocate(w, h, ie24RGB)) return nullptr;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = p + size_t(y) * size_t(w) * 3;
    uint8_t* d = thumb->Scanline(y);
    for (int x = 0; x < w; ++x, s += 3, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }
  thumb->Scanline(0);
  return thumb;
}

enum class RowMode {
  Direct,  // the library writes the bitmap row itself
  Icc,     // blue-green-red work row, transformed into the bitmap row
  Cmyk,    // CMYK work row (inverted when asked), converted into a blue-green-red bitmap row
};

int ReadImpl(TIEStream& stream, TIEBitmap& bmp, TIOParamsVals& params, TProgressRec& progress,
             const TIEJpegReadOptions& opt, bool wantThumbnail) {
  std::atomic<bool>* aborting = progress.Aborting;
  const TIEGlobalSettings& gs = IEGlobalSettings();

  if (params.ReadThumbnail) {
    const int64_t origin = stream.Position();
    params.ExifThumbnail.reset();
    params.ReadThumbnail = false;
    const int w = params.Width, h = params.Height;
    TIEJpegReadOptions o = opt;
    o.ParamsOnly = true;
    o.ReadIccFirst = false;
    o.Metadata = true;
    ReadImpl(stream, bmp, params, progress, o, true);
    stream.SetPosition(origin);
    params.ReadThumbnail = true;
    if (progress.Aborted()) return 0;
    if (params.ExifThumbnail) {
      bmp.Assign(*params.ExifThumbnail);
      if (params.AdjustOrientation && params.Exif.Orientation > 1 && params.Exif.Orientation <= 8) {
        IEApplyOrientation(bmp, params.Exif.Orientation);
        params.SetOrientation(1);
      }
      params.Width = bmp.Width();
      params.Height = bmp.Height();
      return bmp.Height();
    }
    params.Width = params.StoredWidth = w;
    params.Height = params.StoredHeight = h;
  }

  params.JpegWarningCount = 0;
  params.JpegWarningCode = 0;
  int64_t start = IEFindJpegStart(stream, true);
  if (start < 0) {
    // A stream that opens with SOI followed by junk is still a JPEG stream: the library skips
    // junk before markers with a warning.
    TIEStreamPositionGuard g(stream);
    uint8_t soi[2];
    if (stream.ReadExact(soi, 2) && soi[0] == 0xFF && soi[1] == 0xD8) start = g.Saved();
  }
  if (start < 0) {
    progress.Abort();
    return 0;
  }
  stream.SetPosition(start);
  if (opt.ReadIccFirst) IEReadJpegICC(stream, params);
  if (JpegxFrameKind(stream).NeedsOwnDecoder())
    return IEReadJpegOwn(stream, start, bmp, params, progress, opt, wantThumbnail);

  Decompressor d;
  j_decompress_ptr cinfo = &d.cinfo;
  int rows = 0;
  bool allocated = false;
  bool applied = false;
  try {
    IEJpegInitErrorMgr(d.err, aborting);
    d.cinfo.err = &d.err.pub;
    jpeg_create_decompress(cinfo);
    d.created = true;
    IEJpegAttachProgress(cinfo, d.prog, aborting);
    if (opt.Tables && opt.Tables != &stream && !opt.ParamsOnly) {
      IEJpegAttachSource(cinfo, d.src, *opt.Tables, aborting);
      jpeg_read_header(cinfo, FALSE);
    }
    IEJpegAttachSource(cinfo, d.src, stream, aborting);

    jpeg_save_markers(cinfo, JPEG_COM, 0xFFFF);
    for (int i = 0; i < 16; ++i) jpeg_save_markers(cinfo, JPEG_APP0 + i, 0xFFFF);
    jpeg_read_header(cinfo, TRUE);

    if (cinfo->density_unit == 2)
      params.SetDpi(TruncDpi(cinfo->X_density * 2.54), TruncDpi(cinfo->Y_density * 2.54));
    else
      params.SetDpi(cinfo->X_density, cinfo->Y_density);

    params.JpegMarkers.clear();
    bool firstApp0 = true;
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
      if (m->marker == JPEG_APP0 && firstApp0) {
        firstApp0 = false;
        continue;
      }
      TIEJpegMarker k;
      k.Type = m->marker;
      k.Data.assign(m->data, m->data + m->data_length);
      params.JpegMarkers.push_back(std::move(k));
    }

    if (opt.Metadata) IEJpegReadMetadata(params, wantThumbnail);
    const bool wantIcc = opt.ApplyIcc && !params.InputICCProfile.Empty() && params.WantsSRGB();

    params.SetImageCount(1);
    params.BitsPerSample = 8;
    const J_COLOR_SPACE fileSpace = cinfo->jpeg_color_space;
    switch (fileSpace) {
      case JCS_GRAYSCALE: params.JpegColorSpace = 1; params.SamplesPerPixel = 1; break;
      case JCS_RGB: params.JpegColorSpace = 0; params.SamplesPerPixel = 3; break;
      case JCS_YCbCr: params.JpegColorSpace = 2; params.SamplesPerPixel = 3; break;
      case JCS_CMYK: params.JpegColorSpace = 3; params.SamplesPerPixel = 4; break;
      case JCS_YCCK: params.JpegColorSpace = 4; params.SamplesPerPixel = 4; break;
      default:
        // Two components or more than four: no colour model to show them in.
        progress.Abort();
        return 0;
    }
    switch (params.JpegDctMethod) {
      case 1: cinfo->dct_method = JDCT_IFAST; break;
      case 2: cinfo->dct_method = JDCT_FLOAT; break;
      default: cinfo->dct_method = JDCT_ISLOW; break;
    }
    params.ColorMap.clear();
    params.JpegProgressive = jpeg_has_multiple_scans(cinfo);
    const int imgW = int(cinfo->image_width), imgH = int(cinfo->image_height);
    params.StoredWidth = imgW;
    params.StoredHeight = imgH;

    // The largest reduction that still leaves at least w x h.
    auto fitting = [imgW, imgH](int32_t w, int32_t h) {
      if (w > 0 && h > 0)
        for (int n = 3; n > 0; --n)
          if (imgW >> n >= w && imgH >> n >= h) return 1 << n;
      return 1;
    };
    int denom = 1;
    bool shrunk = false;
    switch (params.JpegScale) {
      case 2: denom = 2; break;
      case 3: denom = 4; break;
      case 4: denom = 8; break;
      case 0: denom = fitting(params.Width, params.Height); break;
      default:
        // An orientation turned a quarter afterwards asks for the target's sides swapped.
        if (params.AdjustOrientation && params.Exif.Orientation >= 5 && params.Exif.Orientation <= 8)
          denom = fitting(params.ShrinkToHeight, params.ShrinkToWidth);
        else
          denom = fitting(params.ShrinkToWidth, params.ShrinkToHeight);
        shrunk = denom > 1;
        break;
    }
    cinfo->scale_num = 1;
    cinfo->scale_denom = unsigned(denom);
    params.JpegScaleUsed = denom;

    if (opt.ParamsOnly) {
      params.Width = imgW;
      params.Height = imgH;
    } else {
      int64_t avail = stream.Size() - start;
      if (avail < 0) avail = 0;
      const uint64_t freePixels = uint64_t(std::max<int64_t>(0, gs.FreeAllocation)) / 4;  // 32-bit pixels
      const uint64_t pixelBound = std::max(freePixels, uint64_t(avail) * kPixelsPerByte);
      if (uint64_t(imgW) * uint64_t(imgH) > pixelBound) {
        progress.Abort();
        return 0;
      }
      // Multi-scan files keep every coefficient of the image: that is the library's one large
      // block, bounded like the pixels (four components at most).
      cinfo->mem->max_memory_to_use =
          long(std::min<uint64_t>(uint64_t(LONG_MAX) / 2, pixelBound * 4 * sizeof(JCOEF) + (uint64_t(16) << 20)));

      // Output colour space, bitmap format and how rows reach the bitmap.
      TIEPixelFormat format = ie24RGB;
      RowMode mode = RowMode::Direct;
      bool invert = false;
      std::unique_ptr<TIEIccTransform> icc;
      switch (fileSpace) {
        case JCS_GRAYSCALE:
          format = opt.Native ? ie8g : ie24RGB;
          cinfo->out_color_space = opt.Native ? JCS_GRAYSCALE : JCS_EXT_BGR;
          break;
        case JCS_RGB:
        case JCS_YCbCr:
          if (opt.KeepYCbCr) {
            cinfo->out_color_space = fileSpace;  // components as stored
            break;
          }
          cinfo->out_color_space = JCS_EXT_BGR;
          if (wantIcc && (icc = TIEIccTransform::ToSRGB(params.InputICCProfile, false))) mode = RowMode::Icc;
          break;
        default:  // CMYK, YCCK
          cinfo->out_color_space = JCS_CMYK;
          // Files with the APP14 transform marker store inverted ink, as ieCMYK does; others
          // store ink amounts.
          invert = opt.InvertCMYK || !cinfo->saw_Adobe_marker;
          if (opt.Native && fileSpace == JCS_CMYK) {
            format = ieCMYK;
          } else {
            mode = RowMode::Cmyk;
            if (wantIcc) icc = TIEIccTransform::ToSRGB(params.InputICCProfile, true);
          }
          break;
      }

      jpeg_start_decompress(cinfo);
      if (progress.Aborted()) return 0;
      const int outW = int(cinfo->output_width), outH = int(cinfo->output_height);
      params.Width = outW;
      params.Height = outH;
      if (shrunk) {
        params.ShrunkFromWidth = imgW;
        params.ShrunkFromHeight = imgH;
      }
      if (!bmp.Allocate(outW, outH, format)) {
        progress.Abort();
        return 0;
      }
      allocated = true;
      std::vector<uint8_t> work;
      if (mode != RowMode::Direct) work.resize(size_t(outW) * 4);
      const TIECMYKRowConverter toBGR = gs.CMYKToBGR ? gs.CMYKToBGR : IEDefaultCMYKToBGR;
      const int limit = opt.RowLimit < 0 ? outH : std::min(opt.RowLimit, outH);
      progress.per = 100.0 / outH;
      progress.val = 0;
      while (rows < limit && !progress.Aborted()) {
        uint8_t* line = bmp.Scanline(rows);
        JSAMPROW target = mode == RowMode::Direct ? line : work.data();
        if (jpeg_read_scanlines(cinfo, &target, 1) != 1) break;
        switch (mode) {
          case RowMode::Direct:
            if (invert)
              for (int i = 0; i < outW * 4; ++i) line[i] = uint8_t(255 - line[i]);
            break;
          case RowMode::Icc:
            icc->Apply(work.data(), line, outW);
            break;
          case RowMode::Cmyk:
            if (invert)
              for (int i = 0; i < outW * 4; ++i) work[size_t(i)] = uint8_t(255 - work[size_t(i)]);
            if (icc) icc->Apply(work.data(), line, outW);
            else toBGR(work.data(), line, outW);
            break;
        }
        ++rows;
        progress.Step();
      }
      if (rows < limit) progress.Abort();
      applied = icc != nullptr;
    }

    if (applied) {
      // The pixels are now in the output space: the profile no longer describes them.
      auto& list = params.JpegMarkers;
      list.erase(std::remove_if(list.begin(), list.end(), IEIsIccMarker), list.end());
      params.InputICCProfile.Clear();
      if (gs.ExifR03Handling == 2) params.Exif.InteropIndex.clear();
    }
    // Reset too when there is none: the buffer may still carry the previous file's profile.
    if (!opt.ParamsOnly) bmp.ColorProfile = params.InputICCProfile;
  } catch (...) {
    progress.Abort();
  }
  if (allocated && rows > 0) bmp.Scanline(0);  // hands the last row back in file storage

  if (d.created && !opt.ParamsOnly && !progress.Aborted()) {
    try {
      // A row-limited read leaves rows behind on purpose: that is no failure.
      if (cinfo->output_scanline < cinfo->output_height) jpeg_abort_decompress(cinfo);
      else jpeg_finish_decompress(cinfo);
    } catch (...) {
      progress.Abort();
    }
  }
  if (d.err.warnings > 0) {
    params.JpegWarningCount = d.err.warnings;
    params.JpegWarningCode = d.err.lastWarning;
  }

  if (!opt.ParamsOnly && !progress.Aborted() && params.AdjustOrientation && params.Exif.Orientation > 1 &&
      params.Exif.Orientation <= 8) {
    if (params.Exif.Orientation >= 5) std::swap(params.ShrunkFromWidth, params.ShrunkFromHeight);
    IEApplyOrientation(bmp, params.Exif.Orientation);
    params.SetOrientation(1);
    params.Width = bmp.Width();
    params.Height = bmp.Height();
  }
  return rows;
}

}  // namespace

// The R03 rule for the colour profile is applied here too.
void IEJpegReadMetadata(TIOParamsVals& params, bool wantThumbnail) {
  const auto& list = params.JpegMarkers;
  for (const TIEJpegMarker& m : list)
    if (IEIsIptcMarker(m)) {
      params.IptcRecords.assign(1, m.Data);
      break;
    }
  bool orientationSet = false;
  for (const TIEJpegMarker& m : list) {
    if (!IEIsExifMarker(m)) continue;
    TIEExifLayout lay;
    if (!IEParseExif(m.Data.data(), m.Data.size(), params.Exif, &lay)) break;
    if (params.DpiX == 1 && params.DpiY == 1) {
      // The JFIF density only gave the aspect ratio: the camera's resolution is better.
      double f = params.Exif.ResolutionUnit == 3 ? 2.54 : 1.0;
      params.SetDpi(TruncDpi(params.Exif.XResolution * f), TruncDpi(params.Exif.YResolution * f));
    }
    if (params.Exif.Orientation >= 1 && params.Exif.Orientation <= 8) {
      params.SetOrientation(params.Exif.Orientation);
      orientationSet = true;
    }
    if (wantThumbnail && lay.ThumbKind != TIEExifLayout::None) params.ExifThumbnail = DecodeThumbnail(m.Data, lay);
    break;
  }
  // A stale orientation from the previous file must not rotate this one.
  if (!orientationSet) params.Orientation = 1;
  for (const TIEJpegMarker& m : list)
    if (IEIsXmpMarker(m)) {
      params.XmpText.assign(m.Data.begin() + int64_t(kXmpIdLen), m.Data.end());
      break;
    }
  const uint8_t r03 = IEGlobalSettings().ExifR03Handling;
  if (params.Exif.InteropIndex == "R03" && params.InputICCProfile.Empty() && (r03 == 1 || r03 == 2))
    params.InputICCProfile.Raw = IER03Profile();
}

int IEReadJpegStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                     const TIEJpegReadOptions& options) {
  int rows = 0;
  IERunAbortable(progress, [&] { rows = ReadImpl(stream, bitmap, params, progress, options, false); });
  return rows;
}
