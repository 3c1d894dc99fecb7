// Enhanced metafile records.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "imaging/codecs/metafile/emfplus.h"
#include "imaging/codecs/metafile/mfdib.h"
#include "imaging/codecs/metafile/mfrecords.h"

// Reinterprets the 32-bit field at o as an IEEE float through memcpy rather than through a pointer
// cast.
float TMfRecord::F32(size_t o) const {
  const uint32_t u = U32(o);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

namespace {

// These are record type numbers as read from each record's first field. Draws and the 16-bit
// mapping in Record depend on their numeric order.
enum : uint32_t {
  EMR_HEADER = 1, EMR_POLYBEZIER = 2, EMR_POLYGON = 3, EMR_POLYLINE = 4, EMR_POLYBEZIERTO = 5, EMR_POLYLINETO = 6,
  EMR_POLYPOLYLINE = 7, EMR_POLYPOLYGON = 8, EMR_SETWINDOWEXTEX = 9, EMR_SETWINDOWORGEX = 10,
  EMR_SETVIEWPORTEXTEX = 11, EMR_SETVIEWPORTORGEX = 12, EMR_EOF = 14, EMR_SETPIXELV = 15, EMR_SETMAPMODE = 17,
  EMR_SETBKMODE = 18, EMR_SETPOLYFILLMODE = 19, EMR_SETROP2 = 20, EMR_SETTEXTALIGN = 22, EMR_SETTEXTCOLOR = 24,
  EMR_SETBKCOLOR = 25, EMR_MOVETOEX = 27, EMR_EXCLUDECLIPRECT = 29, EMR_INTERSECTCLIPRECT = 30,
  EMR_SCALEVIEWPORTEXTEX = 31, EMR_SCALEWINDOWEXTEX = 32, EMR_SAVEDC = 33, EMR_RESTOREDC = 34,
  EMR_SETWORLDTRANSFORM = 35, EMR_MODIFYWORLDTRANSFORM = 36, EMR_SELECTOBJECT = 37, EMR_CREATEPEN = 38,
  EMR_CREATEBRUSHINDIRECT = 39, EMR_DELETEOBJECT = 40, EMR_ANGLEARC = 41, EMR_ELLIPSE = 42, EMR_RECTANGLE = 43,
  EMR_ROUNDRECT = 44, EMR_ARC = 45, EMR_CHORD = 46, EMR_PIE = 47, EMR_CREATEPALETTE = 49, EMR_LINETO = 54,
  EMR_ARCTO = 55, EMR_POLYDRAW = 56, EMR_SETARCDIRECTION = 57, EMR_BEGINPATH = 59, EMR_ENDPATH = 60,
  EMR_CLOSEFIGURE = 61, EMR_FILLPATH = 62, EMR_STROKEANDFILLPATH = 63, EMR_STROKEPATH = 64,
  EMR_SELECTCLIPPATH = 67, EMR_ABORTPATH = 68, EMR_COMMENT = 70, EMR_FILLRGN = 71, EMR_INVERTRGN = 73, EMR_PAINTRGN = 74,
  EMR_EXTSELECTCLIPRGN = 75, EMR_BITBLT = 76, EMR_STRETCHBLT = 77, EMR_SETDIBITSTODEVICE = 80,
  EMR_STRETCHDIBITS = 81, EMR_EXTCREATEFONTINDIRECTW = 82, EMR_EXTTEXTOUTA = 83, EMR_EXTTEXTOUTW = 84,
  EMR_POLYBEZIER16 = 85, EMR_POLYGON16 = 86, EMR_POLYLINE16 = 87, EMR_POLYBEZIERTO16 = 88, EMR_POLYLINETO16 = 89,
  EMR_POLYPOLYLINE16 = 90, EMR_POLYPOLYGON16 = 91, EMR_POLYDRAW16 = 92, EMR_CREATEMONOBRUSH = 93,
  EMR_CREATEDIBPATTERNBRUSHPT = 94, EMR_EXTCREATEPEN = 95, EMR_CREATECOLORSPACE = 99,
  EMR_SMALLTEXTOUT = 108, EMR_ALPHABLEND = 114, EMR_TRANSPARENTBLT = 116, EMR_GRADIENTFILL = 118,
  EMR_CREATECOLORSPACEW = 122,
};

// Upper bound on the object table's index range, whatever count the header declares.
constexpr size_t kMaxHandles = 65536;

// Keeps the low 24 colour bits and drops the top byte, so 0x02FF0000 becomes 0xFF0000.
TColor Colour(uint32_t c) { return c & 0xFFFFFF; }

// Encodes each code point in one to four UTF-8 bytes, chosen by its range; U+00E9, for example,
// becomes 0xC3 0xA9.
std::string Utf8(const std::u32string& s) {
  std::string o;
  for (char32_t c : s) {
    if (c < 0x80) {
      o.push_back(char(c));
    } else if (c < 0x800) {
      o.push_back(char(0xC0 | (c >> 6)));
      o.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      o.push_back(char(0xE0 | (c >> 12)));
      o.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      o.push_back(char(0x80 | (c & 0x3F)));
    } else {
      o.push_back(char(0xF0 | (c >> 18)));
      o.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      o.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      o.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return o;
}

// Replays classic records on a TMfPlayer. Drawing records become player calls and attribute
// records change pl_.dc. Created pens, brushes and fonts wait in objects_ until a select record
// copies them into the state.
class EmfPlayback {
 public:
  // The handle count is clamped to 1..65536. A header claiming 0 still gets a table, but one that
  // rejects every index.
  EmfPlayback(TMfPlayer& pl, uint32_t handles) : pl_(pl), handles_(std::clamp<size_t>(handles, 1, kMaxHandles)) {
    pl_.dc.pen.cosmetic = true;
  }
  void Record(uint32_t type, const TMfRecord& r);

 private:
  TMfPolyline Points(const TMfRecord& r, size_t off, uint32_t count, bool small) const;
  void Poly(uint32_t type, const TMfRecord& r, bool small);
  void PolyPoly(const TMfRecord& r, bool polygon, bool small);
  std::vector<TMfPolyline> Region(const TMfRecord& r, size_t off, uint32_t size) const;
  void Select(uint32_t index);
  // Index 0 and indexes at or past handles_ give null. Any other index creates an empty entry on
  // first use, so the map grows only with the indexes that records name.
  TMfObject* Slot(uint32_t index) { return index > 0 && index < handles_ ? &objects_[index] : nullptr; }
  bool Dib(const TMfRecord& r, size_t offBmi, size_t cbBmi, size_t offBits, size_t cbBits, bool alpha, TMfImage& img,
           bool& bottomUp) const;
  void Blit(uint32_t type, const TMfRecord& r);
  void DibBlit(uint32_t type, const TMfRecord& r);
  void Text(uint32_t type, const TMfRecord& r);
  void SmallText(const TMfRecord& r);
  void Gradient(const TMfRecord& r);
  void MapMode(int mode);
  static TMfXform Xform(const TMfRecord& r, size_t off, bool& ok);

  TMfPlayer& pl_;
  // The header's handle count is only a promise: slots exist once a record names them.
  size_t handles_;
  std::unordered_map<uint32_t, TMfObject> objects_;
};

// Reads the six floats of a transform at o. ok is false when the 24 bytes are not all inside the
// record or any value is infinite or NaN; callers then skip the changes that need the values.
TMfXform EmfPlayback::Xform(const TMfRecord& r, size_t o, bool& ok) {
  TMfXform x;
  x.m11 = r.F32(o), x.m12 = r.F32(o + 4), x.m21 = r.F32(o + 8), x.m22 = r.F32(o + 12);
  x.dx = r.F32(o + 16), x.dy = r.F32(o + 20);
  ok = r.Has(o, 24) && std::isfinite(x.m11) && std::isfinite(x.m12) && std::isfinite(x.m21) &&
       std::isfinite(x.m22) && std::isfinite(x.dx) && std::isfinite(x.dy);
  return x;
}

TMfPolyline EmfPlayback::Points(const TMfRecord& r, size_t off, uint32_t count, bool small) const {
  // Each point takes 4 bytes in 16-bit records and 8 otherwise. The whole span is checked before
  // reading, so 3 small points need 12 bytes at off, and a short record or a count of 0 gives an
  // empty list.
  const size_t each = small ? 4 : 8;
  if (!r.Has(off, size_t(count) * each)) return {};
  TMfPolyline pts(count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t o = off + i * each;
    pts[i] = small ? TMfPoint{double(r.I16(o)), double(r.I16(o + 2))} : TMfPoint{double(r.I32(o)), double(r.I32(o + 4))};
  }
  return pts;
}

void EmfPlayback::Poly(uint32_t type, const TMfRecord& r, bool small) {
  // Bounds occupy bytes 8 to 23, the point count is at 24 and the points start at 28. An empty
  // point list draws nothing.
  const TMfPolyline pts = Points(r, 28, r.U32(24), small);
  if (pts.empty()) return;
  switch (type) {
    case EMR_POLYBEZIER: pl_.PolyBezier(pts, false); break;
    case EMR_POLYGON: pl_.Polygons({pts}); break;
    case EMR_POLYLINE: pl_.Polyline(pts); break;
    case EMR_POLYBEZIERTO: pl_.PolyBezier(pts, true); break;
    case EMR_POLYLINETO: pl_.PolylineTo(pts); break;
    default: break;
  }
}

void EmfPlayback::PolyPoly(const TMfRecord& r, bool polygon, bool small) {
  // n is the number of figures and total the number of points. The n 32-bit counts start at 32 and
  // the points follow them.
  const uint32_t n = r.U32(24), total = r.U32(28);
  if (!r.Has(32, size_t(n) * 4)) return;
  const TMfPolyline all = Points(r, 32 + size_t(n) * 4, total, small);
  if (all.empty()) return;
  std::vector<TMfPolyline> polys;
  size_t at = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t c = r.U32(32 + size_t(i) * 4);
    // A count that would run past the points drops the whole record. at never exceeds all.size(),
    // so the subtraction cannot wrap. Counts 3 and 4 with total 7 make figures [0,3) and [3,7);
    // unused trailing points are ignored.
    if (c > all.size() - at) return;
    polys.emplace_back(all.begin() + long(at), all.begin() + long(at + c));
    at += c;
  }
  if (polygon) {
    pl_.Polygons(polys);
  } else {
    for (const TMfPolyline& p : polys) pl_.Polyline(p);
  }
}

std::vector<TMfPolyline> EmfPlayback::Region(const TMfRecord& r, size_t off, uint32_t size) const {
  std::vector<TMfPolyline> rects;
  // Region data is a 32-byte header, with the rectangle count at 8, followed by 16-byte
  // rectangles. A size below 32 or one that runs past the record yields no rectangles.
  if (size < 32 || !r.Has(off, size)) return rects;
  const uint32_t count = r.U32(off + 8);
  // The count must fit the bytes after the header: a size of 64 allows at most 2 rectangles.
  if (size_t(count) > (size - 32) / 16) return rects;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t o = off + 32 + size_t(i) * 16;
    const double l = r.I32(o), t = r.I32(o + 4), rr = r.I32(o + 8), b = r.I32(o + 12);
    // Each rectangle becomes a four-corner outline for FillRects or ClipRects.
    rects.push_back({{l, t}, {rr, t}, {rr, b}, {l, b}});
  }
  return rects;
}

void EmfPlayback::Select(uint32_t index) {
  TMfState& dc = pl_.dc;
  // A set high bit marks a stock object. 0 to 4 are solid brushes from white to black, 5 is brush
  // style 1, 6 and 7 are white and black pens, and 8 is pen style 5. 10 to 17 except 15 reset the
  // font, three of them to Courier New. Other stock values change nothing.
  if (index & 0x80000000u) {
    const uint32_t stock = index & 0x7FFFFFFF;
    static const TColor grays[5] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
    if (stock <= 4) dc.brush = TMfBrush{0, grays[stock], 0, nullptr};
    else if (stock == 5) dc.brush = TMfBrush{1, 0, 0, nullptr};
    else if (stock == 6 || stock == 7) dc.pen = TMfPen{0, 0, stock == 6 ? clWhite : clBlack, true, false, {}};
    else if (stock == 8) dc.pen = TMfPen{5, 0, 0, true, false, {}};
    else if (stock >= 10 && stock <= 17 && stock != 15) {
      dc.font = TMfFont();
      if (stock == 10 || stock == 11 || stock == 16) dc.font.face = "Courier New";
    }
    return;
  }
  // Slots that hold other kinds, such as palettes, leave the state unchanged.
  const TMfObject* o = Slot(index);
  if (!o) return;
  switch (o->kind) {
    case TMfObject::Pen: dc.pen = o->pen; break;
    case TMfObject::Brush: dc.brush = o->brush; break;
    case TMfObject::Font: dc.font = o->font; break;
    default: break;
  }
}

bool EmfPlayback::Dib(const TMfRecord& r, size_t offBmi, size_t cbBmi, size_t offBits, size_t cbBits, bool alpha,
                      TMfImage& img, bool& bottomUp) const {
  // An empty header, or a header or pixel slice outside the record, rejects the image before
  // decoding.
  if (cbBmi == 0 || !r.Has(offBmi, cbBmi) || !r.Has(offBits, cbBits)) return false;
  return MfDecodeDib(r.p + offBmi, cbBmi, r.p + offBits, cbBits, alpha, img, bottomUp);
}

// BITBLT, STRETCHBLT, ALPHABLEND, TRANSPARENTBLT: the source is a device context's bitmap.
void EmfPlayback::Blit(uint32_t type, const TMfRecord& r) {
  // The fixed part runs to byte 100. It holds the destination rectangle at 24, the raster
  // operation at 40, the source origin at 44, and the source bitmap's header and bits offsets and
  // sizes at 84 to 96.
  if (!r.Has(0, 100)) return;
  const double x = r.I32(24), y = r.I32(28), w = r.I32(32), h = r.I32(36);
  const uint32_t rop = r.U32(40);
  const double sx = r.I32(44), sy = r.I32(48);
  TMfImage img;
  bool bottomUp = false;
  const bool alpha = type == EMR_ALPHABLEND;
  const bool hasSource = Dib(r, r.U32(84), r.U32(88), r.U32(92), r.U32(96), alpha, img, bottomUp);
  double sw = w, sh = h;
  // Stretching types carry a source size at 100 and 104. BITBLT, and records too short to hold
  // that size, copy at the destination size.
  if (type != EMR_BITBLT && r.Has(100, 8)) sw = r.I32(100), sh = r.I32(104);
  if (type == EMR_ALPHABLEND) {
    if (!hasSource) return;
    // For ALPHABLEND the raster operation field holds blend settings: bits 16 to 23 give the
    // constant alpha and bit 24 asks for per-pixel alpha. So 0x01FF0000 blends at full constant
    // alpha and keeps the bitmap's alpha.
    const int constAlpha = (rop >> 16) & 0xFF;
    if (!(rop >> 24 & 1)) img.alpha.clear();  // no AC_SRC_ALPHA: constant alpha only
    pl_.Blit(&img, sx, sy, sw, sh, x, y, w, h, TMfCanvas::BlitMode::AlphaBlend, 0, constAlpha);
  } else if (type == EMR_TRANSPARENTBLT) {
    // The field's low 24 bits name the colour to leave transparent.
    if (hasSource) pl_.Blit(&img, sx, sy, sw, sh, x, y, w, h, TMfCanvas::BlitMode::Transparent, Colour(rop));
  } else {
    // With no bitmap attached this path still runs with a null image, while alpha and transparent
    // blits without a source are skipped above.
    pl_.Blit(hasSource ? &img : nullptr, sx, sy, sw, sh, x, y, w, h, TMfCanvas::BlitMode::Rop, rop);
  }
}

// STRETCHDIBITS and SETDIBITSTODEVICE: source coordinates count from the DIB's first stored row.
void EmfPlayback::DibBlit(uint32_t type, const TMfRecord& r) {
  // The destination is at 24, the source rectangle at 32 to 44, and the bitmap offsets and sizes
  // at 48 to 60. STRETCHDIBITS adds the raster operation at 68 and the destination size at 72.
  // SETDIBITSTODEVICE copies at source size with 0x00CC0020, the plain source copy.
  if (!r.Has(0, 76)) return;
  const double x = r.I32(24), y = r.I32(28), sx = r.I32(32), sy = r.I32(36), sw = r.I32(40), sh = r.I32(44);
  TMfImage img;
  bool bottomUp = false;
  if (!Dib(r, r.U32(48), r.U32(52), r.U32(56), r.U32(60), false, img, bottomUp)) return;
  double w = sw, h = sh;
  uint32_t rop = 0x00CC0020;
  if (type == EMR_STRETCHDIBITS) {
    rop = r.U32(68);
    w = r.I32(72);
    h = r.I32(76);
  }
  // Bottom-up bitmaps store the last row first, so source y is turned into a top-down row: height
  // 100, sy 10 and sh 20 give top 70.
  const double top = bottomUp ? img.height - sy - sh : sy;
  pl_.Blit(&img, sx, top, sw, sh, x, y, w, h, TMfCanvas::BlitMode::Rop, rop);
}

void EmfPlayback::Text(uint32_t type, const TMfRecord& r) {
  // The reference point is at 36, the character count at 44, the string offset at 48, the options
  // at 52, the clip rectangle at 56 to 68 and the advances offset at 72.
  if (!r.Has(0, 76)) return;
  const TMfPoint p{double(r.I32(36)), double(r.I32(40))};
  const uint32_t n = r.U32(44), offString = r.U32(48), options = r.U32(52), offDx = r.U32(72);
  const bool wide = type == EMR_EXTTEXTOUTW;
  // Wide records hold two bytes per character, so n characters need 2n bytes at the string offset.
  // The active font's symbol setting is passed to both decoders.
  const size_t bytes = size_t(n) * (wide ? 2 : 1);
  if (!r.Has(offString, bytes)) return;
  const std::u32string text =
      wide ? MfDecodeUtf16(r.p + offString, n, pl_.dc.font.Symbols()) : MfDecodeAnsi(r.p + offString, n, pl_.dc.font.Symbols());
  std::vector<double> dx;
  const size_t step = (options & 0x2000) ? 8 : 4;  // ETO_PDY: pairs
  // Advances are read only when the offset is nonzero and they lie wholly inside the record. With
  // pairs, only the first value of each pair is kept. Missing advances leave dx empty.
  if (offDx && r.Has(offDx, size_t(n) * step))
    for (uint32_t i = 0; i < n; ++i) dx.push_back(r.I32(offDx + i * step));
  const double rect[4] = {double(r.I32(56)), double(r.I32(60)), double(r.I32(64)), double(r.I32(68))};
  // Option bit 0x100 means no rectangle is passed.
  pl_.Text(p, text, options, (options & 0x100) ? nullptr : rect, dx);
}

void EmfPlayback::SmallText(const TMfRecord& r) {
  // The point is at 8, the count at 16 and the options at 20. The text starts at 36, or at 52 when
  // a 16-byte rectangle comes before it.
  const TMfPoint p{double(r.I32(8)), double(r.I32(12))};
  const uint32_t n = r.U32(16), options = r.U32(20);
  size_t at = 36;
  double rect[4] = {0, 0, 0, 0};
  const bool hasRect = !(options & 0x100);
  if (hasRect) {
    for (int i = 0; i < 4; ++i) rect[i] = r.I32(at + 4 * size_t(i));
    at += 16;
  }
  // Option bit 0x200 selects one byte per character, decoded as ANSI; otherwise the text is
  // UTF-16, so 5 characters need 5 or 10 bytes.
  const bool small = options & 0x200;
  if (!r.Has(at, size_t(n) * (small ? 1 : 2))) return;
  const std::u32string text =
      small ? MfDecodeAnsi(r.p + at, n, pl_.dc.font.Symbols()) : MfDecodeUtf16(r.p + at, n, pl_.dc.font.Symbols());
  pl_.Text(p, text, options, hasRect ? rect : nullptr, {});
}

void EmfPlayback::Gradient(const TMfRecord& r) {
  // The vertex count is at 24, the mesh count at 28 and the mode at 32. 16-byte vertices start at
  // 36 and the meshes follow: 12 bytes of three indexes for triangles (mode 2), 8 bytes of two for
  // rectangles (modes 0 and 1). Other modes draw nothing.
  const uint32_t nv = r.U32(24), nm = r.U32(28), mode = r.U32(32);
  const size_t meshAt = 36 + size_t(nv) * 16, meshSize = mode == 2 ? 12 : 8;
  if (!r.Has(36, size_t(nv) * 16) || !r.Has(meshAt, size_t(nm) * meshSize)) return;
  struct V {
    TMfPoint d;
    double c[3];
  };
  // Vertices are moved to device space before shading. Colour words are read blue first, to match
  // the bgr callback, and divided by 257 so 65535 maps to 255. An index past nv skips only that
  // mesh.
  auto vertex = [&](uint32_t i, V& v) {
    if (i >= nv) return false;
    const size_t o = 36 + size_t(i) * 16;
    v.d = pl_.Dev({double(r.I32(o)), double(r.I32(o + 4))});
    v.c[0] = r.U16(o + 12) / 257.0, v.c[1] = r.U16(o + 10) / 257.0, v.c[2] = r.U16(o + 8) / 257.0;
    return true;
  };
  for (uint32_t m = 0; m < nm; ++m) {
    const size_t o = meshAt + size_t(m) * meshSize;
    if (mode == 2) {
      V a, b, c;
      if (!vertex(r.U32(o), a) || !vertex(r.U32(o + 4), b) || !vertex(r.U32(o + 8), c)) continue;
      // det is twice the signed triangle area. Near zero, or NaN, the triangle is skipped, since
      // the weights below divide by it.
      const double det = (b.d.y - c.d.y) * (a.d.x - c.d.x) + (c.d.x - b.d.x) * (a.d.y - c.d.y);
      if (!(std::fabs(det) > 1e-12)) continue;
      pl_.canvas.FillShaded({{a.d, b.d, c.d}}, [&](double x, double y, uint8_t* bgr) {
        // These are barycentric weights of the pixel: at vertex a, wa is 1 and the others are 0,
        // so the pixel takes a's colour.
        const double wa = ((b.d.y - c.d.y) * (x - c.d.x) + (c.d.x - b.d.x) * (y - c.d.y)) / det;
        const double wb = ((c.d.y - a.d.y) * (x - c.d.x) + (a.d.x - c.d.x) * (y - c.d.y)) / det;
        const double wc = 1 - wa - wb;
        for (int k = 0; k < 3; ++k)
          bgr[k] = uint8_t(std::clamp(wa * a.c[k] + wb * b.c[k] + wc * c.c[k] + 0.5, 0.0, 255.0));
      });
    } else if (mode <= 1) {
      V a, b;
      if (!vertex(r.U32(o), a) || !vertex(r.U32(o + 4), b)) continue;
      const bool horizontal = mode == 0;
      const double from = horizontal ? a.d.x : a.d.y, to = horizontal ? b.d.x : b.d.y;
      // The rectangle spans a and b. t runs from 0 at a's coordinate to 1 at b's, along x for mode
      // 0 or y for mode 1, clamped outside that span, and stays 0 when both coordinates coincide.
      pl_.canvas.FillShaded({{a.d, {b.d.x, a.d.y}, b.d, {a.d.x, b.d.y}}}, [&](double x, double y, uint8_t* bgr) {
        const double t = to == from ? 0 : std::clamp(((horizontal ? x : y) - from) / (to - from), 0.0, 1.0);
        for (int k = 0; k < 3; ++k) bgr[k] = uint8_t(a.c[k] + (b.c[k] - a.c[k]) * t + 0.5);
      });
    }
  }
}

// Leaving a fixed mapping mode for a scalable one keeps the scale of the mode left.
void EmfPlayback::MapMode(int mode) {
  if (mode < 1 || mode > 8) return;
  TMfState& dc = pl_.dc;
  // Moving from a fixed mode 2 to 6 into mode 7 or 8 first measures the transform with unit
  // extents. It then sets the viewport extents to the old-to-unit ratio, with y negated, so a
  // picture drawn at 2 device units per logical unit keeps that scale.
  if ((mode == 7 || mode == 8) && dc.mapMode >= 2 && dc.mapMode <= 6) {
    const TMfXform before = pl_.Full();
    dc.mapMode = 8;
    dc.winExt = {1, 1};
    dc.vpExt = {1, 1};
    pl_.UpdateTransform();
    const TMfXform unit = pl_.Full();
    // Ratio of the old scale to the unit one, per axis.
    const double kx = unit.ScaleX() > 0 ? before.ScaleX() / unit.ScaleX() : 1;
    const double ky = unit.ScaleY() > 0 ? before.ScaleY() / unit.ScaleY() : 1;
    dc.vpExt = {kx, -ky};
  }
  // Every other change just records the mode and recomputes the transform.
  dc.mapMode = mode;
  pl_.UpdateTransform();
}

void EmfPlayback::Record(uint32_t type, const TMfRecord& r) {
  TMfState& dc = pl_.dc;
  switch (type) {
    case EMR_POLYBEZIER:
    case EMR_POLYGON:
    case EMR_POLYLINE:
    case EMR_POLYBEZIERTO:
    case EMR_POLYLINETO: Poly(type, r, false); break;
    case EMR_POLYBEZIER16:
    case EMR_POLYGON16:
    case EMR_POLYLINE16:
    case EMR_POLYBEZIERTO16:
    // The 16-bit types 85 to 89 follow the same order as 2 to 6, so subtracting 83 maps POLYGON16
    // (86) to POLYGON (3).
    case EMR_POLYLINETO16: Poly(type - (EMR_POLYBEZIER16 - EMR_POLYBEZIER), r, true); break;
    case EMR_POLYPOLYLINE: PolyPoly(r, false, false); break;
    case EMR_POLYPOLYGON: PolyPoly(r, true, false); break;
    case EMR_POLYPOLYLINE16: PolyPoly(r, false, true); break;
    case EMR_POLYPOLYGON16: PolyPoly(r, true, true); break;
    case EMR_POLYDRAW:
    case EMR_POLYDRAW16: {
      const bool small = type == EMR_POLYDRAW16;
      // The point count is at 24 and the points start at 28, followed by one type byte per point.
      // A short record draws nothing.
      const uint32_t n = r.U32(24);
      const TMfPolyline pts = Points(r, 28, n, small);
      const size_t typesAt = 28 + size_t(n) * (small ? 4 : 8);
      if (pts.empty() || !r.Has(typesAt, n)) break;
      pl_.PolyDraw(pts, std::vector<uint8_t>(r.p + typesAt, r.p + typesAt + n));
      break;
    }
    case EMR_SETWINDOWEXTEX:
    case EMR_SETVIEWPORTEXTEX: {
      // Zero extents are ignored, and extents change only in modes 7 and 8; the other modes keep
      // theirs fixed.
      const double cx = r.I32(8), cy = r.I32(12);
      if (cx == 0 || cy == 0 || (dc.mapMode != 7 && dc.mapMode != 8)) break;
      (type == EMR_SETWINDOWEXTEX ? dc.winExt : dc.vpExt) = {cx, cy};
      pl_.UpdateTransform();
      break;
    }
    case EMR_SETWINDOWORGEX: dc.winOrg = {double(r.I32(8)), double(r.I32(12))}; pl_.UpdateTransform(); break;
    case EMR_SETVIEWPORTORGEX: dc.vpOrg = {double(r.I32(8)), double(r.I32(12))}; pl_.UpdateTransform(); break;
    case EMR_SCALEVIEWPORTEXTEX:
    case EMR_SCALEWINDOWEXTEX: {
      // Each axis extent is multiplied by numerator over denominator, so an x extent of 1000
      // scaled by 1/2 becomes 500. Any zero term drops the record.
      const double xn = r.I32(8), xd = r.I32(12), yn = r.I32(16), yd = r.I32(20);
      if (xn == 0 || xd == 0 || yn == 0 || yd == 0 || (dc.mapMode != 7 && dc.mapMode != 8)) break;
      TMfPoint& e = type == EMR_SCALEWINDOWEXTEX ? dc.winExt : dc.vpExt;
      e = {e.x * xn / xd, e.y * yn / yd};
      pl_.UpdateTransform();
      break;
    }
    case EMR_SETPIXELV: pl_.SetPixel({double(r.I32(8)), double(r.I32(12))}, Colour(r.U32(16))); break;
    case EMR_SETMAPMODE: MapMode(r.I32(8)); break;
    case EMR_SETBKMODE: dc.bkMode = r.I32(8); break;
    case EMR_SETPOLYFILLMODE: dc.polyFill = r.I32(8); break;
    case EMR_SETROP2: {
      const int v = r.I32(8);
      // Only binary raster operations 1 to 16 are accepted; other values keep the current one.
      if (v >= 1 && v <= 16) dc.rop2 = v;
      break;
    }
    case EMR_SETTEXTALIGN: dc.textAlign = r.U32(8); break;
    case EMR_SETTEXTCOLOR: dc.textColor = Colour(r.U32(8)); break;
    case EMR_SETBKCOLOR: dc.bkColor = Colour(r.U32(8)); break;
    case EMR_MOVETOEX: pl_.MoveTo({double(r.I32(8)), double(r.I32(12))}); break;
    case EMR_LINETO: pl_.LineTo({double(r.I32(8)), double(r.I32(12))}); break;
    case EMR_EXCLUDECLIPRECT: pl_.ExcludeClip(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
    case EMR_INTERSECTCLIPRECT: pl_.IntersectClip(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
    case EMR_SAVEDC: pl_.SaveDC(); break;
    case EMR_RESTOREDC: pl_.RestoreDC(r.I32(8)); break;
    case EMR_SETWORLDTRANSFORM: {
      bool ok = false;
      const TMfXform x = Xform(r, 8, ok);
      if (ok) dc.world = x, pl_.UpdateTransform();
      break;
    }
    case EMR_MODIFYWORLDTRANSFORM: {
      bool ok = false;
      const TMfXform x = Xform(r, 8, ok);
      // Mode 1 resets to identity even when the values are unreadable. Modes 2 and 3 combine the
      // record's transform with the current one through Then, in opposite orders, and mode 4
      // replaces it.
      switch (r.U32(32)) {
        case 1: dc.world = TMfXform(); break;
        case 2: if (ok) dc.world = x.Then(dc.world); break;
        case 3: if (ok) dc.world = dc.world.Then(x); break;
        case 4: if (ok) dc.world = x; break;
        default: break;
      }
      pl_.UpdateTransform();
      break;
    }
    case EMR_SELECTOBJECT: Select(r.U32(8)); break;
    case EMR_DELETEOBJECT:
      if (TMfObject* o = Slot(r.U32(8))) *o = TMfObject();
      break;
    // Pen fields are style at 12, width at 16 and colour at 24; the value at 20 is not read.
    case EMR_CREATEPEN:
      if (TMfObject* o = Slot(r.U32(8))) {
        *o = TMfObject();
        o->kind = TMfObject::Pen;
        o->pen.style = r.U32(12);
        o->pen.width = r.I32(16);
        o->pen.color = Colour(r.U32(24));
      }
      break;
    // Extended pens hold style at 28, width at 32, brush style at 36, colour at 40, dash count at
    // 48 and dashes from 52. A nonzero 0xF0000 part of the style makes the pen non-cosmetic and
    // sets dashesAnyWidth. Up to 16 dash lengths are read, and only when all are inside the
    // record.
    case EMR_EXTCREATEPEN:
      if (TMfObject* o = Slot(r.U32(8))) {
        *o = TMfObject();
        o->kind = TMfObject::Pen;
        TMfPen& p = o->pen;
        p.style = r.U32(28);
        p.width = r.U32(32);
        p.color = Colour(r.U32(40));
        p.cosmetic = (p.style & 0xF0000) == 0;
        p.dashesAnyWidth = !p.cosmetic;
        if (r.U32(36) == 1) p.style = (p.style & ~0xFu) | 5;  // a hollow brush draws nothing
        const uint32_t n = r.U32(48);
        if (n <= 16 && r.Has(52, size_t(n) * 4))
          for (uint32_t i = 0; i < n; ++i) p.userDashes.push_back(r.U32(52 + 4 * size_t(i)));
      }
      break;
    case EMR_CREATEBRUSHINDIRECT:
      if (TMfObject* o = Slot(r.U32(8))) {
        *o = TMfObject();
        o->kind = TMfObject::Brush;
        o->brush.style = r.U32(12);
        o->brush.color = Colour(r.U32(16));
        o->brush.hatch = int(r.U32(20));
      }
      break;
    case EMR_CREATEMONOBRUSH:
    case EMR_CREATEDIBPATTERNBRUSHPT:
      // Pattern brushes decode a bitmap from the offsets at 16 to 28 and charge its pixel count to
      // the canvas budget that PlayEmf checks after each record. A bitmap that fails to decode
      // leaves a solid gray brush.
      if (TMfObject* o = Slot(r.U32(8))) {
        *o = TMfObject();
        o->kind = TMfObject::Brush;
        auto img = std::make_shared<TMfImage>();
        bool bottomUp = false;
        if (Dib(r, r.U32(16), r.U32(20), r.U32(24), r.U32(28), false, *img, bottomUp)) {
          pl_.canvas.Charge(uint64_t(img->width) * uint64_t(img->height));
          o->brush.style = 5;
          o->brush.pattern = img;
        } else {
          o->brush.style = 0;
          o->brush.color = 0x808080;
        }
      }
      break;
    case EMR_EXTCREATEFONTINDIRECTW:
      // Font fields are height at 12, escapement at 20 and weight at 28, then one byte each for
      // italic, underline, strike-out and charset at 32 to 35.
      if (TMfObject* o = Slot(r.U32(8))) {
        *o = TMfObject();
        o->kind = TMfObject::Font;
        TMfFont& f = o->font;
        f.height = r.I32(12);
        f.escapement = r.I32(20);
        f.weight = r.I32(28);
        f.italic = r.U8(32);
        f.underline = r.U8(33);
        f.strikeOut = r.U8(34);
        f.charset = r.U8(35);
        if (r.Has(40, 64)) {
          // The face name is up to 32 UTF-16 units at 40, ending at the first zero unit.
          size_t n = 0;
          while (n < 32 && r.U16(40 + 2 * n)) ++n;
          f.face = Utf8(MfDecodeUtf16(r.p + 40, n, TMfSymbols::None));
        }
      }
      break;
    case EMR_CREATEPALETTE:
    case EMR_CREATECOLORSPACE:
    case EMR_CREATECOLORSPACEW:
      // Palettes and colour spaces only take their slot, so selecting them changes nothing.
      if (TMfObject* o = Slot(r.U32(8))) {
        *o = TMfObject();
        o->kind = TMfObject::Other;
      }
      break;
    case EMR_ANGLEARC:
      // The centre is at 8, the radius at 16, and the start and sweep angles are floats at 20 and
      // 24.
      pl_.AngleArc({double(r.I32(8)), double(r.I32(12))}, r.U32(16), r.F32(20), r.F32(24));
      break;
    case EMR_ELLIPSE: pl_.Ellipse(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
    case EMR_RECTANGLE: pl_.Rectangle(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
    case EMR_ROUNDRECT: pl_.RoundRect(r.I32(8), r.I32(12), r.I32(16), r.I32(20), r.I32(24), r.I32(28)); break;
    case EMR_ARC:
    case EMR_CHORD:
    case EMR_PIE:
    case EMR_ARCTO: {
      const TMfPlayer::ArcKind kind = type == EMR_ARC     ? TMfPlayer::ArcKind::Arc
                                      : type == EMR_CHORD ? TMfPlayer::ArcKind::Chord
                                      : type == EMR_PIE   ? TMfPlayer::ArcKind::Pie
                                                          : TMfPlayer::ArcKind::ArcTo;
      // The bounding box is at 8 to 20, followed by the start point at 24 and the end point at 32.
      pl_.Arc(kind, r.I32(8), r.I32(12), r.I32(16), r.I32(20), {double(r.I32(24)), double(r.I32(28))},
              {double(r.I32(32)), double(r.I32(36))});
      break;
    }
    case EMR_SETARCDIRECTION: dc.arcDirection = r.I32(8); break;
    case EMR_BEGINPATH: pl_.BeginPath(); break;
    case EMR_ENDPATH: pl_.EndPath(); break;
    case EMR_CLOSEFIGURE: pl_.CloseFigure(); break;
    case EMR_FILLPATH: pl_.FillPath(true, false); break;
    case EMR_STROKEANDFILLPATH: pl_.FillPath(true, true); break;
    case EMR_STROKEPATH: pl_.FillPath(false, true); break;
    case EMR_SELECTCLIPPATH: pl_.SelectClipPath(r.I32(8)); break;
    case EMR_ABORTPATH: pl_.AbortPath(); break;
    case EMR_FILLRGN:
      // The region size is at 24, the brush index at 28 and the region data at 32. Only a slot
      // that holds a brush fills.
      if (const TMfObject* o = Slot(r.U32(28)); o && o->kind == TMfObject::Brush)
        pl_.FillRects(Region(r, 32, r.U32(24)), o->brush);
      break;
    case EMR_PAINTRGN: pl_.FillRects(Region(r, 28, r.U32(24)), dc.brush); break;
    case EMR_INVERTRGN: {
      // The binary raster operation is set to 6 only for this fill and then restored, so later
      // drawing keeps the state's own operation.
      const int rop = dc.rop2;
      dc.rop2 = 6;  // R2_NOT
      pl_.FillRects(Region(r, 28, r.U32(24)), TMfBrush());
      dc.rop2 = rop;
      break;
    }
    // The region size is at 8, the clip mode at 12 and the rectangles start at 16.
    case EMR_EXTSELECTCLIPRGN: pl_.ClipRects(Region(r, 16, r.U32(8)), r.I32(12)); break;
    case EMR_BITBLT:
    case EMR_STRETCHBLT:
    case EMR_ALPHABLEND:
    case EMR_TRANSPARENTBLT: Blit(type, r); break;
    case EMR_SETDIBITSTODEVICE:
    case EMR_STRETCHDIBITS: DibBlit(type, r); break;
    case EMR_EXTTEXTOUTA:
    case EMR_EXTTEXTOUTW: Text(type, r); break;
    case EMR_SMALLTEXTOUT: SmallText(r); break;
    case EMR_GRADIENTFILL: Gradient(r); break;
    default: break;  // unknown or without effect on the picture
  }
}

}  // namespace

bool ParseEmfHeader(const std::vector<uint8_t>& data, TEmfHeader& h) {
  TMfRecord r{data.data(), data.size()};
  // Requires 88 bytes, a header type in the first field and the signature at 40. The header's own
  // size must be at least 88 and within the data.
  if (data.size() < 88 || r.U32(0) != EMR_HEADER || r.U32(40) != 0x464D4520) return false;
  const uint32_t size = r.U32(4);
  if (size < 88 || size > data.size()) return false;
  for (int i = 0; i < 4; ++i) {
    h.bounds[i] = r.I32(8 + 4 * size_t(i));
    h.frame[i] = r.I32(24 + 4 * size_t(i));
  }
  // The handle count is a 16-bit field at 52. The device size is at 72 in pixels and at 80 in
  // millimetres.
  h.handles = r.U16(52);
  const double devW = r.I32(72), devH = r.I32(76);
  double mmW = r.I32(80), mmH = r.I32(84);
  // The header's optional parts end where its description or pixel format begins.
  size_t end = size;
  // A description with nonzero length at 60, or a pixel format with nonzero size at 88, moves the
  // end back to its offset (64 or 92). Fields past that end are not read.
  if (r.U32(60) && r.U32(64) >= 88) end = std::min<size_t>(end, r.U32(64));
  if (end >= 100 && r.U32(88) && r.U32(92) >= 88) end = std::min<size_t>(end, r.U32(92));
  // The micrometre size at 100 and 104 replaces the millimetre size when the end reaches 108 and
  // both values are positive, so 508000 becomes 508.
  if (end >= 108 && r.I32(100) > 0 && r.I32(104) > 0) mmW = r.I32(100) / 1000.0, mmH = r.I32(104) / 1000.0;
  // Pixels per millimetre: 1280 pixels over 320 mm gives 4. Missing or nonpositive sizes, and any
  // ratio outside 0.01 to 1e5, fall back to 96 per inch, 96 / 25.4 ≈ 3.78.
  h.pxPerMmX = devW > 0 && mmW > 0 ? devW / mmW : 96 / 25.4;
  h.pxPerMmY = devH > 0 && mmH > 0 ? devH / mmH : 96 / 25.4;
  if (!(h.pxPerMmX > 0.01 && h.pxPerMmX < 1e5 && h.pxPerMmY > 0.01 && h.pxPerMmY < 1e5))
    h.pxPerMmX = h.pxPerMmY = 96 / 25.4;
  return true;
}

namespace {

constexpr uint32_t kPlusIdentifier = 0x2B464D45;  // "EMF+"

// An EMR_COMMENT whose identifier at 12 matches carries extended records from byte 16.
bool PlusComment(const TMfRecord& r) { return r.U32(0) == EMR_COMMENT && r.Has(0, 16) && r.U32(12) == kPlusIdentifier; }

// Lists the classic records that mark the canvas. Attribute, object and clip records are absent,
// so a dual file whose classic part only sets state still plays its extended records.
bool Draws(uint32_t type) {
  return (type >= EMR_POLYBEZIER && type <= EMR_POLYPOLYGON) || type == EMR_SETPIXELV ||
         (type >= EMR_ANGLEARC && type <= EMR_PIE) || type == EMR_LINETO || type == EMR_ARCTO ||
         type == EMR_POLYDRAW || (type >= EMR_FILLPATH && type <= EMR_STROKEPATH) ||
         (type >= EMR_FILLRGN && type <= EMR_PAINTRGN) || (type >= EMR_BITBLT && type <= EMR_STRETCHDIBITS) ||
         (type >= EMR_EXTTEXTOUTA && type <= EMR_POLYDRAW16) || type == EMR_SMALLTEXTOUT || type == EMR_ALPHABLEND ||
         type == EMR_TRANSPARENTBLT || type == EMR_GRADIENTFILL;
}

// Whether the picture is drawn by its extended records: files of those alone, and files of both
// whose classic records draw nothing. Otherwise the classic records stand for both.
bool PlaysExtended(const std::vector<uint8_t>& data) {
  // seen is set by the first extended comment whose type field at 16 is 0x4001. Bit 0 of its flags
  // at 18 sets dual; without that bit the answer is true at once.
  bool seen = false, dual = false;
  size_t pos = 0;
  while (pos + 8 <= data.size()) {
    const TMfRecord r{data.data() + pos, data.size() - pos};
    const uint32_t type = r.U32(0), size = r.U32(4);
    // A bad size ends the scan, and the result is whether the extended header was already seen.
    if (size < 8 || size > data.size() - pos) break;
    const TMfRecord rec{data.data() + pos, size};
    if (!seen && PlusComment(rec)) {
      if (rec.Has(16, 12) && rec.U16(16) == 0x4001) {
        seen = true;
        dual = rec.U16(18) & 1;
        if (!dual) return true;
      }
    } else if (seen && Draws(type)) {
      return false;
    }
    if (type == EMR_EOF) break;
    pos += size;
  }
  return seen;
}

}  // namespace

bool PlayEmf(const std::vector<uint8_t>& data, const TEmfHeader& h, TMfPlayer& player, TProgressRec& progress) {
  // Extended playback is set up only when PlaysExtended says so; otherwise every record goes to
  // the classic playback.
  EmfPlayback playback(player, h.handles);
  std::unique_ptr<emfplus::Player> plus;
  if (PlaysExtended(data)) plus = std::make_unique<emfplus::Player>(player, h.pxPerMmX, h.pxPerMmY);
  size_t pos = 0;
  int lastPercent = -1;
  while (pos + 8 <= data.size()) {
    TMfRecord head{data.data() + pos, 8};
    const uint32_t type = head.U32(0), size = head.U32(4);
    if (size < 8 || size > data.size() - pos) return false;  // cut off inside a record
    const TMfRecord r{data.data() + pos, size};
    if (plus && PlusComment(r)) {
      // Classic records after a GetDC record draw until the next extended ones.
      plus->ClearGdiAllowed();
      // The comment's data size at 8 counts the identifier, so the extended payload is that size
      // less 4, starting at 16 and capped by the record. A record of size 40 with 28 there gives
      // 24 bytes.
      const size_t bytes = std::min<size_t>(r.U32(8), size - 12);
      if (bytes > 4) plus->Comment(r.p + 16, bytes - 4);
    } else if (!plus || type == EMR_HEADER || type == EMR_EOF || plus->GdiAllowed()) {
      playback.Record(type, r);
    }
    if (type == EMR_EOF) break;
    pos += size;
    // This is the percent of bytes consumed. It is reported only when the whole number changes, so
    // there are at most 101 reports.
    const int percent = int(pos * 100 / data.size());
    if (percent != lastPercent) {
      lastPercent = percent;
      progress.Report(percent);
    }
    // A user abort or an exceeded canvas budget fails the whole playback.
    if (progress.Aborted() || player.canvas.OverBudget()) return false;
  }
  return true;
}
