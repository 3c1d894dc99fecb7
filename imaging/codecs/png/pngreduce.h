// Lossless reduction for the PNG writer: the least colour type and bit depth that hold exactly the
// pixels about to be written (grey, a palette of 1 to 8 bits, no alpha channel, one transparent
// colour in place of an alpha channel). One pass over the pixels as RGBA rows learns what they
// need, stopping as soon as nothing more can be learnt (a photograph: within its first rows); a
// second pass packs the rows into the chosen form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace pngreduce {

// IHDR colour types.
enum TColorType : uint8_t { kGray = 0, kRGB = 2, kPalette = 3, kGrayAlpha = 4, kRGBA = 6 };

struct TRGBA {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const TRGBA&) const = default;
};

// Up to 256 distinct colours, each with the order it was first seen in.
class TColorTable {
 public:
  static constexpr int kMax = 256;
  TColorTable();
  // The colour's slot; -1 when it is new and the table is full.
  int Insert(uint32_t rgba);
  int Find(uint32_t rgba) const;  // -1 when absent
  int Count() const { return int(colors_.size()); }
  uint32_t Color(int slot) const { return colors_[size_t(slot)]; }

 private:
  static constexpr int kBits = 10;  // 1024 places for 256 colours: short probes
  uint32_t keys_[1 << kBits];
  int16_t slots_[1 << kBits];
  std::vector<uint32_t> colors_;
};

// What the pixels need, from their RGBA rows (R, G, B, A bytes).
class TSurvey {
 public:
  // alpha: the rows may hold alpha below 255 (else every A byte is 255).
  explicit TSurvey(bool alpha) : alpha_(alpha) {}
  // False once nothing further can be learnt: the remaining rows need not be shown.
  bool AddRow(const uint8_t* rgba, size_t width);
  // A single fully transparent colour can stand for all transparency (a tRNS colour) only when no
  // opaque pixel has it. Beyond 256 colours the table cannot tell: CheckKey looks at the rows
  // again (row(y) gives row y; null stops the check, leaving no key).
  bool KeyNeedsRows() const;
  void CheckKey(size_t width, size_t height, const std::function<const uint8_t*(size_t)>& row);

  bool Gray() const { return gray_; }
  bool Opaque() const { return opaque_; }
  bool KeyUsable() const;  // alpha is 0 or 255, all transparent pixels one colour no opaque one has
  TRGBA Key() const { return key_; }
  bool Overflow() const { return overflow_; }  // more than 256 colours
  const TColorTable& Colors() const { return table_; }

 private:
  bool Useful() const;
  bool KeyPossible() const;
  bool alpha_;
  bool gray_ = true, opaque_ = true, binary_ = true;
  bool keySeen_ = false, keyBroken_ = false, keyChecked_ = false;
  TRGBA key_;
  bool overflow_ = false;
  bool haveLast_ = false;
  uint32_t last_ = 0;
  TColorTable table_;
};

// The colour space an embedded profile gives the file: a grey file cannot carry an RGB profile,
// nor a colour file a grey one.
enum class TProfileSpace { None, Gray, Rgb };

struct TPlan {
  TColorType type = kRGB;
  int depth = 8;
  std::vector<TRGBA> palette;  // file order: the entries with alpha below 255 first
  int trnsCount = 0;           // palette entries with alpha below 255: the tRNS chunk's length
  bool key = false;            // grey or RGB with one fully transparent colour (a tRNS colour)
  TRGBA keyColor;
  int BitsPerPixel() const;
  size_t RowBytes(size_t width) const { return (uint64_t(width) * BitsPerPixel() + 7) / 8; }
  // The grey value of an 8-bit level at the plan's depth; -1 when the depth cannot hold it.
  int GrayValue(uint8_t level) const;
  // A palette index for an opaque colour, appended when it fits without a deeper palette; -1
  // when it is not there and cannot be.
  int PaletteIndexFor(TRGBA opaque);
};

// The candidate with the fewest raw image bytes and chunk bytes: grey at the least depth its
// levels allow, grey with alpha, a palette (1, 2, 4 or 8 bits), RGB, RGB with alpha. Equal sizes
// go to grey over a palette (no PLTE). The survey must be complete (and its key checked).
TPlan Choose(const TSurvey& survey, uint32_t width, uint32_t height, TProfileSpace profile);

// Packs RGBA rows into the plan's bytes: samples in file order, indices and sub-byte depths
// packed from the high bit.
class TPacker {
 public:
  TPacker(const TSurvey& survey, const TPlan& plan);
  void Pack(const uint8_t* rgba, size_t width, uint8_t* out) const;

 private:
  const TPlan& plan_;
  TColorTable table_;
  uint8_t index_[TColorTable::kMax] = {};  // table slot to palette index
  uint8_t gray_[256] = {};                 // 8-bit level to a grey sample below 8 bits
};

}  // namespace pngreduce
