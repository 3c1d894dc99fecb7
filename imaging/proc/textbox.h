// Layout and painting of boxed multi-line text objects.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/proc/imagevect.h"

// A rectangle of image pixels, right and bottom exclusive.
struct TIERect {
  int L = 0, T = 0, R = 0, B = 0;
  bool Empty() const { return R <= L || B <= T; }
  int Width() const { return R - L; }
  int Height() const { return B - T; }
  TIERect Intersect(const TIERect& o) const;
  TIERect Union(const TIERect& o) const;  // empty rectangles are ignored
  TIERect Inflate(int d) const { return {L - d, T - d, R + d, B + d}; }
};

// Where a text box paints. Every operation is clipped to Clip() and grows Painted().
class TIEPaintTarget {
 public:
  explicit TIEPaintTarget(TIERect bounds) : bounds_(bounds), clip_(bounds) {}
  virtual ~TIEPaintTarget() = default;
  void SetClip(const TIERect& r) { clip_ = r.Intersect(bounds_); }
  void ResetClip() { clip_ = bounds_; }
  const TIERect& Clip() const { return clip_; }
  const TIERect& Painted() const { return painted_; }

  void FillRect(const TIERect& r, TRGB c);
  // A glyph whose pen is at (x, baseline y).
  void DrawGlyph(int x, int y, const TIEGlyph& g, TRGB c);

 protected:
  virtual void FillSpan(int x0, int x1, int y, TRGB c) = 0;
  // cov: coverage of pixels x0..x1-1 of row y.
  virtual void BlendSpan(int x0, int x1, int y, const uint8_t* cov, TRGB c) = 0;

 private:
  TIERect bounds_, clip_, painted_;
};

// Paints straight onto an ie24RGB bitmap; glyph edges blend with what is there.
class TIEBitmapTarget : public TIEPaintTarget {
 public:
  explicit TIEBitmapTarget(TIEBitmap& bmp);

 protected:
  void FillSpan(int x0, int x1, int y, TRGB c) override;
  void BlendSpan(int x0, int x1, int y, const uint8_t* cov, TRGB c) override;

 private:
  TIEBitmap& bmp_;
};

// Paints into a colour plane (B, G, R) and a coverage plane over an area of the image, both
// cleared by the caller. Colours stay unmixed with the empty plane, so edges keep their colour
// and the coverage carries the smoothing.
class TIEPlaneTarget : public TIEPaintTarget {
 public:
  TIEPlaneTarget(TIERect area, uint8_t* color, uint8_t* coverage);

 protected:
  void FillSpan(int x0, int x1, int y, TRGB c) override;
  void BlendSpan(int x0, int x1, int y, const uint8_t* cov, TRGB c) override;

 private:
  TIERect area_;
  uint8_t* color_;
  uint8_t* coverage_;
};

struct TIETextLine {
  std::u32string Text;
  int Width = 0;                // trailing spaces not counted
  bool EndsParagraph = false;   // ended by a line feed or the end of the text
};

// Breaks text into lines for an area `width` pixels wide with the advances given.
std::vector<TIETextLine> IELayoutText(const std::u32string& text, int width,
                                      const std::function<int(char32_t)>& advance);

// Box, text background and glyphs of a boxed text object (the caller decides where they land).
void IEDrawTextBox(TIEPaintTarget& target, const VectObject& o, TIETextFont& font);

// The box of an object as a rectangle (corners in any order).
TIERect IEObjectRect(const VectObject& o);
