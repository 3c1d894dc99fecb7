// The device context of metafile playback and the drawing operations both record formats share,
// in logical coordinates. The WMF and EMF decoders turn records into these calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/metafile/mfcanvas.h"
#include "imaging/codecs/metafile/mfgeometry.h"
#include "imaging/codecs/metafile/mfsymbols.h"

struct TMfPen {
  uint32_t style = 0;     // PS_* with end cap and geometric bits
  double width = 0;       // logical units; 0: one pixel
  TColor color = clBlack;
  bool cosmetic = false;  // always one pixel
  bool dashesAnyWidth = false;  // dashes kept on wide pens (extended pens)
  std::vector<double> userDashes;
};

struct TMfBrush {
  uint32_t style = 0;  // BS_SOLID, BS_NULL, BS_HATCHED, pattern styles
  TColor color = clWhite;
  int hatch = 0;
  std::shared_ptr<const TMfImage> pattern;
};

struct TMfFont {
  int32_t height = 0, escapement = 0, weight = 400;
  bool italic = false, underline = false, strikeOut = false;
  int charset = 0;
  std::string face;
  TMfSymbols Symbols() const { return MfSymbolsOf(face, charset); }
};

// A graphics object of a metafile's object table.
struct TMfObject {
  enum Kind { Empty, Pen, Brush, Font, Other } kind = Empty;
  TMfPen pen;
  TMfBrush brush;
  TMfFont font;
  std::vector<TMfPolyline> region;  // rectangles, logical units
};

struct TMfState {
  TMfPen pen;
  TMfBrush brush;
  TMfFont font;
  TColor textColor = clBlack, bkColor = clWhite;
  int bkMode = 2;      // OPAQUE
  int polyFill = 1;    // ALTERNATE
  int rop2 = 13;       // R2_COPYPEN
  uint32_t textAlign = 0;
  int mapMode = 1;     // MM_TEXT
  int arcDirection = 1;  // AD_COUNTERCLOCKWISE
  int charExtra = 0;
  TMfPoint winOrg{0, 0}, winExt{1, 1}, vpOrg{0, 0}, vpExt{1, 1};
  TMfXform world;
  TMfPoint cur;  // current position, logical
  TMfCanvas::Mask clip;
};

class TMfPlayer {
 public:
  // WMF: the window maps onto the whole output. EMF: logical units map to the reference device
  // (pixels per millimetre given), which maps onto the output by `device`.
  TMfPlayer(TMfCanvas& canvas, bool wmf, double devicePxPerMmX, double devicePxPerMmY, const TMfXform& device);

  TMfState dc;
  TMfCanvas& canvas;

  // ---- state
  void UpdateTransform();  // after any change of the mapping fields of dc
  void SaveDC();
  void RestoreDC(int which);
  TMfPoint Dev(TMfPoint logical) const { return full_.Apply(logical); }
  TMfPoint DevFromDevice(TMfPoint deviceUnits) const { return device_.Apply(deviceUnits); }  // EMF regions
  const TMfXform& Device() const { return device_; }  // reference device pixels onto the output
  const TMfXform& Full() const { return full_; }

  // ---- drawing (logical coordinates)
  void MoveTo(TMfPoint p);
  void LineTo(TMfPoint p);
  void Polyline(const TMfPolyline& pts);
  void PolylineTo(const TMfPolyline& pts);
  void PolyBezier(const TMfPolyline& pts, bool fromCurrent);
  void PolyDraw(const TMfPolyline& pts, const std::vector<uint8_t>& types);
  void Polygons(const std::vector<TMfPolyline>& polys);
  void Rectangle(double l, double t, double r, double b);
  void RoundRect(double l, double t, double r, double b, double w, double h);
  void Ellipse(double l, double t, double r, double b);
  enum class ArcKind { Arc, ArcTo, Chord, Pie };
  void Arc(ArcKind kind, double l, double t, double r, double b, TMfPoint start, TMfPoint end);
  void AngleArc(TMfPoint centre, double radius, double startDeg, double sweepDeg);
  void SetPixel(TMfPoint p, TColor c);
  // Text at p (or the current position with TA_UPDATECP); rect in logical units (ETO_OPAQUE,
  // ETO_CLIPPED), dx: advances in logical units (empty: the font's).
  void Text(TMfPoint p, const std::u32string& text, uint32_t options, const double* rect,
            const std::vector<double>& dx);
  // Image part (sx, sy, sw, sh; top-down source rows) onto the logical rectangle; no image:
  // a pattern operation of the brush.
  void Blit(const TMfImage* image, double sx, double sy, double sw, double sh, double x, double y, double w, double h,
            TMfCanvas::BlitMode mode, uint32_t rop3OrColour, int constAlpha = 255);
  // Device-unit rectangles (EMF regions): painted with a brush, or as a clip with a combine mode.
  void FillRects(const std::vector<TMfPolyline>& deviceRects, const TMfBrush& brush);
  void ClipRects(const std::vector<TMfPolyline>& deviceRects, int mode);
  void IntersectClip(double l, double t, double r, double b);
  void ExcludeClip(double l, double t, double r, double b);
  void ResetClip() { SetClip(nullptr); }
  // Logical-unit rectangles (WMF regions) as the clip, or painted with a brush.
  void ClipLogicalRects(const std::vector<TMfPolyline>& rects);
  void FillLogicalRects(const std::vector<TMfPolyline>& rects, const TMfBrush& brush);

  // ---- paths (EMF)
  void BeginPath();
  void EndPath() { inPath_ = false; }
  void AbortPath();
  void CloseFigure();
  void FillPath(bool fill, bool stroke);
  void SelectClipPath(int mode);

  bool InPath() const { return inPath_; }

 private:
  TMfFill BrushFill(const TMfBrush& b) const;
  bool HasPen() const;
  TMfStroke PenStroke() const;
  void DrawClosed(std::vector<TMfPolyline> device, bool useFillMode);
  void DrawOpen(const TMfPolyline& device, bool continueFigure);
  TMfPolyline MapAll(const TMfPolyline& logical) const;
  void SetClip(TMfCanvas::Mask m);
  double DeviceScale() const;

  bool wmf_;
  double pxPerMmX_, pxPerMmY_;
  TMfXform device_, full_;
  std::vector<TMfState> saved_;
  bool inPath_ = false;
  std::vector<TMfPolyline> figures_;
  std::vector<bool> closed_;
  bool figureOpen_ = false;
};

// Text of the 8-bit records in the font's character set (Windows-1252, or the symbol set).
std::u32string MfDecodeAnsi(const uint8_t* s, size_t n, TMfSymbols symbols);
// UTF-16 text; symbol fonts' private-use codes become the characters they show.
std::u32string MfDecodeUtf16(const uint8_t* s, size_t chars, TMfSymbols symbols);
