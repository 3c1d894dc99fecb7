// Objects of the extended records: brushes, pens, paths, regions, images, fonts and string
// formats, each read with every count checked against the bytes it has.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "imaging/codecs/metafile/emfplus.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/registry.h"
#include "imaging/core/stream.h"

namespace emfplus {

namespace {

// Upper bounds on what a record may ask for: point and stop counts, region tree size and nesting
// depth; inputs over them make the readers fail or drop the data.
constexpr uint32_t kMaxPoints = 1u << 20;
constexpr uint32_t kMaxStops = 4096;
constexpr int kMaxRegionNodes = 4096;
constexpr int kMaxRegionDepth = 64;

// Rejects NaN, infinities and any magnitude of 1e9 or more, so later arithmetic on coordinates and
// sizes stays in a sane range.
bool FiniteF(double v) { return std::isfinite(v) && std::fabs(v) < 1e9; }

// Reads two 32-bit floats at o and o+4; if either is out of range the whole point becomes the
// origin rather than failing the read.
TMfPoint PointF(const TMfRecord& r, size_t o) {
  TMfPoint p{r.F32(o), r.F32(o + 4)};
  if (!FiniteF(p.x) || !FiniteF(p.y)) p = {0, 0};
  return p;
}

// Needs 24 bytes for the six floats. Unlike PointF it fails on any non-finite entry instead of
// zeroing it, and it does not apply the 1e9 limit.
bool ReadXform(const TMfRecord& r, size_t o, TMfXform& x) {
  if (!r.Has(o, 24)) return false;
  const double v[6] = {r.F32(o), r.F32(o + 4), r.F32(o + 8), r.F32(o + 12), r.F32(o + 16), r.F32(o + 20)};
  for (double d : v)
    if (!std::isfinite(d)) return false;
  x.m11 = v[0], x.m12 = v[1], x.m21 = v[2], x.m22 = v[3], x.dx = v[4], x.dy = v[5];
  return true;
}

// Signed 7- or 15-bit step of a relative point; false past the end.
bool RelativeStep(const TMfRecord& r, size_t& at, double& v) {
  // One-byte form: bit 7 clear, bit 6 is the sign. For example 0x3F gives 63, and 0x45 gives 69 -
  // 128 = -59.
  if (!r.Has(at, 1)) return false;
  const uint8_t b = r.U8(at);
  if (!(b & 0x80)) {
    v = (b & 0x40) ? int(b) - 0x80 : int(b);
    at += 1;
    return true;
  }
  // Two-byte form: the low 7 bits of the first byte and all of the second make 15 bits, with bit
  // 14 as sign. For example 0x81 0x00 gives 256, and 0xC0 0x01 gives 0x4001 - 0x8000 = -16383.
  if (!r.Has(at, 2)) return false;
  int x = ((b & 0x7F) << 8) | r.U8(at + 1);
  if (x & 0x4000) x -= 0x8000;
  v = x;
  at += 2;
  return true;
}

// A bitmap object's pixels in one of the uncompressed formats.
bool RawPixels(const TMfRecord& r, size_t at, int w, int h, int stride, uint32_t format, TMfImage& img) {
  // Bits 8 to 15 of the format give the bits per pixel, and bit 16 marks an indexed format whose
  // palette comes first.
  const int bpp = int((format >> 8) & 0xFF);
  const bool indexed = format & 0x00010000;
  std::vector<uint32_t> palette;
  if (indexed) {
    // Palette layout: a flags word, a count at at+4, then count ARGB entries from at+8. At most
    // 256 entries, all inside the record, and `at` is moved past them to the pixels.
    const uint32_t n = r.U32(at + 4);
    if (n > 256 || !r.Has(at + 8, size_t(n) * 4)) return false;
    for (uint32_t i = 0; i < n; ++i) palette.push_back(r.U32(at + 8 + 4 * size_t(i)));
    at += 8 + size_t(n) * 4;
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32 && bpp != 48 && bpp != 64) return false;
  const size_t rowBytes = (size_t(w) * size_t(bpp) + 7) / 8;
  // A stride of zero or less falls back to rows padded to 4 bytes. For example w=3 at 24 bpp gives
  // rowBytes=(72+7)/8=9 and stride=12.
  if (stride <= 0) stride = int((rowBytes + 3) & ~size_t(3));
  // Only rowBytes of the last row must be present, not a full stride, so the check needs
  // stride*(h-1)+rowBytes bytes from `at`.
  if (size_t(stride) < rowBytes || !r.Has(at, size_t(stride) * size_t(h - 1) + rowBytes)) return false;
  img.width = w;
  img.height = h;
  img.bgr.assign(size_t(w) * size_t(h) * 3, 0);
  const bool hasAlpha = format == 0x0026200A || format == 0x000E200B || format == 0x00061007 ||
                        format == 0x0034400D || format == 0x001A400E || (indexed && (r.U32(at - 8 - palette.size() * 4) & 1));
  const bool premultiplied = format == 0x000E200B || format == 0x001A400E;
  // The alpha plane exists only when the format can carry alpha. It starts opaque and every pixel
  // overwrites it below.
  if (hasAlpha) img.alpha.assign(size_t(w) * size_t(h), 255);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = r.p + at + size_t(y) * size_t(stride);
    for (int x = 0; x < w; ++x) {
      uint32_t argb = 0xFF000000;
      switch (bpp) {
        case 1:
        case 4:
        case 8: {
          // Sub-byte pixels come most significant first: at 4 bpp even x takes the high nibble; at
          // 1 bpp x=0 takes bit 7.
          const int v = bpp == 8 ? row[x] : bpp == 4 ? (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15 : (row[x >> 3] >> (7 - (x & 7))) & 1;
          // Indices past the palette's end fall back to opaque black. Without a palette the value
          // is spread to grey on all three channels, which reads as intended only at 8 bpp.
          if (indexed) argb = size_t(v) < palette.size() ? palette[size_t(v)] : 0xFF000000;
          else argb = 0xFF000000u | uint32_t(v) * 0x010101u;
          break;
        }
        case 16: {
          const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
          if (format == 0x00101004) {
            // The 16-bit grey format keeps only the high byte of the little-endian sample.
            argb = 0xFF000000u | uint32_t(v >> 8) * 0x010101u;
          } else if (format == 0x00021006) {
            // 5-6-5 channels are scaled to 0..255: red 31 gives 255 and green 32 gives 32*255/63 =
            // 129.
            argb = 0xFF000000u | ((v >> 11) * 255 / 31) << 16 | (((v >> 5) & 63) * 255 / 63) << 8 | (v & 31) * 255 / 31;
          } else {
            // 5-5-5 channels are scaled by 255/31. For the one 16-bit format with alpha, a clear
            // top bit makes the pixel fully transparent.
            argb = ((format == 0x00061007 && !(v & 0x8000)) ? 0 : 0xFF000000u) | (((v >> 10) & 31) * 255 / 31) << 16 |
                   (((v >> 5) & 31) * 255 / 31) << 8 | (v & 31) * 255 / 31;
          }
          break;
        }
        case 24: argb = 0xFF000000u | row[3 * x + 2] << 16 | row[3 * x + 1] << 8 | row[3 * x]; break;
        case 32: {
          const uint8_t* s = row + 4 * x;
          argb = uint32_t(s[3]) << 24 | s[2] << 16 | s[1] << 8 | s[0];
          if (!hasAlpha) argb |= 0xFF000000u;
          break;
        }
        case 48:
        case 64: {
          // Each 16-bit little-endian sample contributes its high byte (s[1], s[3], s[5], plus
          // s[7] for alpha at 64 bpp).
          const uint8_t* s = row + size_t(x) * size_t(bpp / 8);
          // 16-bit samples, blue first; the high bytes are close enough.
          argb = uint32_t(bpp == 64 ? s[7] : 0xFF) << 24 | s[5] << 16 | s[3] << 8 | s[1];
          break;
        }
        default: break;
      }
      uint8_t* d = &img.bgr[(size_t(y) * size_t(w) + size_t(x)) * 3];
      const uint32_t a = argb >> 24;
      uint32_t rr = (argb >> 16) & 0xFF, gg = (argb >> 8) & 0xFF, bb = argb & 0xFF;
      // Premultiplied colour is divided back by alpha and capped at 255. For example a=128 and
      // r=64 give 64*255/128 = 127. Alpha 0 and 255 are left as they are.
      if (premultiplied && a > 0 && a < 255) {
        rr = std::min<uint32_t>(255, rr * 255 / a), gg = std::min<uint32_t>(255, gg * 255 / a);
        bb = std::min<uint32_t>(255, bb * 255 / a);
      }
      // The output is stored blue, green, red, three bytes per pixel.
      d[0] = uint8_t(bb), d[1] = uint8_t(gg), d[2] = uint8_t(rr);
      if (hasAlpha) img.alpha[size_t(y) * size_t(w) + size_t(x)] = uint8_t(a);
    }
  }
  return true;
}

// A compressed bitmap: a whole PNG, JPEG, GIF, BMP or TIFF file read by the project's readers.
bool Compressed(const uint8_t* p, size_t n, TMfImage& img) {
  // The format is picked from the leading magic bytes; unknown data, or a codec without a reader,
  // fails.
  if (n < 8) return false;
  int32_t type = ioUnknown;
  if (!std::memcmp(p, "\x89PNG", 4)) type = ioPNG;
  else if (p[0] == 0xFF && p[1] == 0xD8) type = ioJPEG;
  else if (!std::memcmp(p, "GIF8", 4)) type = ioGIF;
  else if (p[0] == 'B' && p[1] == 'M') type = ioBMP;
  else if (!std::memcmp(p, "II*\0", 4) || !std::memcmp(p, "MM\0*", 4)) type = ioTIFF;
  const TIECodec* codec = type == ioUnknown ? nullptr : FindCodec(type);
  if (!codec || !codec->Read) return false;
  TIEMemoryStream ms(p, int64_t(n));
  TIEBitmap bmp;
  TIOParamsVals params;
  // The codec reads through a progress record whose abort flag starts false; if the reader sets
  // it, the image is rejected.
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  codec->Read(ms, bmp, params, false, progress);
  if (aborting || bmp.IsEmpty()) return false;
  img.width = bmp.Width();
  img.height = bmp.Height();
  img.alpha.clear();
  if (bmp.HasAlphaChannel()) {
    TIEBitmap* a = bmp.AlphaChannel();
    // The alpha plane is copied, from the red channel of the alpha bitmap, only when its size
    // matches the image; otherwise the image has no alpha.
    if (a && a->Width() == img.width && a->Height() == img.height) {
      img.alpha.resize(size_t(img.width) * size_t(img.height));
      for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) img.alpha[size_t(y) * size_t(img.width) + size_t(x)] = a->GetPixelRGB(x, y).r;
    }
  }
  // Pixels are forced to 24-bit RGB so whole scanlines can be copied; if conversion leaves another
  // format, reading fails.
  if (bmp.PixelFormat() != ie24RGB) bmp.ConvertPixelFormat(ie24RGB);
  if (bmp.PixelFormat() != ie24RGB) return false;
  const size_t rowBytes = size_t(img.width) * 3;
  img.bgr.resize(rowBytes * size_t(img.height));
  for (int y = 0; y < img.height; ++y) std::memcpy(&img.bgr[rowBytes * size_t(y)], bmp.Scanline(y), rowBytes);
  return true;
}

bool ReadNode(const TMfRecord& r, size_t& at, Region& rg, int depth, int& index) {
  // The depth and node-count caps bound the recursion and memory. Every failure aborts the whole
  // region.
  if (depth > kMaxRegionDepth || int(rg.nodes.size()) >= kMaxRegionNodes || !r.Has(at, 4)) return false;
  // Nodes are numbered in pre-order, so a parent is always numbered before its children and the
  // root is 0.
  index = int(rg.nodes.size());
  rg.nodes.emplace_back();
  const uint32_t type = r.U32(at);
  at += 4;
  // The node is indexed again after each child is read, because emplace_back in the recursion may
  // reallocate the vector and invalidate references.
  rg.nodes[size_t(index)].type = type;
  // Types 1 to 5 combine two child nodes, read left then right from the bytes that follow.
  if (type >= 1 && type <= 5) {
    int l = -1, rr = -1;
    if (!ReadNode(r, at, rg, depth + 1, l) || !ReadNode(r, at, rg, depth + 1, rr)) return false;
    rg.nodes[size_t(index)].left = l;
    rg.nodes[size_t(index)].right = rr;
    return true;
  }
  switch (type) {
    case 0x10000000: {
      if (!r.Has(at, 16)) return false;
      // Stored as origin and size, kept as two corners. For example origin (10,20) and size (5,5)
      // become (10,20) and (15,25).
      const TMfPoint o = PointF(r, at), s = PointF(r, at + 8);
      rg.nodes[size_t(index)].rect[0] = o;
      rg.nodes[size_t(index)].rect[1] = {o.x + s.x, o.y + s.y};
      at += 16;
      return true;
    }
    case 0x10000001: {
      // A path leaf has a byte size and then that many bytes of path. ReadPath cannot read past
      // them, and `at` skips exactly that size.
      const uint32_t size = r.U32(at);
      if (!r.Has(at + 4, size)) return false;
      Path p;
      if (!ReadPath(r, at + 4, at + 4 + size, p)) return false;
      rg.nodes[size_t(index)].path = std::move(p);
      at += 4 + size;
      return true;
    }
    case 0x10000002:
    // These two leaf types carry no data. Any other type fails the region.
    case 0x10000003: return true;
    default: return false;
  }
}

}  // namespace

// Maps a unit code to pixels per unit at the given resolution. For example code 3 at 96 dpi gives
// 96/72 = 1.333 pixels, and code 6 gives 96/25.4 = 3.78.
double UnitPixels(int unit, double dpi) {
  switch (unit) {
    case 3: return dpi / 72;
    case 4: return dpi;
    case 5: return dpi / 300;
    case 6: return dpi / 25.4;
    default: return 1;  // world, display, pixel
  }
}

bool ReadPoints(const TMfRecord& r, size_t off, uint32_t count, uint16_t flags, std::vector<TMfPoint>& out) {
  out.clear();
  if (count > kMaxPoints) return false;
  // Relative points start from the origin and each adds an x and y step, so steps (5,0), (0,5)
  // give (5,0), (5,5).
  if (flags & 0x0800) {  // relative steps from the previous point
    TMfPoint cur{0, 0};
    size_t at = off;
    for (uint32_t i = 0; i < count; ++i) {
      double dx = 0, dy = 0;
      if (!RelativeStep(r, at, dx) || !RelativeStep(r, at, dy)) return false;
      cur = {cur.x + dx, cur.y + dy};
      out.push_back(cur);
    }
    return true;
  }
  // Compressed points are two signed 16-bit integers (4 bytes); otherwise two floats (8 bytes).
  // All bytes are checked before anything is read.
  const bool small = flags & 0x4000;
  if (!r.Has(off, size_t(count) * (small ? 4 : 8))) return false;
  out.resize(count);
  for (uint32_t i = 0; i < count; ++i)
    out[i] = small ? TMfPoint{double(r.I16(off + 4 * size_t(i))), double(r.I16(off + 4 * size_t(i) + 2))}
                   : PointF(r, off + 8 * size_t(i));
  return true;
}

// Each rectangle yields two points, its origin and its far corner, so out holds 2*count entries.
bool ReadRects(const TMfRecord& r, size_t off, uint32_t count, bool compressed, std::vector<TMfPoint>& out) {
  out.clear();
  if (count > kMaxPoints || !r.Has(off, size_t(count) * (compressed ? 8 : 16))) return false;
  for (uint32_t i = 0; i < count; ++i) {
    TMfPoint o, s;
    if (compressed) {
      const size_t at = off + 8 * size_t(i);
      o = {double(r.I16(at)), double(r.I16(at + 2))}, s = {double(r.I16(at + 4)), double(r.I16(at + 6))};
    } else {
      o = PointF(r, off + 16 * size_t(i)), s = PointF(r, off + 16 * size_t(i) + 8);
    }
    out.push_back(o);
    out.push_back({o.x + s.x, o.y + s.y});
  }
  return true;
}

bool ReadPath(const TMfRecord& r, size_t off, size_t end, Path& p) {
  // The end is clipped to the record, and a sub-record ending there makes every Has check stop at
  // the path's own end.
  end = std::min(end, r.size);
  if (off > end || end - off < 12) return false;
  const TMfRecord sub{r.p, end};
  // The point count and flags follow a leading word; points begin 12 bytes in.
  const uint32_t count = sub.U32(off + 4), flags = sub.U32(off + 8);
  if (count > kMaxPoints) return false;
  size_t at = off + 12;
  std::vector<TMfPoint> pts;
  if (flags & 0x0800) {
    if (!ReadPoints(sub, at, count, 0x0800, pts)) return false;
    // Walk the steps again for where the types begin.
    for (uint32_t i = 0; i < 2 * count; ++i) at += (sub.U8(at) & 0x80) ? 2 : 1;
  } else {
    const bool small = flags & 0x4000;
    if (!ReadPoints(sub, at, count, small ? 0x4000 : 0, pts)) return false;
    // Fixed-size points are skipped arithmetically to reach the type bytes.
    at += size_t(count) * (small ? 4 : 8);
  }
  std::vector<uint8_t> types;
  if (flags & 0x1000) {  // run-length coded types: the type, then the run (with the Bezier bit)
    while (types.size() < count) {
      if (!sub.Has(at, 2)) return false;
      const uint8_t type = sub.U8(at), head = sub.U8(at + 1);
      at += 2;
      // The low 6 bits of the second byte are the run length, capped at the points still untyped.
      // For example 0x45 repeats the type 5 times. A zero run fails, since it would never advance.
      const size_t n = std::min<size_t>(head & 0x3F, count - types.size());
      if (n == 0) return false;
      types.insert(types.end(), n, type);
    }
  } else {
    // Without run-length coding there is one type byte per point.
    if (!sub.Has(at, count)) return false;
    types.assign(sub.p + at, sub.p + at + count);
  }
  p.points = std::move(pts);
  p.types = std::move(types);
  return true;
}

bool ReadRegion(const TMfRecord& r, size_t off, Region& rg) {
  // The region's first 8 bytes are skipped. Parsing must succeed and yield root index 0.
  size_t at = off + 8;
  int root = -1;
  rg.nodes.clear();
  return ReadNode(r, at, rg, 0, root) && root == 0;
}

bool ReadImage(const TMfRecord& r, size_t off, std::shared_ptr<const TMfImage>& out, TMfCanvas& canvas) {
  // Only bitmap images (type word 1) are read; anything else fails and leaves out untouched.
  if (!r.Has(off, 8) || r.U32(off + 4) != 1) return false;  // metafile images are left out
  if (!r.Has(off, 28)) return false;
  const int w = r.I32(off + 8), h = r.I32(off + 12), stride = r.I32(off + 16);
  const uint32_t format = r.U32(off + 20), type = r.U32(off + 24);
  auto img = std::make_shared<TMfImage>();
  const size_t at = off + 28;
  if (type == 1) {
    // A compressed bitmap may use every remaining byte of the record, so no length beyond that is
    // checked.
    if (!Compressed(r.p + at, r.size - at, *img)) return false;
  } else {
    // Raw bitmaps are capped at 65536 on each side and 2^26 pixels in total, and the bitmap class
    // must agree to the allocation.
    if (w <= 0 || h <= 0 || w > (1 << 16) || h > (1 << 16) || int64_t(w) * h > (int64_t(1) << 26) ||
        !TIEBitmap::MayAllocate(w, h, ie24RGB))
      return false;
    if (!RawPixels(r, at, w, h, stride, format, *img)) return false;
  }
  // The pixel count is charged to the canvas whichever path produced the image.
  canvas.Charge(uint64_t(img->width) * uint64_t(img->height));
  out = img;
  return true;
}

bool ReadFont(const TMfRecord& r, size_t off, Font& f) {
  if (!r.Has(off, 24)) return false;
  f.emSize = r.F32(off + 4);
  f.unit = int(r.U32(off + 8));
  f.style = r.I32(off + 12);
  const uint32_t n = r.U32(off + 20);
  // The family is up to 256 UTF-16 units, all of which must be in the record.
  if (!FiniteF(f.emSize) || n > 256 || !r.Has(off + 24, size_t(n) * 2)) return false;
  f.family.clear();
  for (uint32_t i = 0; i < n; ++i) {
    const uint16_t c = r.U16(off + 24 + 2 * size_t(i));
    // Reading stops at the first NUL, and code units of 0x80 or more are dropped, so the family
    // keeps only ASCII.
    if (c == 0) break;
    if (c < 0x80) f.family.push_back(char(c));
  }
  return true;
}

bool ReadFormat(const TMfRecord& r, size_t off, StringFormat& f) {
  if (!r.Has(off, 20)) return false;
  // The word at off+8 is skipped; only flags and the two alignments are kept.
  f.flags = r.U32(off + 4);
  f.align = int(r.U32(off + 12));
  f.lineAlign = int(r.U32(off + 16));
  return true;
}

bool ReadBrush(const TMfRecord& r, size_t off, Brush& b, TMfCanvas& canvas) {
  if (!r.Has(off, 12)) return false;
  const uint32_t type = r.U32(off + 4);
  const size_t d = off + 8;
  // The brush is reset first so fields from an earlier kind do not carry into this one.
  b = Brush();
  switch (type) {
    // Solid needs only the colour at d, which the 12-byte check already covers.
    case 0: b.kind = Brush::Solid, b.color = r.U32(d); return true;
    case 1:
      if (!r.Has(d, 12)) return false;
      b.kind = Brush::Hatch, b.hatch = int(r.U32(d)), b.color = r.U32(d + 4), b.back = r.U32(d + 8);
      return true;
    case 2: {
      const uint32_t flags = r.U32(d);
      size_t at = d + 8;
      if (flags & 0x02) {
        if (!ReadXform(r, at, b.transform)) return false;
        at += 24;
      }
      b.kind = Brush::Texture;
      // Grey stays as the brush colour, and the texture brush counts as read even when its image
      // cannot be decoded, leaving texture empty.
      b.color = 0xFF808080;
      return ReadImage(r, at, b.texture, canvas) || true;
    }
    case 3: {
      if (!r.Has(d, 24)) return false;
      const uint32_t flags = r.U32(d), n = r.U32(d + 20);
      b.kind = Brush::PathGradient;
      // The centre colour is at d+8 and the centre point at d+12, then n surrounding colours. Only
      // the first is kept as back, and n=0 makes back the centre colour.
      b.color = r.U32(d + 8);
      b.centre = PointF(r, d + 12);
      if (n > kMaxStops || !r.Has(d + 24, size_t(n) * 4)) return false;
      b.back = n ? r.U32(d + 24) : b.color;
      size_t at = d + 24 + size_t(n) * 4;
      // The boundary comes either from a size-prefixed path, keeping just its points, or from a
      // counted list of float points.
      if (flags & 0x01) {
        const uint32_t size = r.U32(at);
        Path p;
        if (!r.Has(at + 4, size) || !ReadPath(r, at + 4, at + 4 + size, p)) return false;
        b.boundary = p.points;
        at += 4 + size;
      } else {
        const uint32_t count = r.U32(at);
        if (!ReadPoints(r, at + 4, count, 0, b.boundary)) return false;
        at += 4 + size_t(count) * 8;
      }
      // An optional transform that fails to read is ignored and leaves the identity.
      if (flags & 0x02) ReadXform(r, at, b.transform);
      return true;
    }
    case 4: {
      if (!r.Has(d, 40)) return false;
      const uint32_t flags = r.U32(d), wrap = r.U32(d + 4);
      b.kind = Brush::Linear;
      const TMfPoint o = PointF(r, d + 8), s = PointF(r, d + 16);
      b.from = o;
      // The gradient runs along the top edge of the rectangle, from its origin to origin.x + width
      // at the same y.
      b.to = {o.x + s.x, o.y};
      b.color = r.U32(d + 24);
      b.back = r.U32(d + 28);
      // Wrap codes below 4 tile; 1 and 3 also mirror. For example wrap 3 tiles and reflects, and
      // wrap 4 does neither.
      b.tile = wrap < 4;
      b.reflect = wrap == 1 || wrap == 3;
      size_t at = d + 40;
      if (flags & 0x02) {
        if (!ReadXform(r, at, b.transform)) return false;
        at += 24;
      }
      if (flags & 0x04) {  // preset colours: positions, then colours
        const uint32_t n = r.U32(at);
        // A bad stop count keeps the plain two-colour gradient, returning true with no stops.
        if (n < 2 || n > kMaxStops || !r.Has(at + 4, size_t(n) * 8)) return true;
        for (uint32_t i = 0; i < n; ++i) {
          b.stopPos.push_back(r.F32(at + 4 + 4 * size_t(i)));
          b.stopColor.push_back(r.U32(at + 4 + size_t(n) * 4 + 4 * size_t(i)));
        }
      } else if (flags & 0x08) {  // blend factors: positions, then the share of the end colour
        const uint32_t n = r.U32(at);
        if (n < 2 || n > kMaxStops || !r.Has(at + 4, size_t(n) * 8)) return true;
        // Each factor blends every ARGB byte linearly from color to back. For example factor 0.5
        // between 0xFF000000 and 0xFFFFFFFF gives 0xFF808080.
        auto mix = [&](double f) {
          f = std::clamp(f, 0.0, 1.0);
          uint32_t c = 0;
          for (int k = 0; k < 32; k += 8) {
            const double a = (b.color >> k) & 0xFF, e = (b.back >> k) & 0xFF;
            c |= uint32_t(std::lround(a + (e - a) * f)) << k;
          }
          return c;
        };
        for (uint32_t i = 0; i < n; ++i) {
          b.stopPos.push_back(r.F32(at + 4 + 4 * size_t(i)));
          b.stopColor.push_back(mix(r.F32(at + 4 + size_t(n) * 4 + 4 * size_t(i))));
        }
      }
      // Positions that are not finite become 0; positions are not otherwise checked or sorted.
      for (float& v : b.stopPos)
        if (!std::isfinite(v)) v = 0;
      return true;
    }
    default: return false;
  }
}

namespace {

// Shapes of the anchor caps, in pen widths.
CapShape AnchorCap(int cap) {
  CapShape c;
  switch (cap) {
    // Square three pen widths across; 0x12 is a 16-point circle of radius 2, 0x13 a diamond, 0x14
    // a triangle with its tip at the line end and its base 4 widths back. Other codes give no
    // shape.
    case 0x11: c.points = {{-1.5, -1.5}, {1.5, -1.5}, {1.5, 1.5}, {-1.5, 1.5}}; break;
    case 0x12:
      for (int i = 0; i < 16; ++i) c.points.push_back({2 * std::cos(i * 3.14159265 / 8), 2 * std::sin(i * 3.14159265 / 8)});
      break;
    case 0x13: c.points = {{0, 2}, {2, 0}, {0, -2}, {-2, 0}}; break;
    case 0x14: c.points = {{0, 0}, {2, -4}, {-2, -4}}; break;
    default: break;
  }
  return c;
}

// A custom cap: an adjustable arrow, or the fill (or else line) path of a default cap.
CapShape CustomCap(const TMfRecord& r, size_t off, size_t size) {
  CapShape c;
  // The sub-record ending at off+size keeps ReadPath inside the cap's bytes.
  if (size < 8 || !r.Has(off, size)) return c;
  const TMfRecord sub{r.p, off + size};
  const uint32_t type = sub.U32(off + 4);
  if (type == 1) {
    const double w = sub.F32(off + 8), h = sub.F32(off + 12);
    if (!FiniteF(w) || !FiniteF(h) || std::fabs(w) > 100 || std::fabs(h) > 100) return c;
    // Adjustable arrow: tip at the line end and base h pen widths back, w wide. Its fill comes
    // from the word at off+20.
    c.points = {{0, 0}, {w / 2, -h}, {-w / 2, -h}};
    c.fill = sub.U32(off + 20) != 0;
    return c;
  }
  const uint32_t flags = sub.U32(off + 8);
  size_t at = off + 8 + 4 * 8 + 16;  // data flags .. width scale, then the two hot spots
  // One of the low two flag bits must be set; bit 0 chooses a filled shape, otherwise an outline.
  // The offset skips the fixed fields to the path size.
  if (!(flags & 3) || !sub.Has(at, 4)) return c;
  const uint32_t n = sub.U32(at);
  Path path;
  // Paths over 256 points, or with any coordinate beyond 100 pen widths, give an empty shape, so
  // the anchor cap is used instead.
  if (!sub.Has(at + 4, n) || !ReadPath(sub, at + 4, at + 4 + n, path) || path.points.size() > 256) return c;
  for (const TMfPoint& q : path.points)
    if (std::fabs(q.x) > 100 || std::fabs(q.y) > 100) return CapShape();
  c.points = path.points;
  c.fill = flags & 1;
  return c;
}

}  // namespace

bool ReadPen(const TMfRecord& r, size_t off, Pen& p, TMfCanvas& canvas) {
  if (!r.Has(off, 20)) return false;
  // Flags at off+8, unit at off+12 and width at off+16. A width out of range becomes 1.
  const uint32_t flags = r.U32(off + 8);
  p = Pen();
  p.unit = int(r.U32(off + 12));
  p.width = r.F32(off + 16);
  if (!FiniteF(p.width)) p.width = 1;
  size_t at = off + 20;
  // Advances past n bytes, then reports whether they lay inside the record. Fields must be
  // consumed in flag-bit order, since each offset depends on the ones before it.
  auto skip = [&](size_t n) { at += n; return r.Has(at - n, n); };
  if (flags & 0x0001 && !skip(24)) return false;  // transform
  if (flags & 0x0002) {
    p.startCap = r.I32(at);
    if (!skip(4)) return false;
  }
  if (flags & 0x0004) {
    p.endCap = r.I32(at);
    if (!skip(4)) return false;
  }
  if (flags & 0x0008 && !skip(4)) return false;  // join
  if (flags & 0x0010 && !skip(4)) return false;  // miter limit
  if (flags & 0x0020) {
    p.style = r.I32(at);
    if (!skip(4)) return false;
  }
  if (flags & 0x0040 && !skip(4)) return false;  // dashed line cap
  if (flags & 0x0080 && !skip(4)) return false;  // dash offset
  if (flags & 0x0100) {
    const uint32_t n = r.U32(at);
    // At most 64 dash lengths. Negative lengths become 0 and non-finite ones become 1, and a solid
    // style turns into the custom style 5.
    if (n > 64 || !r.Has(at + 4, size_t(n) * 4)) return false;
    for (uint32_t i = 0; i < n; ++i) {
      const double v = r.F32(at + 4 + 4 * size_t(i));
      p.dashes.push_back(FiniteF(v) ? std::max(v, 0.0) : 1);
    }
    at += 4 + size_t(n) * 4;
    if (p.style == 0) p.style = 5;
  }
  if (flags & 0x0200 && !skip(4)) return false;  // alignment
  for (uint32_t bit : {0x0400u, 0x0800u, 0x1000u}) {  // compound lines (floats) and custom caps (bytes)
    if (!(flags & bit)) continue;
    // Compound-line counts are in floats (4 bytes each) and custom-cap sizes in bytes. Compound
    // data is skipped, and caps are parsed from their spans.
    const size_t n = size_t(r.U32(at)) * (bit == 0x0400u ? 4 : 1);
    if (!r.Has(at + 4, n)) return false;
    if (bit == 0x0800u) p.startShape = CustomCap(r, at + 4, n);
    if (bit == 0x1000u) p.endShape = CustomCap(r, at + 4, n);
    at += 4 + n;
  }
  // Anchor shapes are used only when no custom cap produced points.
  if (p.startShape.points.empty()) p.startShape = AnchorCap(p.startCap);
  if (p.endShape.points.empty()) p.endShape = AnchorCap(p.endCap);
  // An unreadable brush leaves the default opaque black solid brush, and the pen still counts as
  // read.
  if (!ReadBrush(r, at, p.brush, canvas)) p.brush = Brush();
  return true;
}

}  // namespace emfplus
