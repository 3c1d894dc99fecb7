// JPEG streams of ink values for separated (CMYK) JPEG pages.
//
// The JPEG writer stores CMYK the way JPEG files usually do, inverted and marked so; TIFF
// readers take the samples of a separated page as inks whatever the markers say.
#include <memory>

#include "imaging/codecs/jpeg/jpeg.h"
#include "imaging/codecs/jpeg/jpeg_managers.h"
#include "imaging/codecs/tiff/tiffwrite.h"
#include "imaging/core/cms.h"
#include "imaging/core/globals.h"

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

}  // namespace

void IEWriteTiffCmykJpeg(TIEStream& stream, TIEBitmap& image, int quality, TProgressRec& progress) {
  const int w = image.Width(), h = image.Height();
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* src = &image;
  if (image.PixelFormat() != ie24RGB && image.PixelFormat() != ieCMYK) {
    copy = std::make_unique<TIEBitmap>();
    copy->AssignImage(image);
    copy->ConvertPixelFormat(ie24RGB);
    if (copy->PixelFormat() != ie24RGB) throw EIEException("TIFF writer: no memory for a copy of the image");
    src = copy.get();
  }
  Compressor c;
  IEJpegInitErrorMgr(c.err, progress.Aborting);
  c.cinfo.err = &c.err.pub;
  jpeg_create_compress(&c.cinfo);
  c.created = true;
  IEJpegAttachDest(&c.cinfo, c.dest, stream, progress.Aborting);
  c.cinfo.image_width = JDIMENSION(w);
  c.cinfo.image_height = JDIMENSION(h);
  c.cinfo.input_components = 4;
  c.cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c.cinfo);
  jpeg_set_colorspace(&c.cinfo, JCS_CMYK);
  c.cinfo.write_Adobe_marker = FALSE;
  c.cinfo.write_JFIF_header = FALSE;
  jpeg_set_quality(&c.cinfo, quality, TRUE);
  jpeg_start_compress(&c.cinfo, TRUE);
  const TIEBGRToCMYKRowConverter toCMYK = IEGlobalSettings().BGRToCMYK ? IEGlobalSettings().BGRToCMYK : IEDefaultBGRToCMYK;
  std::vector<uint8_t> row(size_t(w) * 4);
  progress.per = 100.0 / h;
  progress.val = 0;
  for (int y = 0; y < h && !progress.Aborted(); ++y) {
    const uint8_t* in = src->Scanline(y);
    if (src->PixelFormat() == ieCMYK) std::copy(in, in + row.size(), row.begin());
    else toCMYK(in, row.data(), w);
    for (auto& v : row) v = uint8_t(~v);  // stored as 255 - ink
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c.cinfo, &r, 1);
    progress.Step();
  }
  if (!progress.Aborted()) jpeg_finish_compress(&c.cinfo);
}
