/*
 * Surveys RGBA rows to find the smallest lossless PNG form, then packs rows into it.
 * TSurvey::AddRow passes over the rows first and tracks several things: whether they are grey,
 * whether they are opaque, whether alpha takes only two levels, a single transparent key colour,
 * and up to 256 distinct colours in a TColorTable. When the table overflows, CheckKey rereads the
 * rows to test the key. Choose prices each candidate TPlan by raw row bytes plus chunk bytes.
 * TPacker, built from the same survey and plan, maps each row through the survey's colour table
 * into palette indices, grey samples or narrower channels.
 */
#include "imaging/codecs/png/pngreduce.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace pngreduce {
namespace {

// Copies bytes in memory order rather than shifting, so a packed colour equals what Load reads
// from an R, G, B, A pixel on either byte order.
inline uint32_t Pack(TRGBA c) {
  const uint8_t b[4] = {c.r, c.g, c.b, c.a};
  uint32_t v;
  std::memcpy(&v, b, 4);
  return v;
}

inline TRGBA Unpack(uint32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  return {b[0], b[1], b[2], b[3]};
}

inline uint32_t Load(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A weighted brightness used only to order palette entries; at most 255 × 1000, so it fits an int.
inline int Luma(TRGBA c) { return c.r * 299 + c.g * 587 + c.b * 114; }

// Samples of `depth` bits (1, 2 or 4), high bit first, the last byte padded with zero bits.
class TBitWriter {
 public:
  // perByte_ is 8 for depth 1, 4 for depth 2 and 2 for depth 4; each v must be below 2^depth,
  // since it is ORed in unmasked.
  TBitWriter(uint8_t* out, int depth) : out_(out), depth_(depth), perByte_(8 / depth) {}
  void Put(unsigned v) {
    acc_ = unsigned(acc_ << depth_) | v;
    if (++n_ == perByte_) {
      *out_++ = uint8_t(acc_);
      acc_ = 0;
      n_ = 0;
    }
  }
  void Flush() {
    // Moves the partial byte to the high bits: with depth 2 and samples 1, 2, 3, acc_ is 0b011011
    // and n_ is 3, so the byte written is 0b01101100. out_ is not advanced, so Flush ends a row.
    if (n_) *out_ = uint8_t(acc_ << (8 - n_ * depth_));
  }

 private:
  uint8_t* out_;
  int depth_, perByte_;
  unsigned acc_ = 0;
  int n_ = 0;
};

// The least grey depth whose levels (0, 255 / (2^d - 1), ...) hold every level of the image.
int GrayDepth(const TSurvey& s) {
  // Past 256 colours the table lists only some levels, so only 8 bits is sure to hold them all.
  if (s.Overflow()) return 8;
  int depth = 1;
  for (int i = 0; i < s.Colors().Count(); ++i) {
    // Only red is read; the caller uses this only for grey surveys, where R, G and B agree.
    const uint8_t level = Unpack(s.Colors().Color(i)).r;
    // Depth 4 levels are multiples of 17, depth 2 of 85, depth 1 of 255: for example 51 gives
    // depth 4, 170 gives depth 2, and 0 or 255 keep depth 1.
    if (level % 17) return 8;
    if (level % 85) depth = 4;
    else if (level % 255 && depth < 2) depth = 2;
  }
  return depth;
}

// For example 3 colours need 2 bits and 17 colours need 8.
int PaletteDepth(size_t count) { return count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8; }

// Transparent entries first, so that tRNS stops after them; then by brightness, which keeps
// neighbouring indices alike for the row filters.
std::vector<TRGBA> SortedPalette(const TColorTable& table) {
  std::vector<TRGBA> pal;
  for (int i = 0; i < table.Count(); ++i) pal.push_back(Unpack(table.Color(i)));
  std::sort(pal.begin(), pal.end(), [](TRGBA x, TRGBA y) {
    const bool xt = x.a < 255, yt = y.a < 255;
    if (xt != yt) return xt;
    if (x.a != y.a) return x.a < y.a;
    if (Luma(x) != Luma(y)) return Luma(x) < Luma(y);
    // The packed word settles remaining ties, so the order is total and does not depend on table
    // order.
    return Pack(x) < Pack(y);
  });
  return pal;
}

}  // namespace

TColorTable::TColorTable() {
  // -1 marks an empty place for both Insert and Find.
  std::fill(std::begin(slots_), std::end(slots_), int16_t(-1));
  colors_.reserve(kMax);
}

int TColorTable::Insert(uint32_t rgba) {
  constexpr uint32_t mask = (1u << kBits) - 1;
  // Linear probing from a multiplicative hash; with at most 256 colours among 1024 places an empty
  // place is always reached, so the loop ends.
  for (uint32_t h = (rgba * 0x9E3779B1u) >> (32 - kBits);; h = (h + 1) & mask) {
    if (slots_[h] < 0) {
      // The full check applies only to a new colour, so colours already stored are still found
      // when the table is full.
      if (colors_.size() == size_t(kMax)) return -1;
      keys_[h] = rgba;
      slots_[h] = int16_t(colors_.size());
      colors_.push_back(rgba);
      return slots_[h];
    }
    if (keys_[h] == rgba) return slots_[h];
  }
}

int TColorTable::Find(uint32_t rgba) const {
  constexpr uint32_t mask = (1u << kBits) - 1;
  // Stops at the first empty place, which exists because at most a quarter of the places are ever
  // filled.
  for (uint32_t h = (rgba * 0x9E3779B1u) >> (32 - kBits);; h = (h + 1) & mask) {
    if (slots_[h] < 0) return -1;
    if (keys_[h] == rgba) return slots_[h];
  }
}

bool TSurvey::Useful() const {
  // While colours are still being counted or the rows may still prove grey, more rows can change
  // the choice.
  if (!overflow_ || gray_) return true;
  // After overflow only alpha can still matter: rows that are still fully opaque, or still
  // two-level with an unbroken key.
  return alpha_ && (opaque_ || (binary_ && !keyBroken_));
}

bool TSurvey::AddRow(const uint8_t* p, size_t w) {
  if (gray_) {
    unsigned diff = 0;
    // Nonzero once any pixel has R different from G or G different from B.
    for (size_t x = 0; x < w; ++x) diff |= unsigned(p[4 * x] ^ p[4 * x + 1]) | unsigned(p[4 * x + 1] ^ p[4 * x + 2]);
    if (diff) gray_ = false;
  }
  if (alpha_ && (opaque_ || binary_)) {
    // all is 255 only if every alpha is; (a + 1) & 0xFE is 2 for a = 1 and 0xFE for a = 254, so
    // any middle alpha marks the row.
    unsigned all = 255, between = 0;
    for (size_t x = 0; x < w; ++x) {
      const unsigned a = p[4 * x + 3];
      all &= a;
      between |= (a + 1) & 0xFE;  // zero for 0 and 255 alone
    }
    if (all != 255) opaque_ = false;
    if (between) binary_ = false;
  }
  // opaque_ was updated just above, so the first row with transparency is also scanned for the
  // key.
  if (alpha_ && !opaque_ && binary_ && !keyBroken_) {
    for (size_t x = 0; x < w; ++x) {
      if (p[4 * x + 3] != 0) continue;
      const TRGBA c{p[4 * x], p[4 * x + 1], p[4 * x + 2], 0};
      if (!keySeen_) {
        key_ = c;
        keySeen_ = true;
      } else if (!(c == key_)) {
        keyBroken_ = true;
        break;
      }
    }
  }
  if (!overflow_) {
    for (size_t x = 0; x < w; ++x) {
      const uint32_t c = Load(p + 4 * x);
      // Runs of equal pixels skip the hash probe; last_ carries across rows.
      if (haveLast_ && c == last_) continue;
      haveLast_ = true;
      last_ = c;
      // A 257th colour sets overflow_ and stops counting; the table keeps what it has, but no
      // longer lists every colour.
      if (table_.Insert(c) < 0) {
        overflow_ = true;
        break;
      }
    }
  }
  return Useful();
}

bool TSurvey::KeyPossible() const { return alpha_ && !opaque_ && binary_ && keySeen_ && !keyBroken_; }

// Only while the table holds every colour can it answer the key question; after overflow the rows
// must be read again.
bool TSurvey::KeyNeedsRows() const { return KeyPossible() && overflow_ && !keyChecked_; }

void TSurvey::CheckKey(size_t width, size_t height, const std::function<const uint8_t*(size_t)>& row) {
  // An opaque pixel of the key's colour would become transparent under a tRNS key.
  const uint32_t opaqueKey = Pack(TRGBA{key_.r, key_.g, key_.b, 255});
  for (size_t y = 0; y < height && !keyBroken_; ++y) {
    const uint8_t* p = row(y);
    if (!p) {
      keyBroken_ = true;
      break;
    }
    for (size_t x = 0; x < width; ++x)
      if (Load(p + 4 * x) == opaqueKey) {
        keyBroken_ = true;
        break;
      }
  }
  // Set even when the key broke; KeyPossible then fails on keyBroken_.
  keyChecked_ = true;
}

bool TSurvey::KeyUsable() const {
  if (!KeyPossible()) return false;
  if (overflow_) return keyChecked_;
  // Without overflow the table holds every colour, so the opaque key colour's absence settles it.
  return table_.Find(Pack(TRGBA{key_.r, key_.g, key_.b, 255})) < 0;
}

int TPlan::BitsPerPixel() const {
  switch (type) {
    case kGray:
    case kPalette: return depth;
    case kGrayAlpha: return 2 * depth;
    case kRGB: return 3 * depth;
    case kRGBA: return 4 * depth;
  }
  return 32;
}

int TPlan::GrayValue(uint8_t level) const {
  // For depth 2 the scale is 85: level 170 gives 2, level 100 gives -1.
  const int scale = 255 / ((1 << depth) - 1);
  return level % scale ? -1 : level / scale;
}

int TPlan::PaletteIndexFor(TRGBA opaque) {
  opaque.a = 255;
  for (size_t i = 0; i < palette.size(); ++i)
    if (palette[i] == opaque) return int(i);
  // Room for 2^depth entries, e.g. 4 at depth 2.
  if (palette.size() >= (size_t(1) << depth)) return -1;
  palette.push_back(opaque);
  return int(palette.size() - 1);
}

TPlan Choose(const TSurvey& s, uint32_t width, uint32_t height, TProfileSpace profile) {
  const bool grayOk = profile != TProfileSpace::Rgb && s.Gray(), colorOk = profile != TProfileSpace::Gray;
  const bool key = s.KeyUsable();
  TPlan best;
  // If no candidate is considered (grey profile, colour pixels), the result stays RGBA at depth 8.
  best.type = kRGBA;
  uint64_t bestSize = std::numeric_limits<uint64_t>::max();
  // Earlier candidates win ties.
  auto consider = [&](TPlan&& p, uint64_t chunkBytes) {
    // Each row costs its packed bytes plus one filter-type byte; 64 bits keep large images from
    // overflowing.
    const uint64_t size = uint64_t(height) * (1 + p.RowBytes(width)) + chunkBytes;
    if (size < bestSize) {
      bestSize = size;
      best = std::move(p);
    }
  };
  // For example, a 100×10 opaque image with levels 0 and 255: grey at 1 bit costs 10 × 14 = 140
  // bytes, and a 1-bit palette costs 140 + 12 + 6 = 158.
  if (grayOk && (s.Opaque() || key)) {
    TPlan p;
    p.type = kGray;
    p.depth = GrayDepth(s);
    p.key = !s.Opaque();
    p.keyColor = s.Key();
    // tRNS framing of 12 bytes plus one 2-byte grey sample.
    const uint64_t trns = p.key ? 14 : 0;
    consider(std::move(p), trns);
  }
  if (grayOk && !s.Opaque()) {
    TPlan p;
    p.type = kGrayAlpha;
    consider(std::move(p), 0);
  }
  if (colorOk && !s.Overflow()) {
    TPlan p;
    p.type = kPalette;
    p.palette = SortedPalette(s.Colors());
    p.depth = PaletteDepth(p.palette.size());
    p.trnsCount = int(std::count_if(p.palette.begin(), p.palette.end(), [](TRGBA c) { return c.a < 255; }));
    // PLTE is 12 framing bytes plus 3 per entry; tRNS is 12 plus one byte per translucent entry,
    // which sort first.
    const uint64_t chunks = 12 + 3 * p.palette.size() + (p.trnsCount ? 12 + uint64_t(p.trnsCount) : 0);
    consider(std::move(p), chunks);
  }
  if (colorOk && (s.Opaque() || key)) {
    TPlan p;
    p.type = kRGB;
    p.key = !s.Opaque();
    p.keyColor = s.Key();
    // An RGB tRNS holds three 2-byte samples.
    const uint64_t trns = p.key ? 18 : 0;
    consider(std::move(p), trns);
  }
  if (colorOk && !s.Opaque()) {
    TPlan p;
    p.type = kRGBA;
    consider(std::move(p), 0);
  }
  return best;
}

TPacker::TPacker(const TSurvey& survey, const TPlan& plan) : plan_(plan), table_(survey.Colors()) {
  if (plan.type == kPalette) {
    for (int slot = 0; slot < table_.Count(); ++slot) {
      const TRGBA c = Unpack(table_.Color(slot));
      const auto at = std::find(plan.palette.begin(), plan.palette.end(), c);
      // A colour not in the palette maps to 0; a palette from SortedPalette holds every table
      // colour.
      index_[slot] = uint8_t(at == plan.palette.end() ? 0 : at - plan.palette.begin());
    }
  }
  if (plan.type == kGray && plan.depth < 8) {
    const int scale = 255 / ((1 << plan.depth) - 1);
    // Integer division, e.g. depth 4 has scale 17 and level 34 gives 2; GrayDepth picks a depth
    // where every level divides exactly.
    for (int level = 0; level < 256; ++level) gray_[level] = uint8_t(level / scale);
  }
}

void TPacker::Pack(const uint8_t* p, size_t w, uint8_t* out) const {
  switch (plan_.type) {
    case kRGBA:
      // Source and output bytes are both already R, G, B, A.
      std::memcpy(out, p, w * 4);
      return;
    case kRGB:
      for (size_t x = 0; x < w; ++x, p += 4, out += 3) std::memcpy(out, p, 3);
      return;
    case kGrayAlpha:
      for (size_t x = 0; x < w; ++x, p += 4, out += 2) {
        // Grey is read from R and alpha from A.
        out[0] = p[0];
        out[1] = p[3];
      }
      return;
    case kGray:
      if (plan_.depth == 8) {
        for (size_t x = 0; x < w; ++x) out[x] = p[4 * x];
      } else {
        TBitWriter bits(out, plan_.depth);
        for (size_t x = 0; x < w; ++x) bits.Put(gray_[p[4 * x]]);
        bits.Flush();
      }
      return;
    case kPalette: {
      // The last colour and its index are cached, so runs of equal pixels skip the hash lookup; a
      // colour missing from the table packs as 0.
      uint32_t last = Load(p);
      int slot = table_.Find(last);
      uint8_t index = slot < 0 ? 0 : index_[slot];
      auto indexOf = [&](size_t x) {
        const uint32_t c = Load(p + 4 * x);
        if (c != last) {
          last = c;
          slot = table_.Find(c);
          index = slot < 0 ? 0 : index_[slot];
        }
        return index;
      };
      if (plan_.depth == 8) {
        for (size_t x = 0; x < w; ++x) out[x] = indexOf(x);
      } else {
        TBitWriter bits(out, plan_.depth);
        for (size_t x = 0; x < w; ++x) bits.Put(indexOf(x));
        bits.Flush();
      }
      return;
    }
  }
}

}  // namespace pngreduce
