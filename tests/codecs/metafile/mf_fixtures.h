// Metafiles written record by record for the reader tests, and what the tests ask of a read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/imageio.h"
#include "tests/testutil.h"

namespace mffix {


using Bytes = std::vector<uint8_t>;

// Writes the low 16 bits little-endian, and drops any higher bits; Put16(d, uint32_t(-40)) writes
// D8 FF.
inline void Put16(Bytes& d, uint32_t v) { d.insert(d.end(), {uint8_t(v), uint8_t(v >> 8)}); }
inline void Put32(Bytes& d, uint32_t v) { d.insert(d.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

// The third brace value is the red channel, so kRed is {0, 0, 255} and Dib writes each pixel as
// c.b, c.g, c.r.
constexpr TRGB kWhite{255, 255, 255}, kRed{0, 0, 255}, kBlue{255, 0, 0}, kGreen{0, 255, 0};
// Colour references keep red in the low byte (0x00BBGGRR), the reverse of TRGB's brace order.
constexpr uint32_t kRedRef = 0x0000FF, kBlueRef = 0xFF0000, kGreenRef = 0x00FF00;

// A 24-bit bottom-up DIB (header and bits) of w x h pixels given top row first.
inline Bytes Dib(int w, int h, const std::vector<TRGB>& topDown) {
  Bytes d;
  // A 40-byte info header: size, width, height, one plane, 24 bits, then six zero words. The
  // positive height marks the bitmap bottom-up.
  Put32(d, 40);
  Put32(d, uint32_t(w));
  Put32(d, uint32_t(h));
  Put16(d, 1);
  Put16(d, 24);
  for (int i = 0; i < 6; ++i) Put32(d, 0);
  // Rows pad to a multiple of 4 bytes: w = 2 gives 6 bytes rounded to 8, and w = 1 gives 3 rounded
  // to 4.
  const int stride = (w * 3 + 3) / 4 * 4;
  // The last given row is written first, so callers list pixels top row first and the file still
  // holds them bottom-up.
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      const TRGB& c = topDown[size_t(y * w + x)];
      d.insert(d.end(), {c.b, c.g, c.r});
    }
    d.resize(d.size() + size_t(stride - w * 3), 0);
  }
  return d;
}

// ---- WMF: records of 16-bit words in file order
struct Wmf {
  Bytes records;
  void Rec(uint16_t fn, const std::vector<int>& words, const Bytes& extra = {}) {
    // The size counts 16-bit words: 3 for the size and function fields, one per parameter, and the
    // extra bytes rounded up. Select(i) gives 3 + 1 = 4.
    Put32(records, uint32_t(3 + words.size() + (extra.size() + 1) / 2));
    Put16(records, fn);
    for (int w : words) Put16(records, uint32_t(w));
    records.insert(records.end(), extra.begin(), extra.end());
    // Pads an odd extra block so the next record starts on a word boundary, as the size above
    // assumes.
    if (extra.size() & 1) records.push_back(0);
  }
  void Colour(uint16_t fn, uint32_t c, std::vector<int> before = {}, std::vector<int> after = {}) {
    // Splits the colour into low and high words between the caller's parameters. Brush thus sends
    // style, colour, hatch, and Pen sends style, width, 0, colour.
    before.push_back(int(c & 0xFFFF));
    before.push_back(int(c >> 16));
    before.insert(before.end(), after.begin(), after.end());
    Rec(fn, before);
  }
  // Placeable header with bounds l, t, r, b at `inch` units per inch (none when inch is 0).
  Bytes File(int l, int t, int r, int b, int inch, int objects = 8) {
    Bytes f;
    // The placeable header is written only when inch is nonzero; its checksum word is left zero.
    if (inch) {
      Put32(f, 0x9AC6CDD7);
      Put16(f, 0);
      for (int v : {l, t, r, b}) Put16(f, uint32_t(v));
      Put16(f, uint32_t(inch));
      Put32(f, 0);
      Put16(f, 0);
    }
    Put16(f, 1);
    Put16(f, 9);
    Put16(f, 0x300);
    // The file size is in words: 18 header bytes, the records and the 6-byte end record, halved.
    Put32(f, uint32_t((18 + records.size() + 6) / 2));
    Put16(f, uint32_t(objects));
    Put32(f, 0);
    Put16(f, 0);
    f.insert(f.end(), records.begin(), records.end());
    // The end record: size 3 words, function 0.
    Put32(f, 3);
    Put16(f, 0);
    return f;
  }
  // Common records
  void Brush(uint32_t colour, int style = 0, int hatch = 0) { Colour(0x02FC, colour, {style}, {hatch}); }
  void Pen(uint32_t colour, int style = 0, int width = 0) { Colour(0x02FA, colour, {style, width, 0}); }
  void Select(int i) { Rec(0x012D, {i}); }
  void Delete(int i) { Rec(0x01F0, {i}); }
  // Parameters go in reverse, bottom first, so callers still pass left, top, right, bottom.
  void Rectangle(int l, int t, int r, int b) { Rec(0x041B, {b, r, t, l}); }
};

// ---- EMF: records of 32-bit values
struct Emf {
  Bytes records;
  int count = 0;
  void Rec(uint32_t type, const std::vector<int>& ints, const Bytes& extra = {}) {
    Put32(records, type);
    // The size is in bytes, with the extra block rounded up to 4; count feeds the header's record
    // total.
    Put32(records, uint32_t(8 + 4 * ints.size() + (extra.size() + 3) / 4 * 4));
    for (int v : ints) Put32(records, uint32_t(v));
    records.insert(records.end(), extra.begin(), extra.end());
    records.resize(records.size() + (4 - extra.size() % 4) % 4, 0);
    ++count;
  }
  // A frame of w x h hundredths of a millimetre on a 96-dpi reference device.
  Bytes File(int w, int h, int handles = 8) {
    Bytes f;
    Put32(f, 1);
    Put32(f, 88);
    // The bounds are in 96-dpi pixels derived from the frame: w = 2540 hundredths of a millimetre
    // gives 2540 * 96 / 2540 = 96.
    for (int v : {0, 0, w * 96 / 2540, h * 96 / 2540, 0, 0, w, h}) Put32(f, uint32_t(v));
    Put32(f, 0x464D4520);
    Put32(f, 0x10000);
    Put32(f, uint32_t(88 + records.size() + 20));
    // Two more records than count: the header itself and the end record below.
    Put32(f, uint32_t(count + 2));
    Put16(f, uint32_t(handles));
    Put16(f, 0);
    // Device size 960 x 960 pixels over 254 x 254 mm is 96 dpi, the scale the tests expect.
    for (int v : {0, 0, 0, 960, 960, 254, 254}) Put32(f, uint32_t(v));
    f.insert(f.end(), records.begin(), records.end());
    // The end record: type 14, 20 bytes, no palette entries, with its own size repeated last.
    for (int v : {14, 20, 0, 16, 20}) Put32(f, uint32_t(v));
    return f;
  }
  void Brush(int ih, uint32_t colour, int style = 0, int hatch = 0) { Rec(39, {ih, style, int(colour), hatch}); }
  void Select(int ih) { Rec(37, {ih}); }
  // Stock objects carry the high bit; index 8 is the null pen.
  void NullPen() { Select(int(0x80000008)); }
  void Rectangle(int l, int t, int r, int b) { Rec(43, {l, t, r, b}); }
};

struct Loaded {
  bool ok = false;
  TImageIO io;
  TRGB At(int x, int y) { return io.IEBitmap()->GetPixelRGB(x, y); }
};

inline void Load(Loaded& l, const Bytes& file, int32_t code) {
  l.ok = l.io.LoadFromBuffer(file.data(), int64_t(file.size()), code);
}

inline int NonWhite(TIEBitmap& b) {
  int n = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (!(b.GetPixelRGB(x, y) == kWhite)) ++n;
  return n;
}

// EMF font (face in UTF-16, escapement in tenths of a degree) into slot ih, and wide text at (x, y).
inline void EmfFont(Emf& e, int ih, int height, int escapement, const std::string& face, int charset = 0) {
  // These 8 bytes cover italic, underline, strike-out, charset and the precision, quality and
  // pitch bytes, following height, width, escapement, orientation and weight.
  Bytes extra = {0, 0, 0, uint8_t(charset), 0, 0, 0, 0};
  Bytes name(64, 0);
  // Only the low byte of each UTF-16 unit is set, so faces must be ASCII. At most 31 units are
  // filled, which keeps a zero terminator in the 32-unit field.
  for (size_t i = 0; i < face.size() && i < 31; ++i) name[2 * i] = uint8_t(face[i]);
  extra.insert(extra.end(), name.begin(), name.end());
  e.Rec(82, {ih, height, 0, escapement, escapement, 400}, extra);
}
inline void EmfTextW(Emf& e, int x, int y, const std::u16string& text) {
  Bytes s;
  for (char16_t c : text) Put16(s, c);
  // The string offset 76 is the byte count of the record header and the fixed fields before it, so
  // the text follows directly. The -1 bounds and rectangles mean none is given.
  e.Rec(84, {0, 0, -1, -1, 1, 0, 0, x, y, int(text.size()), 76, 0, 0, 0, -1, -1, 0}, s);
}
// WMF font record (face in ASCII).
inline void WmfFont(Wmf& w, int height, int escapement, const std::string& face, int charset = 0) {
  Bytes font(18 + 32, 0);
  // Face bytes start at offset 18, after height, width, escapement, orientation, weight and five
  // single-byte fields; charset sits at byte 13.
  font[0] = uint8_t(height), font[1] = uint8_t(height >> 8);
  font[4] = uint8_t(escapement), font[5] = uint8_t(escapement >> 8);
  font[6] = uint8_t(escapement), font[7] = uint8_t(escapement >> 8);
  // 144 + 256 = 400, normal weight.
  font[8] = 144, font[9] = 1;
  font[13] = uint8_t(charset);
  std::memcpy(&font[18], face.data(), std::min<size_t>(face.size(), 31));
  w.Rec(0x02FB, {}, font);
}

// Records of the extended format, gathered and wrapped into one EMF comment record by Into.
struct Plus {
  Bytes recs;
  static void F(Bytes& d, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    Put32(d, u);
  }
  static Bytes Floats(std::initializer_list<float> vs) {
    Bytes d;
    for (float v : vs) F(d, v);
    return d;
  }
  static Bytes Ints(std::initializer_list<uint32_t> vs) {
    Bytes d;
    for (uint32_t v : vs) Put32(d, v);
    return d;
  }
  static Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes d;
    for (const Bytes& p : parts) d.insert(d.end(), p.begin(), p.end());
    return d;
  }
  // Pads the data to 4 bytes, then writes type, flags, total size (12 + data) and data size.
  void Rec(uint16_t type, uint16_t flags, Bytes data) {
    data.resize((data.size() + 3) / 4 * 4, 0);
    Put16(recs, type);
    Put16(recs, flags);
    Put32(recs, uint32_t(12 + data.size()));
    Put32(recs, uint32_t(data.size()));
    recs.insert(recs.end(), data.begin(), data.end());
  }
  void Header(bool dual) { Rec(0x4001, dual ? 1 : 0, Ints({0xDBC01002, 1, 96, 96})); }
  void End() { Rec(0x4002, 0, {}); }
  // Objects: kind in the flags' high byte, id in the low byte.
  void Object(int kind, int id, const Bytes& data) { Rec(0x4008, uint16_t(kind << 8 | id), data); }
  void SolidBrush(int id, uint32_t argb) { Object(1, id, Ints({0xDBC01002, 0, argb})); }
  void Pen(int id, float width, uint32_t argb, int style = -1) {
    Bytes d = Ints({0xDBC01002, 0, style >= 0 ? 0x20u : 0u, 0});
    F(d, width);
    if (style >= 0) Put32(d, uint32_t(style));
    const Bytes brush = Ints({0xDBC01002, 0, argb});
    d.insert(d.end(), brush.begin(), brush.end());
    Object(2, id, d);
  }
  void Into(Emf& e) {
    // A comment record whose first value repeats the data size and whose second tags it as
    // extended records. Clearing recs lets one Plus fill several comments.
    e.Rec(70, {int(4 + recs.size()), 0x2B464D45}, recs);
    recs.clear();
  }
};

// Bounds of the pixels darker than light gray; false when there are none.
struct Ink {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1, count = 0;
};
inline Ink InkOf(TIEBitmap& b) {
  // Starts with an empty box; if nothing is dark, count stays 0 and x1 stays below x0.
  Ink k{b.Width(), b.Height(), -1, -1, 0};
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB p = b.GetPixelRGB(x, y);
      // A pixel counts as ink unless all three channels exceed 160.
      if (p.r > 160 && p.g > 160 && p.b > 160) continue;
      k.x0 = std::min(k.x0, x), k.y0 = std::min(k.y0, y), k.x1 = std::max(k.x1, x), k.y1 = std::max(k.y1, y);
      ++k.count;
    }
  return k;
}

}  // namespace mffix
