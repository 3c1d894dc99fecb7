// The TIFF writer's strips: rows coded strip by strip, or one JPEG stream.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "imaging/codecs/jpeg/jpeg.h"
#include "imaging/codecs/tiff/ccitt.h"
#include "imaging/codecs/tiff/packbits.h"
#include "imaging/codecs/tiff/tiffifdwriter.h"
#include "imaging/codecs/tiff/tiffwrite.h"
#include "imaging/core/globals.h"

namespace {

// Auto strip sizing aims at about 512 KiB per strip, and coded bytes are written out once 1 MiB
// has gathered.
constexpr int64_t kAutoStripBytes = 524288;
constexpr size_t kFlushBytes = 1 << 20;

class Deflater {
 public:
  // Level 0 is fastest, 2 is best, and any other value uses zlib's default. Window bits 15 give a
  // zlib-wrapped stream.
  explicit Deflater(int zipLevel) {
    const int level = zipLevel == 0 ? Z_BEST_SPEED : zipLevel == 2 ? Z_BEST_COMPRESSION : Z_DEFAULT_COMPRESSION;
    ok_ = deflateInit2(&z_, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&z_);
  }
  bool Ok() const { return ok_; }
  // Compresses (flush Z_NO_FLUSH) or finishes (Z_FINISH) into out.
  bool Put(const uint8_t* data, int64_t size, int flush, std::vector<uint8_t>& out) {
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = uInt(size);
    uint8_t buf[65536];
    int r;
    // Loops while the buffer came back full (more output may be pending), or, when finishing,
    // until deflate reports the stream's end.
    do {
      z_.next_out = buf;
      z_.avail_out = sizeof buf;
      r = deflate(&z_, flush);
      if (r == Z_STREAM_ERROR) return false;
      out.insert(out.end(), buf, buf + (sizeof buf - z_.avail_out));
    } while (z_.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
    return true;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

}  // namespace

bool TTIFFWriterContext::WriteStrips(TIETIFFIFDWriter& ifd) {
  if (Layout == TLayout::Jpeg) return WriteJpeg(ifd);
  const int h = work_->Height();
  const int64_t rowBytes = RowBytes();
  int rowsPerStrip = h;
  // Deflate pages are always one strip of all rows.
  if (Compression != 32946) {
    int64_t n = params_.TiffStripCount;
    if (n <= 0) n = std::max<int64_t>(int64_t(h) * rowBytes / kAutoStripBytes, 1);
    // With no count asked, 3000 rows of 6000 bytes give 18000000 / 524288 = 34 strips of 3000 / 34
    // = 88 rows. The count is capped at h, so a strip has at least one row.
    rowsPerStrip = int(h / std::min<int64_t>(n, h));
  }
  // Enough strips for every row, whatever count was asked for.
  const int strips = (h + rowsPerStrip - 1) / rowsPerStrip;
  ifd.AddLong(278, uint32_t(rowsPerStrip));

  const TIETiffLzwEncodeProc lzw = params_.TiffLzwEncode ? params_.TiffLzwEncode : IEGlobalSettings().TiffLzwEncode;
  std::vector<uint8_t> row(size_t(rowBytes) + 8), raw, out;
  TIEFaxEncodeState fax;
  fax.FillOrder = params_.TiffFillOrder == 2 ? 2 : 1;
  std::unique_ptr<Deflater> zip;
  std::vector<uint32_t> offsets, counts;
  progress_.per = 100.0 / h;
  progress_.val = 0;
  // Writing through ifd advances ifd.Offset, which is what the strip byte counts are measured by.
  auto flush = [&](std::vector<uint8_t>& bytes) {
    ifd.WriteBlock(bytes.data(), int64_t(bytes.size()));
    bytes.clear();
  };
  for (int s = 0; s < strips; ++s) {
    // Every byte of the strip must be written through ifd between here and the count below.
    const uint32_t start = ifd.Offset();
    const int y0 = s * rowsPerStrip, y1 = std::min(h, y0 + rowsPerStrip);
    if (Compression == 5) raw.reserve(size_t(int64_t(y1 - y0) * rowBytes));
    if (Compression == 32946) {
      // Each strip gets its own Deflate stream.
      zip = std::make_unique<Deflater>(params_.TiffZipLevel);
      if (!zip->Ok()) throw EIEException("TIFF writer: cannot start a Deflate stream");
    }
    // The fax encoders gather their output in fax.Out; every other coder uses out.
    std::vector<uint8_t>& sink = Compression == 2 || Compression == 3 || Compression == 4 ? fax.Out : out;
    for (int y = y0; y < y1; ++y) {
      if (aborting_) return false;
      // LZW codes whole strips: their rows are made in place.
      if (Compression == 5) {
        raw.resize(raw.size() + size_t(rowBytes));
        MakeRow(y, raw.data() + raw.size() - size_t(rowBytes));
      } else {
        MakeRow(y, row.data());
      }
      const uint8_t* r = row.data();
      switch (Compression) {
        case 5: break;
        case 32773: PackBitsEncodeRow(r, rowBytes, out); break;
        case 2: FaxEncodeMhRow(r, work_->Width(), fax); break;
        case 3:
          if (Fax2D) FaxEncodeG32DRow(r, work_->Width(), fax);
          else FaxEncodeG3Row(r, work_->Width(), fax);
          break;
        case 4: FaxEncodeG4Row(r, work_->Width(), fax); break;
        case 32946:
          if (!zip->Put(r, rowBytes, Z_NO_FLUSH, out)) throw EIEException("TIFF writer: Deflate failed");
          break;
        default: out.insert(out.end(), r, r + rowBytes); break;
      }
      // Output is flushed in chunks to keep memory bounded. LZW rows gather in raw, not in the
      // sink, and are coded only at the strip's end.
      if (sink.size() >= kFlushBytes) flush(sink);
      progress_.Step();
    }
    // Close the strip's coder.
    switch (Compression) {
      case 5:
        // The whole strip is coded at once from raw.
        lzw(raw.data(), int64_t(raw.size()), out);
        raw.clear();
        break;
      case 3:
        // A call with no row closes the fax strip.
        if (Fax2D) FaxEncodeG32DRow(nullptr, work_->Width(), fax);
        else FaxEncodeG3Row(nullptr, work_->Width(), fax);
        break;
      case 4: FaxEncodeG4Row(nullptr, work_->Width(), fax); break;
      case 32946:
        if (!zip->Put(nullptr, 0, Z_FINISH, out)) throw EIEException("TIFF writer: Deflate failed");
        break;
      default: break;
    }
    flush(sink);
    // The fax state is reset so the next strip starts on its own.
    fax.Reset();
    if (aborting_) return false;
    offsets.push_back(start);
    counts.push_back(ifd.Offset() - start);
  }
  ifd.AddLongs(273, offsets);
  ifd.AddLongs(279, counts);
  return !aborting_;
}

bool TTIFFWriterContext::WriteJpeg(TIETIFFIFDWriter& ifd) {
  TIOParamsVals jp;
  jp.Assign(params_);
  jp.JpegQuality = params_.TiffJpegQuality;
  jp.JpegColorSpace = uint8_t(JpegColorSpace);
  jp.JpegChromaSubsampling = 1;  // 2 x 2, the sampling readers assume without a YCbCrSubSampling tag
  jp.JpegProgressive = false;
  jp.JpegMarkers.clear();        // the page's metadata lives in its tags
  jp.InputICCProfile.Clear();
  TIEMemoryStream ms;
  // The copy's Aborting is pointed at aborting_, so the JPEG coders see a stop requested for this
  // writer.
  TProgressRec p = progress_;
  p.Aborting = &aborting_;
  if (JpegColorSpace == 3) IEWriteTiffCmykJpeg(ms, *work_, params_.TiffJpegQuality, p);
  else IEWriteJpegStream(ms, *work_, jp, p);
  if (aborting_) return false;
  const std::vector<uint8_t>& bytes = ms.Bytes();
  const uint32_t h = uint32_t(work_->Height());
  // New-style JPEG stores the complete stream as one strip.
  if (Compression == 7) {
    ifd.AddLong(278, h);
    const uint32_t at = ifd.WriteBlock(bytes.data(), int64_t(bytes.size()));
    ifd.AddLong(273, at);
    ifd.AddLong(279, uint32_t(bytes.size()));
    return !aborting_;
  }
  // Old style: the whole stream, and a strip from its first start-of-scan marker on.
  size_t sos = 0;
  while (sos + 1 < bytes.size() && !(bytes[sos] == 0xFF && bytes[sos + 1] == 0xDA)) ++sos;
  // Old-style JPEG needs the start-of-scan marker (FF DA); without one the stream cannot be split
  // and the writer throws.
  if (sos + 1 >= bytes.size()) throw EIEException("TIFF writer: the JPEG stream has no scan");
  const uint32_t at = ifd.WriteBlock(bytes.data(), int64_t(bytes.size()));
  // Tags 513 and 514 cover the whole stream, while the single strip starts at the scan. Tag 530
  // states the 2 x 2 sampling that WriteJpeg set for the encoder.
  ifd.AddLong(513, at);
  ifd.AddLong(514, uint32_t(bytes.size()));
  ifd.AddLong(278, h);
  ifd.AddLong(273, at + uint32_t(sos));
  ifd.AddLong(279, uint32_t(bytes.size() - sos));
  ifd.AddShort(512, 1);
  ifd.AddShorts(530, {2, 2});
  return !aborting_;
}
