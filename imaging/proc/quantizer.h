// TIEQuantizer: chooses at most N colours for an image and maps each colour to one of them.
//
// Every palette writer (BMP, PCX, TGA, GIF, TIFF, PNG) and ReduceColors build one on the image
// they are about to store; the palette it fills and the indexes ColorIndex returns must stay
// stable across releases, since files written earlier were made with them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"

class TIEQuantizer {
 public:
  enum class TMethod : uint8_t {
    None,           // a format the quantizer cannot palette: ColorIndex answers 0
    Gray,           // gray source: evenly spaced ramp (or the source's own gray palette)
    SourcePalette,  // ie8p source with colours: its own palette
    Exact,          // at most N distinct colours, in order of first appearance
    Neural,         // self-organising network (large N)
    BoxSplit,       // variance box splitting (small N)
  };

  // Fills palette[0 .. colors-1] (entries the method does not produce are left as given).
  // `unused` is kept for callers that pass a dither choice; it has no effect.
  TIEQuantizer(TIEBitmap& source, int32_t colors, int32_t unused, TRGB* palette);
  ~TIEQuantizer();
  TIEQuantizer(const TIEQuantizer&) = delete;
  TIEQuantizer& operator=(const TIEQuantizer&) = delete;

  // Colour packed R * 65536 + G * 256 + B. The exact list answers -1 for an absent colour and an
  // ie8p source the palette length; every other answer is in 0 .. colors-1.
  int ColorIndex(uint32_t rgb);
  int ColorIndex(TRGB c) { return ColorIndex((uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b); }
  // The network's green-indexed walk itself, without the shortcuts ColorIndex takes (-1 for other
  // methods); both give the same answers.
  int WalkColorIndex(uint32_t rgb) const;
  // Indexes of `count` B,G,R pixels (the common writer loop, without a call per pixel).
  // Answers outside 0..255 are stored as 0.
  void MapRow(const uint8_t* bgr, int count, uint8_t* indexes);

  TMethod Method() const { return method_; }
  bool IsGray() const { return gray_; }
  int Colors() const { return colors_; }
  // Entries actually produced: the distinct colours, the boxes, or N.
  int PaletteCount() const { return produced_; }

 private:
  struct Exact;
  struct Neural;
  struct Boxes;

  bool FindGray(TIEBitmap& src);
  bool BuildExact(TIEBitmap& src, TRGB* palette);
  void BuildNeural(TIEBitmap& src, TRGB* palette);
  void BuildBoxes(TIEBitmap& src, TRGB* palette);
  int Lookup(uint32_t rgb);

  TMethod method_ = TMethod::None;
  bool gray_ = false;
  int colors_ = 0;
  int produced_ = 0;
  std::unique_ptr<Exact> exact_, paletteIndex_;
  int paletteLength_ = 0;
  std::unique_ptr<Neural> neural_;
  std::unique_ptr<Boxes> boxes_;
  // Last answer: images come in runs of equal colours.
  uint32_t lastKey_ = 0xFFFFFFFFu;
  int lastIndex_ = 0;
};

// The core's ie24RGB -> ie8p conversion through the quantizer (installed by IEInstallProcHooks).
bool IEQuantize24To8p(TIEBitmap& src, TIEBitmap& dst, int colors);
