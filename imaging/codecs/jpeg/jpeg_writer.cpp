/*
 * Turns a bitmap and its parameters into a JPEG stream through libjpeg. IESaveJpeg first merges
 * the IPTC, EXIF and XMP held in the params into the marker list, then hands off to
 * IEWriteJpegStream. IEWriteJpegStream makes sure an abort flag exists while WriteImpl runs.
 * WriteImpl brings the pixels to 24-bit blue-green-red, configures the compressor, writes the kept
 * markers and then feeds rows one at a time. A Compressor owns the libjpeg object, so any early
 * return or exception still destroys it.
 */
#include <algorithm>
#include <memory>

#include "imaging/codecs/jpeg/exif.h"
#include "imaging/codecs/jpeg/jpeg.h"
#include "imaging/codecs/jpeg/jpeg_managers.h"
#include "imaging/codecs/jpeg/jpeg_markers.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/globals.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/stream.h"

namespace {

struct Compressor {
  jpeg_compress_struct cinfo{};
  TIEJpegErrorMgr err;
  TIEJpegDestMgr dest;
  bool created = false;
  ~Compressor() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

// libjpeg stores density as 16 bits: a missing or negative dpi becomes 300, and 72000 is capped at
// 65535.
UINT16 Density(int32_t dpi) {
  if (dpi <= 0) return 300;
  return UINT16(std::min<int32_t>(dpi, 65535));
}

void WriteImpl(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* src = &bitmap;
  // Only a converted copy is changed; the caller's bitmap keeps its own format.
  if (bitmap.PixelFormat() != ie24RGB) {
    copy = std::make_unique<TIEBitmap>();
    copy->AssignImage(bitmap);
    copy->ConvertPixelFormat(ie24RGB);
    src = copy.get();
  }
  const int width = src->Width(), height = src->Height();
  // This check comes after the conversion, so a conversion that did not reach ie24RGB ends the
  // write here.
  if (width <= 0 || height <= 0 || src->PixelFormat() != ie24RGB) {
    progress.Abort();
    return;
  }

  Compressor c;
  j_compress_ptr cinfo = &c.cinfo;
  IEJpegInitErrorMgr(c.err, progress.Aborting);
  c.cinfo.err = &c.err.pub;
  jpeg_create_compress(cinfo);
  c.created = true;
  IEJpegAttachDest(cinfo, c.dest, stream, progress.Aborting);
  if (progress.Aborted()) return;

  cinfo->image_width = JDIMENSION(width);
  cinfo->image_height = JDIMENSION(height);
  J_COLOR_SPACE jpegSpace;
  bool cmykInput = false;
  switch (params.JpegColorSpace) {
    case 1: jpegSpace = JCS_GRAYSCALE; break;
    case 2: jpegSpace = JCS_YCbCr; break;
    case 3: jpegSpace = JCS_CMYK; cmykInput = true; break;
    case 4: jpegSpace = JCS_YCCK; cmykInput = true; break;
    default: jpegSpace = JCS_RGB; break;
  }
  // Blue-green-red rows go in as they are; the library reorders them for every colour space.
  cinfo->in_color_space = cmykInput ? JCS_CMYK : JCS_EXT_BGR;
  // jpeg_set_defaults reads in_color_space, so both input fields must be set before it is called.
  cinfo->input_components = cmykInput ? 4 : 3;
  jpeg_set_defaults(cinfo);
  jpeg_set_colorspace(cinfo, jpegSpace);
  cinfo->density_unit = 1;
  cinfo->X_density = Density(params.DpiX);
  cinfo->Y_density = Density(params.DpiY);
  switch (params.JpegDctMethod) {
    case 1: cinfo->dct_method = JDCT_IFAST; break;
    case 2: cinfo->dct_method = JDCT_FLOAT; break;
    default: cinfo->dct_method = JDCT_ISLOW; break;
  }
  cinfo->optimize_coding = params.JpegOptimalHuffman ? TRUE : FALSE;
  cinfo->smoothing_factor = std::clamp(params.JpegSmoothing, 0, 100);
  // With force_baseline TRUE, libjpeg limits every quantization entry to 8 bits, so the quality
  // setting alone decides the tables.
  jpeg_set_quality(cinfo, params.JpegQuality, TRUE);
  if (jpegSpace == JCS_YCbCr) {
    // Luma sampling: 0 gives 2x1, 2 gives 1x1, and any other value gives 2x2. The chroma
    // components stay at 1x1.
    int h = 2, v = 2;
    switch (params.JpegChromaSubsampling) {
      case 0: v = 1; break;
      case 2: h = v = 1; break;
      default: break;
    }
    cinfo->comp_info[0].h_samp_factor = h;
    cinfo->comp_info[0].v_samp_factor = v;
    for (int i = 1; i < 3; ++i) cinfo->comp_info[i].h_samp_factor = cinfo->comp_info[i].v_samp_factor = 1;
  }
  // This must follow jpeg_set_colorspace, which sets the JFIF flag from the colour space.
  if (cmykInput) cinfo->write_JFIF_header = TRUE;  // carries the resolution
  // The progression script depends on the component count, so it is built after the colour space
  // is fixed.
  if (params.JpegProgressive) jpeg_simple_progression(cinfo);
  jpeg_start_compress(cinfo, TRUE);

  IEWriteJpegICC(params);
  // libjpeg accepts markers only between jpeg_start_compress and the first scanline, which is why
  // they are written here.
  for (const TIEJpegMarker* m : IEJpegWriteOrder(params.JpegMarkers)) {
    // APP14 is the library's own; anything but COM and APPn would break the stream.
    if (m->Type == kMarkerAPP14 || !(m->Type == kMarkerCOM || (m->Type >= kMarkerAPP0 && m->Type <= kMarkerAPP15))) continue;
    jpeg_write_marker(cinfo, m->Type, m->Data.data(), unsigned(m->Data.size()));
  }

  std::vector<uint8_t> work;
  // CMYK rows take four bytes per pixel, converted from the three-byte source row.
  if (cmykInput) work.resize(size_t(width) * 4);
  const TIEBGRToCMYKRowConverter toCMYK =
      IEGlobalSettings().BGRToCMYK ? IEGlobalSettings().BGRToCMYK : IEDefaultBGRToCMYK;
  progress.per = 100.0 / height;
  progress.val = 0;
  for (int y = 0; y < height && !progress.Aborted(); ++y) {
    uint8_t* line = src->Scanline(y);
    JSAMPROW row = line;
    if (cmykInput) {
      toCMYK(line, work.data(), width);
      row = work.data();
    }
    jpeg_write_scanlines(cinfo, &row, 1);
    progress.Step();
  }
  // An aborted write skips finishing. The Compressor destructor still releases the libjpeg object.
  if (!progress.Aborted()) jpeg_finish_compress(cinfo);
}

}  // namespace

// Gives the managers a local abort flag when the caller passed none. Restore puts the caller's
// pointer back on every exit, so progress never keeps the address of the dead local.
void IEWriteJpegStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  std::atomic<bool> local{false};
  std::atomic<bool>* given = progress.Aborting;
  if (!given) progress.Aborting = &local;
  struct Restore {
    TProgressRec& p;
    std::atomic<bool>* a;
    ~Restore() { p.Aborting = a; }
  } restore{progress, given};
  // Only the too-few-scanlines error is absorbed; any other exception reaches the caller.
  try {
    WriteImpl(stream, bitmap, params, progress);
  } catch (const TIEJpegTooFewScanlines&) {
    // Aborting is already set: the write stopped early and says so there.
  }
}

void IESaveJpeg(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  auto& list = params.JpegMarkers;
  // The first IPTC marker is replaced in place; if there is none, the new one is appended.
  if (!params.IptcRecords.empty()) {
    TIEJpegMarker m{kMarkerAPP13, params.IptcRecords.front()};
    auto it = std::find_if(list.begin(), list.end(), IEIsIptcMarker);
    if (it != list.end()) *it = std::move(m);
    else list.push_back(std::move(m));
  }
  // Without a valid EXIF payload, the EXIF marker already in the list is kept unchanged.
  if (params.Exif.HasData && IEIsExifPayload(params.Exif.Raw.data(), params.Exif.Raw.size())) {
    IERemoveFirstMarker(list, IEIsExifMarker);
    list.push_back({kMarkerAPP1, IEUpdateExif(params.Exif.Raw, params.ExifOrientation, params.Exif.InteropIndex)});
  }
  // Any existing XMP marker is always dropped, so XMP text that is too long leaves the file with
  // no XMP at all.
  IERemoveFirstMarker(list, IEIsXmpMarker);
  // One APP1 holds at most 65 533 bytes; longer packets would need the extended form.
  if (!params.XmpText.empty() && kXmpIdLen + params.XmpText.size() <= 65533) {
    TIEJpegMarker m;
    m.Type = kMarkerAPP1;
    m.Data.assign(kXmpId, kXmpId + kXmpIdLen);
    m.Data.insert(m.Data.end(), params.XmpText.begin(), params.XmpText.end());
    list.push_back(std::move(m));
  }
  IEWriteJpegStream(stream, bitmap, params, progress);
}
