// Windows metafile records (16-bit coordinates, parameters mostly in reverse order).
#include <algorithm>
#include <cmath>

#include "imaging/codecs/metafile/mfdib.h"
#include "imaging/codecs/metafile/mfrecords.h"

namespace {

// Plays a 16-bit Windows metafile onto a TMfPlayer. ParseWmfLayout reads the optional placeable
// header and the standard header, keeps the object count and the offset of the first record, and
// scans the leading records for the first window origin and extent. PlayWmf then walks the records
// and passes each one to WmfPlayback::Record. Record updates the player's dc state, keeps a table
// of pens, brushes, fonts and regions addressed by slot number, and forwards drawing calls to the
// player. Parameter words are stored last-first, so a point is read as W(r, 1), W(r, 0). Playback
// stops on EOF, on a malformed record, on abort, or when the canvas reports it is over budget.
enum : uint16_t {
  META_EOF = 0x0000, META_SAVEDC = 0x001E, META_SETBKMODE = 0x0102, META_SETMAPMODE = 0x0103,
  META_SETROP2 = 0x0104, META_SETPOLYFILLMODE = 0x0106, META_SETTEXTCHAREXTRA = 0x0108, META_RESTOREDC = 0x0127,
  META_INVERTREGION = 0x012A, META_PAINTREGION = 0x012B, META_SELECTCLIPREGION = 0x012C,
  META_SELECTOBJECT = 0x012D, META_SETTEXTALIGN = 0x012E, META_DIBCREATEPATTERNBRUSH = 0x0142,
  META_DELETEOBJECT = 0x01F0, META_CREATEPATTERNBRUSH = 0x01F9, META_SETBKCOLOR = 0x0201,
  META_SETTEXTCOLOR = 0x0209, META_SETWINDOWORG = 0x020B, META_SETWINDOWEXT = 0x020C,
  META_OFFSETWINDOWORG = 0x020F, META_LINETO = 0x0213, META_MOVETO = 0x0214, META_FILLREGION = 0x0228,
  META_CREATEPENINDIRECT = 0x02FA, META_CREATEFONTINDIRECT = 0x02FB, META_CREATEBRUSHINDIRECT = 0x02FC,
  META_POLYGON = 0x0324, META_POLYLINE = 0x0325, META_SCALEWINDOWEXT = 0x0410, META_EXCLUDECLIPRECT = 0x0415,
  META_INTERSECTCLIPRECT = 0x0416, META_ELLIPSE = 0x0418, META_RECTANGLE = 0x041B, META_SETPIXEL = 0x041F,
  META_TEXTOUT = 0x0521, META_POLYPOLYGON = 0x0538, META_ROUNDRECT = 0x061C, META_PATBLT = 0x061D,
  META_CREATEREGION = 0x06FF, META_ARC = 0x0817, META_PIE = 0x081A, META_CHORD = 0x0830, META_DIBBITBLT = 0x0940,
  META_EXTTEXTOUT = 0x0A32, META_BITBLT = 0x0922, META_STRETCHBLT = 0x0B23, META_DIBSTRETCHBLT = 0x0B41, META_SETDIBTODEV = 0x0D33, META_STRETCHDIB = 0x0F43,
  META_CREATEPALETTE = 0x00F7,
};

// Keeps the low three colour bytes and drops the top byte of the 32-bit value.
TColor Colour(uint32_t c) { return c & 0xFFFFFF; }

class WmfPlayback {
 public:
  // The table gets at least one slot, so a header object count of 0 still allows one object.
  WmfPlayback(TMfPlayer& pl, uint16_t objects) : pl_(pl), slots_(std::max<size_t>(objects, 1)) {}
  void Record(uint16_t fn, const TMfRecord& r);

 private:
  // Parameter word i (after the size and function fields).
  double W(const TMfRecord& r, size_t i) const { return r.I16(6 + 2 * i); }
  // The 6 bytes of size and function are not parameters; PlayWmf rejects records under 6 bytes, so
  // this cannot wrap.
  size_t Words(const TMfRecord& r) const { return (r.size - 6) / 2; }
  TMfObject* Create(TMfObject::Kind kind);
  // Null for an index past the table or for a slot emptied by META_DELETEOBJECT, so select, fill
  // and clip records with bad indexes do nothing.
  TMfObject* Slot(uint32_t i) { return i < objects_.size() && objects_[i].kind != TMfObject::Empty ? &objects_[i] : nullptr; }
  TMfPolyline Points(const TMfRecord& r, size_t firstWord, size_t count) const;
  void Text(const TMfRecord& r, bool extended);
  void Dib(uint16_t fn, const TMfRecord& r);
  void Region(const TMfRecord& r);

  TMfPlayer& pl_;
  // The header's object count bounds the table; it grows as objects are created.
  size_t slots_;
  // Indexed by the slot numbers that select, delete and region records carry.
  std::vector<TMfObject> objects_;
};

// Returns null when every slot is used and the table has reached slots_; callers then drop the
// record's object.
TMfObject* WmfPlayback::Create(TMfObject::Kind kind) {
  // Each new object takes the lowest free slot, as later selections count on.
  for (TMfObject& o : objects_) {
    if (o.kind == TMfObject::Empty) {
      // Starts from a default object so that no field of the slot's earlier occupant carries over.
      o = TMfObject();
      o.kind = kind;
      return &o;
    }
  }
  if (objects_.size() >= slots_) return nullptr;
  objects_.emplace_back().kind = kind;
  return &objects_.back();
}

TMfPolyline WmfPlayback::Points(const TMfRecord& r, size_t firstWord, size_t count) const {
  // Each point takes 4 bytes. For example, firstWord 1 and count 3 need bytes 8 to 19 of the
  // record; if they are missing, the result is empty.
  if (!r.Has(6 + 2 * firstWord, count * 4)) return {};
  TMfPolyline pts(count);
  // Unlike most parameters, each point stores x before y.
  for (size_t i = 0; i < count; ++i) pts[i] = {W(r, firstWord + 2 * i), W(r, firstWord + 2 * i + 1)};
  return pts;
}

// In META_TEXTOUT, word 0 is the length and the string starts at byte 8, padded to an even length,
// followed by y and then x. For example, n 5 pads to 6, so y is W(r, 4) at byte 14 and x is W(r,
// 5).
void WmfPlayback::Text(const TMfRecord& r, bool extended) {
  const TMfSymbols symbols = pl_.dc.font.Symbols();
  if (!extended) {
    const size_t n = size_t(std::max(0.0, W(r, 0)));
    const size_t at = 8, padded = (n + 1) & ~size_t(1);
    if (!r.Has(at, padded + 4)) return;
    const TMfPoint p{W(r, 2 + padded / 2), W(r, 1 + padded / 2)};
    pl_.Text(p, MfDecodeAnsi(r.p + at, n, symbols), 0, nullptr, {});
    return;
  }
  // In META_EXTTEXTOUT, words 0 and 1 hold y and x, word 2 the length and byte 12 the options. A
  // rectangle of 4 words follows when either option bit 0x02 or 0x04 is set. Then come the string
  // and an optional array of per-character advances.
  const TMfPoint p{W(r, 1), W(r, 0)};
  const size_t n = size_t(std::max(0.0, W(r, 2)));
  const uint16_t options = r.U16(12);
  size_t at = 14;
  double rect[4] = {0, 0, 0, 0};
  const bool hasRect = options & 0x06;
  if (hasRect) {
    for (int i = 0; i < 4; ++i) rect[i] = W(r, 4 + size_t(i));
    at += 8;
  }
  if (!r.Has(at, n)) return;
  std::vector<double> dx;
  // The advances start after the string padded to an even length; when the record is too short to
  // hold them, dx stays empty.
  const size_t dxAt = at + ((n + 1) & ~size_t(1));
  if (r.Has(dxAt, n * 2))
    for (size_t i = 0; i < n; ++i) dx.push_back(r.I16(dxAt + 2 * i));
  pl_.Text(p, MfDecodeAnsi(r.p + at, n, symbols), options, hasRect ? rect : nullptr, dx);
}

// Reads the source and destination rectangles of the six bitmap records, decodes the embedded
// bitmap if there is one, and hands both rectangles to the player's Blit with the record's raster
// operation.
void WmfPlayback::Dib(uint16_t fn, const TMfRecord& r) {
  const size_t words = Words(r);
  // Records with fewer than 8 parameter words are ignored.
  if (words < 8) return;
  // The raster operation is the first two parameter words, except for META_SETDIBTODEV, which
  // always uses this fixed value.
  const uint32_t rop = fn == META_SETDIBTODEV ? 0x00CC0020 : r.U32(6);
  double sx = 0, sy = 0, sw = 0, sh = 0, x = 0, y = 0, w = 0, h = 0;
  size_t dibAt = 0;
  bool dibRows = false;  // source rows counted from the DIB's first stored row
  bool oldBitmap = false;  // a device-dependent bitmap instead of a DIB
  switch (fn) {
    case META_BITBLT:
    case META_STRETCHBLT:
    case META_DIBBITBLT:
    case META_DIBSTRETCHBLT: {
      // The forms without a bitmap are exactly as long as the function's high byte says and keep a
      // reserved word before the destination.
      const bool noBitmap = r.size / 2 == size_t(fn >> 8) + 3;
      const bool stretch = fn == META_STRETCHBLT || fn == META_DIBSTRETCHBLT;
      size_t i = 2;
      if (stretch) sh = W(r, i), sw = W(r, i + 1), i += 2;
      sy = W(r, i), sx = W(r, i + 1), i += 2;
      if (noBitmap) ++i;
      h = W(r, i), w = W(r, i + 1), y = W(r, i + 2), x = W(r, i + 3), i += 4;
      // The non-stretching forms copy a source area the same size as the destination.
      if (!stretch) sw = w, sh = h;
      // The bitmap starts at the byte after the last parameter word.
      if (!noBitmap) dibAt = 6 + 2 * i;
      oldBitmap = fn == META_BITBLT || fn == META_STRETCHBLT;
      break;
    }
    case META_STRETCHDIB:
      // Parameter words 0 to 2 are not read here; 11 words (22 bytes) come before the DIB.
      sh = W(r, 3), sw = W(r, 4), sy = W(r, 5), sx = W(r, 6), h = W(r, 7), w = W(r, 8), y = W(r, 9), x = W(r, 10);
      dibAt = 6 + 22;
      dibRows = true;
      break;
    case META_SETDIBTODEV:
      // Source and destination share one size; 9 parameter words (18 bytes) come before the DIB.
      sy = W(r, 3), sx = W(r, 4), h = sh = W(r, 5), w = sw = W(r, 6), y = W(r, 7), x = W(r, 8);
      dibAt = 6 + 18;
      dibRows = true;
      break;
    default: return;
  }
  if (dibAt == 0) {
    // Without a bitmap the source is the picture itself; only operations that ignore it are drawn.
    const uint8_t code = uint8_t(rop >> 16);
    // Each bit of the operation byte is one combination of pattern, source and destination, so
    // shifting by 2 compares entries that differ only in the source bit. For example, 0xF0 gives
    // 0x30 on both sides and is drawn, while 0xCC gives 0x33 against 0x00 and is skipped.
    if (((code >> 2) & 0x33) == (code & 0x33)) pl_.Blit(nullptr, 0, 0, 0, 0, x, y, w, h, TMfCanvas::BlitMode::Rop, rop);
    return;
  }
  // At least 10 bytes of bitmap header must be present before either decoder runs.
  if (!r.Has(dibAt, 10)) return;
  TMfImage img;
  bool bottomUp = false;
  if (oldBitmap) {
    // The old-style bitmap decoder receives the current text and background colours.
    if (!MfDecodeBitmap16(r.p + dibAt, r.size - dibAt, pl_.dc.textColor, pl_.dc.bkColor, img)) return;
  } else if (!r.Has(dibAt, 12) || !MfDecodeDib(r.p + dibAt, r.size - dibAt, nullptr, 0, false, img, bottomUp)) {
    return;
  }
  // For these two records, source rows are counted from the first stored row, which is the bottom
  // row of a bottom-up DIB. For example, height 100, sy 10 and sh 20 give a top of 70.
  const double top = dibRows && bottomUp ? img.height - sy - sh : sy;
  pl_.Blit(&img, sx, top, sw, sh, x, y, w, h, TMfCanvas::BlitMode::Rop, rop);
}

// A region: its scans of left-right pairs become rectangles.
void WmfPlayback::Region(const TMfRecord& r) {
  // The slot is taken before the scans are read, so a short or empty region still keeps the later
  // slot numbers aligned.
  TMfObject* o = Create(TMfObject::Other);
  if (!o) return;
  // The scan count is at byte 16, and the scans start after the 22 bytes of region header.
  const size_t scans = r.U16(16);
  size_t at = 6 + 22;
  for (size_t s = 0; s < scans && r.Has(at, 6); ++s) {
    // A scan holds a count, top and bottom, then count x values, then one trailing word. For
    // example, count 4 gives two rectangles and moves on by 6 + 8 + 2 = 16 bytes.
    const size_t count = r.U16(at);
    const double top = r.I16(at + 2), bottom = r.I16(at + 4);
    if (!r.Has(at + 6, count * 2 + 2)) break;
    // With an odd count, the last x value has no partner and is skipped.
    for (size_t i = 0; i + 1 < count; i += 2) {
      const double l = r.I16(at + 6 + 2 * i), rr = r.I16(at + 8 + 2 * i);
      o->region.push_back({{l, top}, {rr, top}, {rr, bottom}, {l, bottom}});
    }
    at += 6 + count * 2 + 2;
  }
}

void WmfPlayback::Record(uint16_t fn, const TMfRecord& r) {
  TMfState& dc = pl_.dc;
  switch (fn) {
    case META_SAVEDC: pl_.SaveDC(); break;
    case META_RESTOREDC: pl_.RestoreDC(int(W(r, 0))); break;
    case META_SETBKMODE: dc.bkMode = int(W(r, 0)); break;
    case META_SETMAPMODE: dc.mapMode = int(W(r, 0)); break;
    case META_SETROP2: {
      const int v = int(W(r, 0));
      // Values outside 1 to 16 are ignored, and the previous mode stays.
      if (v >= 1 && v <= 16) dc.rop2 = v;
      break;
    }
    case META_SETPOLYFILLMODE: dc.polyFill = int(W(r, 0)); break;
    case META_SETTEXTCHAREXTRA: dc.charExtra = int(W(r, 0)); break;
    case META_SETTEXTALIGN: dc.textAlign = r.U16(6); break;
    case META_SETBKCOLOR: dc.bkColor = Colour(r.U32(6)); break;
    case META_SETTEXTCOLOR: dc.textColor = Colour(r.U32(6)); break;
    case META_SETWINDOWORG: dc.winOrg = {W(r, 1), W(r, 0)}; pl_.UpdateTransform(); break;
    case META_SETWINDOWEXT:
      // An extent with a zero width or height is ignored, and no transform update follows.
      if (W(r, 0) != 0 && W(r, 1) != 0) dc.winExt = {W(r, 1), W(r, 0)}, pl_.UpdateTransform();
      break;
    case META_OFFSETWINDOWORG: dc.winOrg = {dc.winOrg.x + W(r, 1), dc.winOrg.y + W(r, 0)}; pl_.UpdateTransform(); break;
    case META_SCALEWINDOWEXT: {
      const double yd = W(r, 0), yn = W(r, 1), xd = W(r, 2), xn = W(r, 3);
      // Words 0 to 3 are y denominator, y numerator, x denominator and x numerator. For example,
      // an x extent of 1000 with xn 1 and xd 2 becomes 500. If any word is zero, the extent stays
      // as it is, but the transform is still updated.
      if (yd != 0 && yn != 0 && xd != 0 && xn != 0) dc.winExt = {dc.winExt.x * xn / xd, dc.winExt.y * yn / yd};
      pl_.UpdateTransform();
      break;
    }
    case META_LINETO: pl_.LineTo({W(r, 1), W(r, 0)}); break;
    case META_MOVETO: pl_.MoveTo({W(r, 1), W(r, 0)}); break;
    case META_EXCLUDECLIPRECT: pl_.ExcludeClip(W(r, 3), W(r, 2), W(r, 1), W(r, 0)); break;
    case META_INTERSECTCLIPRECT: pl_.IntersectClip(W(r, 3), W(r, 2), W(r, 1), W(r, 0)); break;
    case META_ARC:
    case META_PIE:
    case META_CHORD: {
      const TMfPlayer::ArcKind kind = fn == META_ARC   ? TMfPlayer::ArcKind::Arc
                                      : fn == META_PIE ? TMfPlayer::ArcKind::Pie
                                                       : TMfPlayer::ArcKind::Chord;
      // The record's eight words are passed last word first, with the last four forming two
      // points.
      pl_.Arc(kind, W(r, 7), W(r, 6), W(r, 5), W(r, 4), {W(r, 3), W(r, 2)}, {W(r, 1), W(r, 0)});
      break;
    }
    case META_ELLIPSE: pl_.Ellipse(W(r, 3), W(r, 2), W(r, 1), W(r, 0)); break;
    case META_RECTANGLE: pl_.Rectangle(W(r, 3), W(r, 2), W(r, 1), W(r, 0)); break;
    case META_ROUNDRECT: pl_.RoundRect(W(r, 5), W(r, 4), W(r, 3), W(r, 2), W(r, 1), W(r, 0)); break;
    case META_PATBLT:
      // META_PATBLT has no source; its operation is in words 0 and 1, and its rectangle is in
      // words 5 to 2.
      pl_.Blit(nullptr, 0, 0, 0, 0, W(r, 5), W(r, 4), W(r, 3), W(r, 2), TMfCanvas::BlitMode::Rop, r.U32(6));
      break;
    case META_SETPIXEL: pl_.SetPixel({W(r, 3), W(r, 2)}, Colour(r.U32(6))); break;
    case META_TEXTOUT: Text(r, false); break;
    case META_EXTTEXTOUT: Text(r, true); break;
    case META_POLYGON:
    case META_POLYLINE: {
      // A count that is 0 or negative asks for no points, so the record draws nothing.
      const TMfPolyline pts = Points(r, 1, size_t(std::max(0.0, W(r, 0))));
      if (pts.empty()) break;
      if (fn == META_POLYGON) pl_.Polygons({pts});
      else pl_.Polyline(pts);
      break;
    }
    case META_POLYPOLYGON: {
      const size_t n = size_t(std::max(0.0, W(r, 0)));
      // Word 0 is the polygon count, and words 1 to n are the point counts. Points begin at word 1
      // + n. For example, with counts 3 and 4, the second polygon starts at word 3 + 6 = 9.
      if (!r.Has(8, n * 2)) break;
      std::vector<TMfPolyline> polys;
      size_t word = 1 + n;
      for (size_t i = 0; i < n; ++i) {
        const size_t c = r.U16(8 + 2 * i);
        TMfPolyline p = Points(r, word, c);
        // A polygon that runs past the record drops the whole record, while a polygon with 0
        // points is kept as empty.
        if (p.empty() && c) return;
        polys.push_back(std::move(p));
        word += 2 * c;
      }
      pl_.Polygons(polys);
      break;
    }
    case META_SELECTOBJECT:
      // A non-empty region object clips. Other objects of kind Other, such as palettes, change
      // nothing.
      if (const TMfObject* o = Slot(r.U16(6))) {
        if (o->kind == TMfObject::Pen) dc.pen = o->pen;
        else if (o->kind == TMfObject::Brush) dc.brush = o->brush;
        else if (o->kind == TMfObject::Font) dc.font = o->font;
        else if (!o->region.empty()) pl_.ClipLogicalRects(o->region);
      }
      break;
    case META_DELETEOBJECT:
      // Resetting to a default object marks the slot Empty, so the next Create reuses it. Indexes
      // past the table are ignored.
      if (r.U16(6) < objects_.size()) objects_[r.U16(6)] = TMfObject();
      break;
    case META_CREATEPENINDIRECT:
      if (TMfObject* o = Create(TMfObject::Pen)) {
        o->pen.style = r.U16(6);
        // The width is word 1, taken as its absolute value.
        o->pen.width = std::fabs(W(r, 1));
        // The colour is at byte 12, after the style and the two width words.
        o->pen.color = Colour(r.U32(12));
      }
      break;
    case META_CREATEBRUSHINDIRECT:
      if (TMfObject* o = Create(TMfObject::Brush)) {
        o->brush.style = r.U16(6);
        o->brush.color = Colour(r.U32(8));
        o->brush.hatch = r.U16(12);
        // Pattern styles need a bitmap this record cannot carry.
        if (o->brush.style >= 3) o->brush.style = 0;
      }
      break;
    case META_CREATEFONTINDIRECT:
      if (TMfObject* o = Create(TMfObject::Font)) {
        TMfFont& f = o->font;
        // Words 1 and 3 are not read. The italic, underline, strike-out and charset flags are
        // single bytes 16 to 19. The face name starts at byte 24 and ends at a NUL byte, at 32
        // bytes, or at the end of the record.
        f.height = int32_t(W(r, 0));
        f.escapement = int32_t(W(r, 2));
        f.weight = int32_t(W(r, 4));
        f.italic = r.U8(16);
        f.underline = r.U8(17);
        f.strikeOut = r.U8(18);
        f.charset = r.U8(19);
        for (size_t i = 24; i < 24 + 32 && r.Has(i, 1) && r.p[i]; ++i) f.face.push_back(char(r.p[i]));
        if (!f.face.empty()) {
          // Face names are in the system code page: keep plain ASCII for the font matcher.
          f.face.erase(std::remove_if(f.face.begin(), f.face.end(), [](char c) { return uint8_t(c) >= 0x80; }),
                       f.face.end());
        }
      }
      break;
    case META_DIBCREATEPATTERNBRUSH:
      if (TMfObject* o = Create(TMfObject::Brush)) {
        auto img = std::make_shared<TMfImage>();
        bool bottomUp = false;
        // The DIB starts at byte 10, after the first two parameter words.
        if (r.Has(10, 12) && MfDecodeDib(r.p + 10, r.size - 10, nullptr, 0, false, *img, bottomUp)) {
          // The pattern's pixel count is charged to the canvas, whose OverBudget check can stop
          // playback in PlayWmf.
          pl_.canvas.Charge(uint64_t(img->width) * uint64_t(img->height));
          o->brush.style = 5;
          o->brush.pattern = img;
        } else {
          // If the DIB cannot be decoded, the slot still holds a brush, with this grey colour.
          o->brush.color = 0x808080;
        }
      }
      break;
    case META_CREATEPATTERNBRUSH:
      // Gets a plain grey brush, but it still takes a slot so later object numbers line up.
      if (TMfObject* o = Create(TMfObject::Brush)) o->brush.color = 0x808080;
      break;
    // A palette only takes a slot, for the same numbering.
    case META_CREATEPALETTE: Create(TMfObject::Other); break;
    case META_CREATEREGION: Region(r); break;
    case META_SELECTCLIPREGION:
      // A bad index or an empty region resets the clip instead of clipping to nothing.
      if (const TMfObject* o = Slot(r.U16(6)); o && !o->region.empty()) pl_.ClipLogicalRects(o->region);
      else pl_.ResetClip();
      break;
    case META_FILLREGION:
      // The second index must name a brush object, or nothing is filled.
      if (const TMfObject* rg = Slot(r.U16(6)), *br = Slot(r.U16(8)); rg && br && br->kind == TMfObject::Brush)
        pl_.FillLogicalRects(rg->region, br->brush);
      break;
    case META_PAINTREGION:
      if (const TMfObject* rg = Slot(r.U16(6))) pl_.FillLogicalRects(rg->region, dc.brush);
      break;
    case META_INVERTREGION:
      if (const TMfObject* rg = Slot(r.U16(6))) {
        const int rop = dc.rop2;
        // Fills with raster mode 6 and a default brush, then puts the previous mode back so later
        // drawing is unaffected.
        dc.rop2 = 6;
        pl_.FillLogicalRects(rg->region, TMfBrush());
        dc.rop2 = rop;
      }
      break;
    case META_BITBLT:
    case META_STRETCHBLT:
    case META_DIBBITBLT:
    case META_DIBSTRETCHBLT:
    case META_STRETCHDIB:
    case META_SETDIBTODEV: Dib(fn, r); break;
    default: break;  // escapes, palettes and records without effect on the picture
  }
}

}  // namespace

// Fills l from the headers. Returns false only when the standard header is missing or has a type
// other than 1 or 2, or a size other than 9 words. A missing window is not an error; hasWindow
// then stays as the caller set it.
bool ParseWmfLayout(const std::vector<uint8_t>& data, TWmfLayout& l) {
  TMfRecord f{data.data(), data.size()};
  size_t pos = 0;
  // With the placeable key, the bounding box is at bytes 6 to 13, units per inch is at byte 14 (0
  // means 1440), and the standard header follows at byte 22.
  if (f.U32(0) == 0x9AC6CDD7u) {
    l.placeable = true;
    for (int i = 0; i < 4; ++i) l.bbox[i] = f.I16(6 + 2 * size_t(i));
    l.unitsPerInch = f.U16(14) ? f.U16(14) : 1440;
    pos = 22;
  }
  if (!f.Has(pos, 18)) return false;
  const uint16_t type = f.U16(pos), headerWords = f.U16(pos + 2);
  if ((type != 1 && type != 2) || headerWords != 9) return false;
  // The object count sits at byte 10 of the 18-byte standard header; records follow the header.
  l.objects = f.U16(pos + 10);
  l.firstRecord = pos + 18;
  // The window the picture sets up before it draws (for files without a placeable header).
  bool orgSeen = false;
  for (size_t at = l.firstRecord; f.Has(at, 6);) {
    const size_t words = f.U32(at);
    const uint16_t fn = f.U16(at + 4);
    // A record too short to hold its size and function, or one running past the data, ends the
    // scan without failing the parse.
    if (words < 3 || !f.Has(at, words * 2) || fn == META_EOF) break;
    // Only the first window origin is kept, and the scan stops at the first non-zero window
    // extent.
    if (fn == META_SETWINDOWORG && !orgSeen) {
      l.winOrg[0] = f.I16(at + 8), l.winOrg[1] = f.I16(at + 6);
      orgSeen = true;
    } else if (fn == META_SETWINDOWEXT && f.I16(at + 6) != 0 && f.I16(at + 8) != 0) {
      l.winExt[0] = f.I16(at + 8), l.winExt[1] = f.I16(at + 6);
      l.hasWindow = true;
      break;
    }
    at += words * 2;
  }
  return true;
}

// Returns true at META_EOF or when fewer than 6 bytes remain. Returns false for a record under 6
// bytes or one running past the data, or on abort or exceeded canvas budget.
bool PlayWmf(const std::vector<uint8_t>& data, const TWmfLayout& l, TMfPlayer& player, TProgressRec& progress) {
  WmfPlayback playback(player, l.objects);
  TMfRecord f{data.data(), data.size()};
  size_t pos = l.firstRecord;
  int lastPercent = -1;
  while (f.Has(pos, 6)) {
    const uint64_t bytes = uint64_t(f.U32(pos)) * 2;
    const uint16_t fn = f.U16(pos + 4);
    if (fn == META_EOF) break;
    // Has(pos, 6) guarantees pos < data.size(), so the subtraction cannot wrap.
    if (bytes < 6 || bytes > data.size() - pos) return false;  // cut off inside a record
    playback.Record(fn, TMfRecord{data.data() + pos, size_t(bytes)});
    pos += size_t(bytes);
    // The percentage is taken from bytes consumed, and it is reported only when it changes.
    const int percent = int(pos * 100 / data.size());
    if (percent != lastPercent) {
      lastPercent = percent;
      progress.Report(percent);
    }
    if (progress.Aborted() || player.canvas.OverBudget()) return false;
  }
  return true;
}
