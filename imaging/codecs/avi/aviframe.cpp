// Frame decoding: uncompressed DIB and gray frames row by row; Motion-JPEG and PNG frames through
// their codecs; Microsoft Video 1 frames from the first on; every other codec libavcodec knows
// through libavcodec, when the build has it.
#include <algorithm>
#include <cstring>

#include "imaging/codecs/avi/avi.h"
#include "imaging/codecs/avi/avilibav.h"
#include "imaging/codecs/avi/avimsvideo1.h"
#include "imaging/codecs/jpeg/jpeg.h"
#include "imaging/codecs/png/png.h"
#include "imaging/core/bitfield.h"

namespace {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16) |
         (uint32_t(uint8_t(s[3])) << 24);
}

uint32_t Upper(uint32_t f) {
  for (int i = 0; i < 32; i += 8) {
    const uint32_t c = (f >> i) & 0xFF;
    if (c >= 'a' && c <= 'z') f -= uint32_t(0x20) << i;
  }
  return f;
}

enum class Kind { None, Dib, Gray, Jpeg, Png, MsVideo1, Libav };

Kind KindOf(const TAviVideo& v) {
  const uint32_t c = v.Compression;
  if (c == 0 || c == 3 || c == FourCC("DIB ") || c == FourCC("RGB ") || c == FourCC("RAW ")) return Kind::Dib;
  switch (Upper(c)) {
    case FourCC("Y800"):
    case FourCC("Y8  "):
    case FourCC("GREY"): return Kind::Gray;
    // Lossless JPEG frames with three components sampled alike hold red, green and blue, as
    // the writer of such streams reads them back, where a JPEG file would hold YCbCr.
    case FourCC("LJPG"): return AviLibavDecodes(v) ? Kind::Libav : Kind::Jpeg;
    case FourCC("MJPG"):
    case FourCC("AVRN"):
    case FourCC("JPEG"):
    case FourCC("DMB1"): return Kind::Jpeg;
    case FourCC("MPNG"):
    case FourCC("PNG "):
    case FourCC("PNG1"): return Kind::Png;
    case FourCC("CRAM"):
    case FourCC("MSVC"):
    case FourCC("WHAM"): return Kind::MsVideo1;
    default: return AviLibavDecodes(v) ? Kind::Libav : Kind::None;
  }
}

bool DecodeDib(TIEStream& s, const TAviVideo& v, bool gray, TIEBitmap& bmp, TProgressRec& progress) {
  const int bits = gray ? 8 : v.BitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (!gray && bits <= 8 && v.Palette.empty()) return false;
  if (v.Compression == 3 && bits != 16 && bits != 32) return false;
  const int64_t w = v.Width, h = v.Height < 0 ? -int64_t(v.Height) : v.Height;
  if (w <= 0 || h <= 0 || w > 0x7FFFFFFF / 4 || h > 0x7FFFFFFF) return false;
  // Rows are padded to 4 bytes in DIBs; some writers of raw frames leave the padding out.
  const int64_t tight = (w * bits + 7) / 8, padded = (w * bits + 31) / 32 * 4;
  int64_t stride = padded;
  if (v.FrameSize < padded * h || (gray && v.FrameSize == tight * h)) stride = tight;
  if (v.FrameSize < stride * h) return false;  // the frame's own bytes justify the allocation
  // Gray and other YUV-family frames are stored top-down; DIBs by the sign of their height.
  const bool topDown = gray || v.Height < 0;
  if (!bmp.Allocate(int(w), int(h), ie24RGB)) return false;

  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (bits == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  if (v.Compression == 3) std::copy(v.Masks, v.Masks + 3, masks);
  const TIEBitField r(masks[0]), g(masks[1]), b(masks[2]);
  TRGB lut[256];
  for (size_t i = 0; i < 256; ++i)
    lut[i] = gray ? TRGB{uint8_t(i), uint8_t(i), uint8_t(i)} : i < v.Palette.size() ? v.Palette[i] : TRGB{};
  const bool plain32 = bits == 32 && v.Compression != 3;

  std::vector<uint8_t> in(static_cast<size_t>(stride));
  progress.per = 100.0 / double(h);
  progress.val = 0;
  for (int64_t stored = 0; stored < h; ++stored) {
    s.SetPosition(v.FramePos + stored * stride);
    if (!s.ReadExact(in.data(), stride)) return false;
    uint8_t* out = bmp.Scanline(int(topDown ? stored : h - 1 - stored));
    const uint8_t* p = in.data();
    switch (bits) {
      case 24: std::memcpy(out, p, size_t(w) * 3); break;
      case 32:
        for (int64_t x = 0; x < w; ++x, p += 4, out += 3) {
          if (plain32) {
            out[0] = p[0], out[1] = p[1], out[2] = p[2];
          } else {
            const uint32_t px = uint32_t(p[0]) | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
            out[0] = b(px), out[1] = g(px), out[2] = r(px);
          }
        }
        break;
      case 16:
        for (int64_t x = 0; x < w; ++x, p += 2, out += 3) {
          const uint32_t px = uint32_t(p[0] | (p[1] << 8));
          out[0] = b(px), out[1] = g(px), out[2] = r(px);
        }
        break;
      default:
        for (int64_t x = 0; x < w; ++x, out += 3) {
          const int64_t bit = x * bits;
          const int index = (p[bit >> 3] >> (8 - bits - (bit & 7))) & ((1 << bits) - 1);
          out[0] = lut[index].b, out[1] = lut[index].g, out[2] = lut[index].r;
        }
        break;
    }
    progress.Step();
    if (progress.Aborted()) return false;
  }
  return true;
}

// A compressed frame is handed to its codec as a stream of its own bytes only.
bool DecodeCoded(TIEStream& s, const TAviVideo& v, Kind kind, TIEBitmap& bmp, TIOParamsVals& params,
                 TProgressRec& progress) {
  if (v.FrameSize > (int64_t(1) << 30)) return false;
  std::vector<uint8_t> data(size_t(v.FrameSize));
  s.SetPosition(v.FramePos);
  if (!s.ReadExact(data.data(), v.FrameSize)) return false;
  TIEMemoryStream frame(data.data(), int64_t(data.size()));
  // The codec's own fields stay out of the record of the video (no owner: no view updates).
  TIOParamsVals scratch;
  scratch.Assign(params);
  scratch.NativePixelFormat = false;
  scratch.ShrinkToWidth = scratch.ShrinkToHeight = 0;  // a frame is delivered whole
  if (kind == Kind::Jpeg) {
    TIEJpegReadOptions o;
    o.Metadata = false;
    IEReadJpegStream(frame, bmp, scratch, progress, o);
  } else {
    ReadPngStream(frame, bmp, scratch, false, progress);
  }
  if (progress.Aborted() || bmp.IsEmpty()) return false;
  bmp.RemoveAlphaChannel(false);
  if (bmp.PixelFormat() != ie24RGB) bmp.ConvertPixelFormat(ie24RGB);
  return bmp.PixelFormat() == ie24RGB;
}

// Every frame from the first up to the wanted one, each drawn over the one before.
bool DecodeMsVideo1(TIEStream& s, const TAviVideo& v, TIEBitmap& bmp, TProgressRec& progress) {
  const int64_t w = v.Width, h = v.Height < 0 ? -int64_t(v.Height) : v.Height;
  if ((v.BitCount != 8 && v.BitCount != 16) || (v.BitCount == 8 && v.Palette.empty())) return false;
  // Two bytes cover at most 1023 blocks (a skip code): the frames must hold that much together.
  int64_t bytes = 0;
  for (const TAviChunk& c : v.Chunks) bytes += c.Size;
  if (w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF || bytes * 512 < (w / 4) * (h / 4)) return false;
  if (!bmp.Allocate(int(w), int(h), ie24RGB)) return false;
  bmp.Fill(0);
  std::vector<uint8_t> data;
  progress.per = 100.0 / double(v.Chunks.size());
  progress.val = 0;
  for (const auto& [pos, size, key] : v.Chunks) {
    if (size > 0) {
      if (pos < 0 || size > (int64_t(1) << 30) || pos + size > s.Size()) return false;
      data.resize(size_t(size));
      s.SetPosition(pos);
      if (!s.ReadExact(data.data(), size)) return false;
      // A frame cut short keeps the blocks before the cut, as players show it.
      MsVideo1DecodeFrame(data.data(), data.size(), v.BitCount, v.Palette, bmp);
    }
    progress.Step();
    if (progress.Aborted()) return false;
  }
  return true;
}

}  // namespace

TAviHistory AviHistoryOf(const TAviVideo& v) {
  switch (KindOf(v)) {
    case Kind::MsVideo1: return TAviHistory::FromFirst;
    case Kind::Libav: return TAviHistory::FromKeys;
    default: return TAviHistory::None;
  }
}

bool AviDecodeFrame(TIEStream& s, const TAviVideo& v, TIEBitmap& bmp, TIOParamsVals& params, TProgressRec& progress) {
  if (v.FramePos < 0 || v.FrameSize <= 0 || v.FramePos + v.FrameSize > s.Size()) return false;
  switch (KindOf(v)) {
    case Kind::Dib: return DecodeDib(s, v, false, bmp, progress);
    case Kind::Gray: return DecodeDib(s, v, true, bmp, progress);
    case Kind::Jpeg: return DecodeCoded(s, v, Kind::Jpeg, bmp, params, progress);
    case Kind::Png: return DecodeCoded(s, v, Kind::Png, bmp, params, progress);
    case Kind::MsVideo1: return DecodeMsVideo1(s, v, bmp, progress);
    case Kind::Libav: return AviLibavDecode(s, v, bmp, progress);
    case Kind::None: break;
  }
  return false;
}
