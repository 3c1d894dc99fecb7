// The image pixel module of a DICOM data set and its uncompressed frames.
#include "imaging/codecs/dicom/dicomimage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace dicom {

namespace {

bool Is(const std::string& p, const char* name) { return p == name; }

// A palette colour table: 8-bit entries from the descriptor (count, first index, bits) and data.
bool ReadLut(const DataSet& ds, int channel, Image& img) {
  double count = 0, first = 0, bits = 16;
  // Channels 0, 1 and 2 fill lut[0..2], which StorePalette uses as red, green and blue.
  const uint32_t desc = Tag(0x0028, uint16_t(0x1101 + channel)), data = Tag(0x0028, uint16_t(0x1201 + channel));
  if (!ds.Number(desc, count, 0)) return false;
  ds.Number(desc, first, 1);
  ds.Number(desc, bits, 2);
  // A descriptor count of 0 stands for 65536 entries. Bits default to 16 when the descriptor has
  // no third value.
  const int n = count == 0 ? 65536 : int(count);
  const Element* e = ds.Find(data);
  if (!e || n < 1 || n > 65536) return false;
  const auto b = ds.Bytes(*e, int64_t(n) * 2);
  std::vector<uint8_t>& lut = img.lut[channel];
  lut.resize(size_t(n));
  if (b.size() >= size_t(n) * 2) {
    for (int i = 0; i < n; ++i) {
      const uint16_t w = ds.U16(&b[size_t(i) * 2]);
      // 16-bit entries keep their high byte (0xABCD becomes 0xAB). Tables declared 8-bit but
      // stored in 16-bit words keep the low byte.
      lut[size_t(i)] = uint8_t(bits == 8 ? w & 0xFF : w >> 8);
    }
  } else if (b.size() >= size_t(n) && bits == 8) {
    std::copy(b.begin(), b.begin() + n, lut.begin());  // packed 8-bit tables
  } else {
    return false;
  }
  // Only the first table's first index is kept, and it is used for all three.
  if (channel == 0) img.lutFirst = int(first);
  return true;
}

uint8_t Clamp8(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

class FrameReader {
 public:
  // The shift drops the bits below the stored range. With 12 bits stored and high bit 15, the
  // shift is 4 and the mask 0xFFF; with high bit 11, the shift is 0.
  FrameReader(const Image& img, const uint8_t* frame, bool bigEndian)
      : img_(img), f_(frame), big_(bigEndian), bytes_(img.bitsAllocated / 8),
        shift_(img.highBit + 1 - img.bitsStored),
        mask_(img.bitsStored >= 32 ? 0xFFFFFFFFu : (1u << img.bitsStored) - 1) {}

  // The stored bits of sample i (in file order) as an unsigned pattern.
  uint32_t Pattern(int64_t i) const {
    // i counts samples, not pixels, so colour callers pass p * 3 + c or a plane offset.
    const uint8_t* p = f_ + i * bytes_;
    uint32_t raw = 0;
    switch (bytes_) {
      case 1: raw = p[0]; break;
      case 2: raw = big_ ? uint32_t(p[0] << 8 | p[1]) : uint32_t(p[1] << 8 | p[0]); break;
      default:
        raw = big_ ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                   : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    return (raw >> shift_) & mask_;
  }
  int64_t Value(uint32_t pattern) const {
    // Two's complement over bitsStored bits: with 12 bits stored, pattern 0xFFF gives -1 and 0x800
    // gives -2048.
    if (img_.isSigned && (pattern >> (img_.bitsStored - 1)) & 1)
      return int64_t(pattern) - (int64_t(1) << img_.bitsStored);
    return pattern;
  }
  // Sample c of pixel p, as 8 bits of the stored range.
  uint8_t Colour8(int64_t p, int c) const {
    const int64_t n = int64_t(img_.rows) * img_.cols;
    const uint32_t v = Pattern(img_.planar ? c * n + p : p * 3 + c);
    const int s = img_.bitsStored;
    // Scales by shifting: 12 stored bits keep their top 8, and 5 stored bits move up by 3.
    return uint8_t(s > 8 ? v >> (s - 8) : v << (8 - s));
  }
  uint16_t Colour16(int64_t p, int c) const {
    const int64_t n = int64_t(img_.rows) * img_.cols;
    const uint32_t v = Pattern(img_.planar ? c * n + p : p * 3 + c);
    const int s = img_.bitsStored;
    return uint16_t(s > 16 ? v >> (s - 16) : v << (16 - s));
  }

 private:
  const Image& img_;
  const uint8_t* f_;
  bool big_;
  int bytes_, shift_;
  uint32_t mask_;
};

// The linear VOI function: modality values in the window spread over 0..top.
struct Window {
  double center, width, top;
  double operator()(double x) const {
    // A width of 1 makes lo equal hi, so every x takes one of the two early returns and the
    // division is never reached. With center 40, width 400 and top 255, lo is -160, hi is 239, and
    // x = 39.5 maps to 127.5.
    const double lo = center - 0.5 - (width - 1) / 2, hi = center - 0.5 + (width - 1) / 2;
    if (x <= lo) return 0;
    if (x > hi) return top;
    return ((x - (center - 0.5)) / (width - 1) + 0.5) * top;
  }
};

bool StoreGray(const Image& img, const FrameReader& r, bool native, TIEBitmap& bmp, TProgressRec& prog) {
  const int w = img.cols, h = img.rows;
  // Grey output is 16-bit only with native formats and more than 8 stored bits. Without native
  // formats it is 24-bit RGB with equal channels.
  const bool wide = native && img.bitsStored > 8;
  const TIEPixelFormat fmt = !native ? ie24RGB : wide ? ie16g : ie8g;
  const double top = wide ? 65535 : 255;
  const int64_t n = int64_t(w) * h;
  auto modality = [&](uint32_t pattern) { return double(r.Value(pattern)) * img.slope + img.intercept; };
  Window win{img.center, img.width, top};
  if (!img.window) {
    // No window in the file: the frame's own range fills the output.
    double lo = INFINITY, hi = -INFINITY;
    for (int64_t i = 0; i < n; ++i) {
      const double m = modality(r.Pattern(i));
      lo = std::min(lo, m);
      hi = std::max(hi, m);
    }
    // The window is chosen so that the extremes land on the ends: lo 0 and hi 4095 give center
    // 2048 and width 4096, mapping 0 to 0 and 4095 to top.
    win.center = (lo + hi + 1) / 2;
    win.width = hi - lo + 1;
  }
  const bool invert = Is(img.photometric, "MONOCHROME1");
  auto out = [&](uint32_t pattern) {
    const double y = std::round(win(modality(pattern)));
    return invert ? top - y : y;
  };
  // Up to 16 stored bits every pattern gets its output once.
  std::vector<uint16_t> table;
  // Pattern masks to bitsStored bits, so every pattern indexes the table. Wider samples are
  // computed per pixel.
  if (img.bitsStored <= 16) {
    table.resize(size_t(1) << img.bitsStored);
    for (size_t v = 0; v < table.size(); ++v) table[v] = uint16_t(out(uint32_t(v)));
  }
  if (!bmp.Allocate(w, h, fmt)) return false;
  prog.per = 100.0 / h;
  prog.val = 0;
  for (int y = 0; y < h; ++y) {
    if (prog.Aborted()) return false;
    uint8_t* d = bmp.Scanline(y);
    for (int x = 0; x < w; ++x) {
      const uint32_t p = r.Pattern(int64_t(y) * w + x);
      const uint16_t v = table.empty() ? uint16_t(out(p)) : table[p];
      // 16-bit grey is stored in host byte order.
      if (fmt == ie16g) std::memcpy(d + 2 * x, &v, 2);
      else if (fmt == ie8g) d[x] = uint8_t(v);
      else d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = uint8_t(v);
    }
    prog.Step();
  }
  return true;
}

// One bit per pixel, least significant first, rows not padded.
bool StoreBits(const Image& img, const uint8_t* f, TIEBitmap& bmp, TProgressRec& prog) {
  // Bit i counts across the whole frame with no row padding. Output bits go most significant
  // first, and a set output bit stands for a stored 1, except under MONOCHROME1, where it stands
  // for a stored 0.
  if (!bmp.Allocate(img.cols, img.rows, ie1g)) return false;
  prog.per = 100.0 / img.rows;
  prog.val = 0;
  const bool whiteIsOne = !Is(img.photometric, "MONOCHROME1");
  for (int y = 0; y < img.rows; ++y) {
    uint8_t* d = bmp.Scanline(y);
    // Cleared first, because only set bits are ORed in.
    std::memset(d, 0, size_t((img.cols + 7) / 8));
    for (int x = 0; x < img.cols; ++x) {
      const int64_t i = int64_t(y) * img.cols + x;
      const bool one = (f[i >> 3] >> (i & 7)) & 1;
      if (one == whiteIsOne) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    prog.Step();
  }
  return true;
}

bool StoreColour(const Image& img, const FrameReader& r, const uint8_t* f, bool native, TIEBitmap& bmp,
                 TProgressRec& prog) {
  const int w = img.cols, h = img.rows;
  // 48-bit output is for RGB only; YBR always converts to 8 bits per channel.
  const bool rgb48 = native && img.bitsStored > 8 && Is(img.photometric, "RGB");
  if (!bmp.Allocate(w, h, rgb48 ? ieRGB48 : ie24RGB)) return false;
  // The prefix test matches both YBR_FULL and YBR_FULL_422, and pairs is tested before ybr.
  const bool ybr = img.photometric.rfind("YBR_FULL", 0) == 0, pairs = Is(img.photometric, "YBR_FULL_422");
  prog.per = 100.0 / h;
  prog.val = 0;
  for (int y = 0; y < h; ++y) {
    if (prog.Aborted()) return false;
    uint8_t* d = bmp.Scanline(y);
    for (int x = 0; x < w; ++x) {
      const int64_t p = int64_t(y) * w + x;
      if (rgb48) {
        const uint16_t v[3] = {r.Colour16(p, 0), r.Colour16(p, 1), r.Colour16(p, 2)};
        std::memcpy(d + 6 * x, v, 6);
      } else if (pairs) {
        // Two pixels share their chroma: Y0 Y1 Cb Cr.
        const uint8_t* q = f + (p & ~int64_t(1)) * 2;
        YbrToBgr(q[p & 1], q[2], q[3], d + 3 * x);
      } else if (ybr) {
        YbrToBgr(r.Colour8(p, 0), r.Colour8(p, 1), r.Colour8(p, 2), d + 3 * x);
      } else {
        // ie24RGB scanlines hold blue, green, red, so component 2 is written first.
        d[3 * x] = r.Colour8(p, 2);
        d[3 * x + 1] = r.Colour8(p, 1);
        d[3 * x + 2] = r.Colour8(p, 0);
      }
    }
    prog.Step();
  }
  return true;
}

bool StorePalette(const Image& img, const FrameReader& r, bool native, TIEBitmap& bmp, TProgressRec& prog) {
  const int w = img.cols, h = img.rows, n = int(img.lut[0].size());
  // A palette bitmap is used only for 8-bit samples, a table starting at 0 and at most 256
  // entries. Otherwise each sample is looked up into true colour.
  const bool indexed = native && img.bitsAllocated == 8 && img.lutFirst == 0 && n <= 256;
  if (!bmp.Allocate(w, h, indexed ? ie8p : ie24RGB)) return false;
  auto entry = [&](int i) {
    const size_t k = size_t(std::clamp(i, 0, n - 1));
    return TRGB{img.lut[2][k], img.lut[1][k], img.lut[0][k]};
  };
  if (indexed) {
    // All 256 entries are set, and indexes past the table clamp to its last colour, so any 8-bit
    // sample shows a defined colour.
    for (int i = 0; i < 256; ++i) bmp.SetPaletteEntry(i, entry(i));
    bmp.PaletteUsed = n;
  }
  prog.per = 100.0 / h;
  prog.val = 0;
  for (int y = 0; y < h; ++y) {
    if (prog.Aborted()) return false;
    uint8_t* d = bmp.Scanline(y);
    for (int x = 0; x < w; ++x) {
      const uint32_t v = r.Pattern(int64_t(y) * w + x);
      if (indexed) {
        d[x] = uint8_t(v);
      } else {
        // The first index is subtracted and the result clamped: with lutFirst 100, sample 90 gives
        // index -10 and takes entry 0.
        const TRGB c = entry(int(v) - img.lutFirst);
        d[3 * x] = c.b;
        d[3 * x + 1] = c.g;
        d[3 * x + 2] = c.r;
      }
    }
    prog.Step();
  }
  return true;
}

}  // namespace

void YbrToBgr(int y, int cb, int cr, uint8_t* bgr) {
  // Writes blue at 0 and red at 2. Cb = Cr = 128 leaves a grey of value y in all three channels.
  bgr[2] = Clamp8(y + 1.402 * (cr - 128));
  bgr[1] = Clamp8(y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128));
  bgr[0] = Clamp8(y + 1.772 * (cb - 128));
}

int64_t Image::FrameBytes() const {
  const int64_t pixels = int64_t(rows) * cols;
  // One-bit frames pack all samples without row padding: 100 x 100 pixels take 1250 bytes.
  if (bitsAllocated == 1) return (pixels * samples + 7) / 8;
  // Two pixels share four bytes, so there are two bytes per pixel whatever samples says.
  if (photometric == "YBR_FULL_422") return pixels * 2;
  // A 512 x 512 single-sample frame with 16 bits allocated takes 524288 bytes.
  return pixels * samples * (bitsAllocated / 8);
}

bool ReadImage(const DataSet& ds, Image& img) {
  // An absent or unreadable element yields the fallback.
  auto num = [&](uint16_t element, double fallback, int index = 0) {
    double v;
    return ds.Number(Tag(0x0028, element), v, index) ? v : fallback;
  };
  const double rows = num(0x0010, 0), cols = num(0x0011, 0), samples = num(0x0002, 1), allocated = num(0x0100, 0);
  const double stored = num(0x0101, allocated), frames = num(0x0008, 1);
  if (rows < 1 || rows > 65535 || cols < 1 || cols > 65535 || (samples != 1 && samples != 3)) return false;
  if (allocated != 1 && allocated != 8 && allocated != 16 && allocated != 32) return false;
  // Bits stored default to bits allocated when absent.
  if (stored < 1 || stored > allocated || frames < 1 || frames > INT32_MAX) return false;
  img.rows = int(rows);
  img.cols = int(cols);
  img.samples = int(samples);
  img.bitsAllocated = int(allocated);
  img.bitsStored = int(stored);
  img.highBit = int(num(0x0102, stored - 1));
  // A high bit that leaves the stored bits outside the sample is a writer's slip: take the usual one.
  if (img.highBit < img.bitsStored - 1 || img.highBit >= img.bitsAllocated) img.highBit = img.bitsStored - 1;
  img.isSigned = num(0x0103, 0) == 1;
  img.planar = num(0x0006, 0) == 1;
  img.frames = int(frames);
  img.photometric = ds.Text(Tag(0x0028, 0x0004));
  if (img.photometric.empty()) img.photometric = img.samples == 1 ? "MONOCHROME2" : "RGB";
  img.slope = num(0x1053, 1);
  // A slope of 0 would map every sample to the intercept, so it is taken as 1.
  if (img.slope == 0) img.slope = 1;
  img.intercept = num(0x1052, 0);
  img.center = num(0x1050, 0);
  img.width = num(0x1051, 0);
  // A window needs the center element present and a width of at least 1; only the first of several
  // values is used.
  img.window = ds.Find(Tag(0x0028, 0x1050)) && img.width >= 1;

  const std::string& p = img.photometric;
  if (img.samples == 1) {
    if (Is(p, "PALETTE COLOR")) {
      if (img.bitsAllocated != 8 && img.bitsAllocated != 16) return false;
      for (int c = 0; c < 3; ++c)
        if (!ReadLut(ds, c, img)) return false;
      // All three tables must have the same count.
      return img.lut[1].size() == img.lut[0].size() && img.lut[2].size() == img.lut[0].size();
    }
    return Is(p, "MONOCHROME1") || Is(p, "MONOCHROME2");
  }
  if (img.bitsAllocated == 1) return false;
  // Any YBR_ name passes here; StoreFrame accepts only the full-range ones.
  return Is(p, "RGB") || p.rfind("YBR_", 0) == 0;
}

bool OutputFits(const Image& img, bool native) {
  // Without native formats every store but the one-bit one makes true colour.
  const TIEPixelFormat least = img.bitsAllocated == 1 ? ie1g : native ? ie8g : ie24RGB;
  return TIEBitmap::MayAllocate(img.cols, img.rows, least);
}

bool StoreFrame(const Image& img, const uint8_t* frame, bool bigEndian, bool native, TIEBitmap& bmp,
                TProgressRec& prog) {
  // One-bit frames bypass FrameReader, whose byte-wise reads need whole bytes.
  if (img.bitsAllocated == 1) return StoreBits(img, frame, bmp, prog);
  const FrameReader r(img, frame, bigEndian);
  if (img.samples == 3) {
    // The partial-range and transform spaces only come out of compressed data.
    const std::string& p = img.photometric;
    if (!Is(p, "RGB") && !Is(p, "YBR_FULL") && !Is(p, "YBR_FULL_422")) return false;
    // Pairs of pixels sharing their chroma, as only uncompressed data hold them.
    if (Is(p, "YBR_FULL_422") && (img.bitsAllocated != 8 || img.planar || img.cols % 2)) return false;
    return StoreColour(img, r, frame, native, bmp, prog);
  }
  // Any other single-sample frame is grey.
  if (Is(img.photometric, "PALETTE COLOR")) return StorePalette(img, r, native, bmp, prog);
  return StoreGray(img, r, native, bmp, prog);
}

}  // namespace dicom
