// The raster target of metafile playback: a blue-green-red buffer with a clip mask, filled and
// stroked the way the classic graphics interface does (pixel centres, no smoothing of shapes),
// raster operations, pattern brushes, image blits and glyph coverage.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/codecs/metafile/mfgeometry.h"
#include "imaging/core/types.h"

// A decoded picture: rows top-down, 3 bytes (B, G, R) per pixel, optional alpha.
struct TMfImage {
  int width = 0, height = 0;
  std::vector<uint8_t> bgr;
  std::vector<uint8_t> alpha;  // empty: opaque
  const uint8_t* Pixel(int x, int y) const { return &bgr[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// What fills an area.
struct TMfFill {
  enum Kind { Solid, Hatch, Pattern } kind = Solid;
  TColor color = clBlack;  // solid colour, hatch lines
  int hatch = 0;           // HS_HORIZONTAL .. HS_DIAGCROSS
  bool opaqueBack = false; // hatch gaps painted with back
  TColor back = clWhite;
  std::shared_ptr<const TMfImage> pattern;
  uint8_t alpha = 255, backAlpha = 255;  // opacity of the colour and of the hatch gaps
};

// How a line is drawn, in device pixels.
struct TMfStroke {
  TColor color = clBlack;
  double width = 1;        // <= 1: one-pixel lines
  std::vector<double> dashes;  // on, off, on, ... (empty: solid)
  enum Cap { Round, Square, Flat } cap = Round;
  uint8_t alpha = 255;
};

// Where drawing may go: a rectangle of device pixels (half-open), and inside it, unless bits is
// empty, only the pixels whose byte is set (one byte per canvas pixel). Most clips of real
// pictures are rectangles, which then cost nothing per pixel and nothing to combine.
struct TMfClip {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::vector<uint8_t> bits;
  bool Rect() const { return bits.empty(); }
};

class TMfCanvas {
 public:
  using Mask = std::shared_ptr<const TMfClip>;  // null: no clip

  // Allocates a width x height canvas filled with the colour. False when memory is refused.
  bool Init(int width, int height, TColor background);
  // Instead of drawing, only collect the device bounds of what would be drawn.
  void StartMeasuring();
  bool Measured(double& x0, double& y0, double& x1, double& y1) const;

  int Width() const { return w_; }
  int Height() const { return h_; }
  const uint8_t* Row(int y) const { return &rgb_[size_t(y) * size_t(w_) * 3]; }

  Mask clip;

  // Polygons (closed implicitly) with the even-odd or the winding rule.
  void FillPolygons(const std::vector<TMfPolyline>& polys, bool winding, const TMfFill& fill, int rop2);
  void StrokePolyline(const TMfPolyline& pts, bool closed, const TMfStroke& stroke, int rop2);
  void SetPixel(int x, int y, TColor c, int rop2);
  // Polygons whose every pixel takes the colour shade(x, y, bgr) gives at its centre (gradients).
  void FillShaded(const std::vector<TMfPolyline>& polys, const std::function<void(double, double, uint8_t*)>& shade);
  // Ternary raster operation over an area (pattern = fill) without a source.
  void PatternFill(const std::vector<TMfPolyline>& polys, const TMfFill& fill, uint32_t rop3);
  // Source image part (sx, sy, sw, sh) stretched onto the device rectangle (x0, y0)-(x1, y1);
  // x1 < x0 or y1 < y0 mirror. Modes: raster operation with the fill as pattern, alpha blend with
  // a constant alpha, or every pixel but one transparent colour.
  enum class BlitMode { Rop, AlphaBlend, Transparent };
  void DrawImage(const TMfImage& src, double sx, double sy, double sw, double sh, double x0, double y0, double x1,
                 double y1, BlitMode mode, uint32_t rop3OrColour, int constAlpha, const TMfFill& fill);
  // Glyph coverage (w x h bytes) whose top-left lies at (left, top) in a frame whose x axis runs
  // along (cosA, sinA) from the origin; 0 rad draws it straight.
  void DrawCoverage(const uint8_t* cov, int w, int h, TMfPoint origin, double left, double top, double cosA,
                    double sinA, TColor color, const double* clipRect, int alpha = 255);
  // Image part (sx, sy, sw, sh) through an affine map from image pixels to the device, blended by
  // its alpha (straight, not premultiplied) and a constant opacity.
  void DrawImageMapped(const TMfImage& src, double sx, double sy, double sw, double sh, const TMfXform& toDevice,
                       int constAlpha);
  // Every pixel inside the clip takes the colour at the given opacity.
  void FillAll(TColor c, int alpha);

  // Masks for clipping: the polygons' inside, and set operations between masks (null = everything).
  Mask MaskOf(const std::vector<TMfPolyline>& polys, bool winding);
  enum class Combine { And = 1, Or = 2, Xor = 3, Diff = 4, Copy = 5 };
  Mask CombineMasks(const Mask& a, const Mask& b, Combine op) const;
  // The mask moved by whole device pixels.
  Mask ShiftMask(const Mask& m, int dx, int dy) const;

  // Work done so far (pixels touched); playback stops when it runs over the budget.
  bool OverBudget() const { return work_ > budget_; }
  void Charge(uint64_t work) { work_ += work; }  // work done elsewhere (decoding bitmaps)

 private:
  template <typename F>
  void ForEachSpan(const std::vector<TMfPolyline>& polys, bool winding, F&& span);
  void Extend(double x, double y, double pad = 0);
  bool Visible(int x, int y) const {
    return !clip || (x >= clip->x0 && x < clip->x1 && y >= clip->y0 && y < clip->y1 &&
                     (clip->Rect() || clip->bits[size_t(y) * size_t(w_) + size_t(x)]));
  }
  std::vector<uint8_t> Bits(const Mask& m) const;  // one byte per canvas pixel
  void Put(uint8_t* p, TColor c, int rop2) const;
  void FillSpan(int y, int x0, int x1, const TMfFill& fill, int rop2);
  void ThinLine(TMfPoint a, TMfPoint b, TColor c, int rop2, bool last, int alpha = 255);
  static void Blend(uint8_t* p, TColor c, int alpha);

  int w_ = 0, h_ = 0;
  std::unique_ptr<uint8_t[]> rgb_;  // w_ x h_ BGR; had without throwing, so a refused heap fails the read
  size_t rgbSize_ = 0;
  bool measuring_ = false, measuredAny_ = false;
  double mx0_ = 0, my0_ = 0, mx1_ = 0, my1_ = 0;
  mutable uint64_t work_ = 0;  // masks made by const members count too
  uint64_t budget_ = 0;
};

// Solid pieces of a polyline under a dash pattern (lengths in device pixels).
std::vector<TMfPolyline> MfSplitDashes(const TMfPolyline& pts, bool closed, const std::vector<double>& dashes);
