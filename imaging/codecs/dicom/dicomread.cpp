// DICOM reader: picks the frame's data by transfer syntax and hands it to its decoder.
#include <algorithm>
#include <cstring>

#include "imaging/codecs/dicom/dicom.h"
#include "imaging/codecs/dicom/dicomimage.h"
#include "imaging/codecs/jpeg/jpeg.h"
#include "imaging/codecs/jpeg/jpegx.h"
#include "imaging/core/globals.h"
#include "imaging/core/registry.h"

namespace {

using dicom::DataSet;
using dicom::Image;


// Every JPEG process (4.50 to 4.66, the retired ones among them) and lossless SV1 (4.70).
bool IsJpeg(const std::string& ts) {
  static const std::string kPrefix = "1.2.840.10008.1.2.4.";
  if (ts.rfind(kPrefix, 0) != 0) return false;
  const std::string n = ts.substr(kPrefix.size());
  return n == "70" || (n.size() == 2 && n >= "50" && n <= "66");
}
bool IsJpegLs(const std::string& ts) { return ts == "1.2.840.10008.1.2.4.80" || ts == "1.2.840.10008.1.2.4.81"; }
// JPEG 2000, its multi-component variants and High-Throughput JPEG 2000.
bool IsJpeg2000(const std::string& ts) {
  return ts == "1.2.840.10008.1.2.4.90" || ts == "1.2.840.10008.1.2.4.91" || ts == "1.2.840.10008.1.2.4.92" ||
         ts == "1.2.840.10008.1.2.4.93" || ts == "1.2.840.10008.1.2.4.201" || ts == "1.2.840.10008.1.2.4.202" ||
         ts == "1.2.840.10008.1.2.4.203";
}

// The coded bytes of one frame of encapsulated pixel data.
bool FrameFragments(const DataSet& ds, const Image& img, int index, std::vector<uint8_t>& out) {
  const auto& frags = ds.fragments;
  if (frags.empty()) return false;
  size_t first = 0, last = 0;  // fragment range [first, last)
  if (img.frames == 1) {
    last = frags.size();
  } else if (frags.size() == size_t(img.frames)) {
    first = size_t(index);
    last = first + 1;
  } else if (ds.offsetTable.size() == size_t(img.frames)) {
    // Offsets count from the first fragment's item header, which is 8 bytes before its data.
    const int64_t base = frags[0].pos - 8;
    const int64_t from = ds.offsetTable[size_t(index)];
    const int64_t to = size_t(index) + 1 < ds.offsetTable.size() ? ds.offsetTable[size_t(index) + 1] : INT64_MAX;
    first = frags.size();
    for (size_t i = 0; i < frags.size(); ++i) {
      const int64_t at = frags[i].pos - 8 - base;
      if (at >= from && at < to) {
        first = std::min(first, i);
        last = i + 1;
      }
    }
    if (first >= last) return false;
  } else {
    return false;
  }
  for (size_t i = first; i < last; ++i) {
    const size_t had = out.size();
    out.resize(had + size_t(frags[i].length));
    ds.stream->SetPosition(frags[i].pos);
    if (!ds.stream->ReadExact(out.data() + had, frags[i].length)) return false;
  }
  return true;
}

bool ReadNativeFrame(const DataSet& ds, const Image& img, int index, std::vector<uint8_t>& frame) {
  const dicom::Element* px = ds.Find(dicom::kPixelData);
  const int64_t bytes = img.FrameBytes();
  int64_t offset = bytes * index;
  if (img.bitsAllocated == 1) {
    const int64_t bits = int64_t(img.rows) * img.cols * img.samples;
    if ((bits * index) % 8) return false;  // frames that start inside a byte are not supported
    offset = bits * index / 8;
  }
  // The element (and the file) must hold the whole frame before anything is reserved for it.
  if (!px || px->length == dicom::kUndefined || offset + bytes > px->length ||
      px->pos + offset + bytes > ds.stream->Size())
    return false;
  frame.resize(size_t(bytes));
  ds.stream->SetPosition(px->pos + offset);
  if (!ds.stream->ReadExact(frame.data(), bytes)) return false;
  // Words of 8-bit samples written as OW in big endian come swapped in pairs.
  if (ds.bigEndian && img.bitsAllocated == 8 && std::strcmp(px->vr, "OW") == 0)
    for (size_t i = 0; i + 1 < frame.size(); i += 2) std::swap(frame[i], frame[i + 1]);
  return true;
}

bool ReadJpegFrame(const Image& img, std::vector<uint8_t>& data, bool native, TIEBitmap& bmp, TProgressRec& prog) {
  TIEMemoryStream ms(data.data(), int64_t(data.size()));
  TIOParamsVals scratch;  // the JPEG reader's own fields do not describe this file
  TIEJpegReadOptions opt;
  opt.Native = native;
  opt.Metadata = false;
  opt.ApplyIcc = false;
  opt.ReadIccFirst = false;
  // Colour comes as stored; the photometric interpretation, not the JPEG markers, says what it is.
  opt.KeepYCbCr = img.samples == 3;
  IEReadJpegStream(ms, bmp, scratch, prog, opt);
  if (prog.Aborted()) return false;
  if (bmp.Width() != img.cols || bmp.Height() != img.rows) return false;
  const bool ybr = img.photometric.rfind("YBR_", 0) == 0, invert = img.photometric == "MONOCHROME1";
  for (int y = 0; y < img.rows && (img.samples == 3 || invert); ++y) {
    uint8_t* d = bmp.Scanline(y);
    if (img.samples == 3) {
      for (int x = 0; x < img.cols; ++x) {
        uint8_t* p = d + 3 * x;
        if (ybr) {
          dicom::YbrToBgr(p[0], p[1], p[2], p);
        } else {
          std::swap(p[0], p[2]);
        }
      }
    } else {
      for (int64_t i = 0; i < bmp.RowLength(); ++i) d[i] = uint8_t(255 - d[i]);
    }
  }
  bmp.Scanline(0);
  return true;
}

void Read(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& params, bool paramsOnly, TProgressRec& prog) {
  DataSet ds;
  Image img;
  if (!dicom::ReadDataSet(s, ds)) {
    prog.Abort();
    return;
  }
  IEFillDicomTags(ds, params);
  if (!dicom::ReadImage(ds, img)) {
    prog.Abort();
    return;
  }
  const TIEGlobalSettings& gs = IEGlobalSettings();
  params.Width = params.StoredWidth = img.cols;
  params.Height = params.StoredHeight = img.rows;
  params.BitsPerSample = img.bitsAllocated;
  params.SamplesPerPixel = img.samples;
  params.SetDpi(gs.DefaultDpiX, gs.DefaultDpiY);
  params.ColorMap.clear();
  params.SetImageCount(img.frames);
  if (paramsOnly) return;

  const int index = params.ImageIndex;
  const std::string& ts = ds.transferSyntax;
  const bool native = params.NativePixelFormat;
  auto decode = [&] {
    if (index < 0 || index >= img.frames || !dicom::OutputFits(img, native)) return false;
    std::vector<uint8_t> data, frame;
    if (ts == "1.2.840.10008.1.2.5") {
      const int64_t bytes = img.FrameBytes();
      // Run-length data expands at most 64 times: a large frame must be backed by its fragments.
      if (!FrameFragments(ds, img, index, data) ||
          (bytes > IEGlobalSettings().FreeAllocation && bytes > int64_t(data.size()) * 64) ||
          !dicom::DecodeRleFrame(img, data, frame))
        return false;
      Image plain = img;
      plain.planar = false;  // the planes were interleaved while decoding
      return dicom::StoreFrame(plain, frame.data(), false, native, bmp, prog);
    }
    // Coded frames other than 8-bit JPEG come back as the samples of an uncompressed frame.
    Image decoded = img;
    if (IsJpeg(ts)) {
      if (!FrameFragments(ds, img, index, data)) return false;
      if (!JpegxFrameKind(data.data(), data.size()).NeedsOwnDecoder()) return ReadJpegFrame(img, data, native, bmp, prog);
      return dicom::DecodeJpegxFrame(decoded, data, frame, prog.Aborting) &&
             dicom::StoreFrame(decoded, frame.data(), false, native, bmp, prog);
    }
    if (IsJpegLs(ts))
      return FrameFragments(ds, img, index, data) && dicom::DecodeJpegLsFrame(decoded, data, frame) &&
             dicom::StoreFrame(decoded, frame.data(), false, native, bmp, prog);
    if (IsJpeg2000(ts))
      return FrameFragments(ds, img, index, data) && dicom::DecodeJpeg2000Frame(decoded, data, frame) &&
             dicom::StoreFrame(decoded, frame.data(), false, native, bmp, prog);
    // The other codings are not read.
    if (!ds.fragments.empty()) return false;
    // Uncompressed: implicit or explicit VR, little or big endian, or inflated.
    return ReadNativeFrame(ds, img, index, frame) &&
           dicom::StoreFrame(img, frame.data(), ds.bigEndian, native, bmp, prog);
  };
  const bool ok = decode();
  if (!ok) prog.Abort();
}

}  // namespace

void ReadDicomStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                     TProgressRec& progress) {
  try {
    Read(stream, bitmap, params, paramsOnly, progress);
  } catch (...) {
    progress.Abort();
  }
}

void IERegisterCodec_dicom() {
  TIECodec codec;
  codec.Read = ReadDicomStream;
  codec.RemoveAlphaBeforeRead = true;
  RegisterCodec(ioDICOM, codec);
}
