// TImageVect: the image holder with vector objects drawn over its layers.
//
// Objects are addressed by handle (their index); the handle NewObjectTemplate addresses the record
// whose values the next AddObject copies. Only boxed multi-line text (kind 10) is drawn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/proc/imageview.h"
#include "imaging/proc/text.h"

constexpr uint8_t IEObjectBoxedText = 10;

// Fill styles of ObjectBrushStyle and ObjectTextBackgroundStyle.
enum : uint8_t { IEBrushSolid = 0, IEBrushClear = 1 };
// Pen styles of ObjectBorderStyle.
enum : uint8_t {
  IEPenSolid = 0,
  IEPenDash = 1,
  IEPenDot = 2,
  IEPenDashDot = 3,
  IEPenDashDotDot = 4,
  IEPenClear = 5,
  IEPenInsideFrame = 6
};
// ObjectAlignment.
enum : uint8_t { IEAlignLeft = 0, IEAlignRight = 1, IEAlignCenter = 2, IEAlignJustify = 3 };

enum TIEFontStyle : uint8_t { iefsBold = 1, iefsItalic = 2, iefsUnderline = 4, iefsStrikeOut = 8 };

// A font handed to ObjectFont: the logical font and the colour it writes in.
struct TIEFont {
  TIELogFont LogFont;
  TColor Color = clBlack;
};
// A font of a face, a size in points, a colour and a set of TIEFontStyle bits.
TIEFont IEMakeFont(const std::string& faceName, double points, TColor color, uint8_t styles,
                   int pixelsPerInch = IEScreenPixelsPerInch());

struct TIEVSoftShadow {
  bool Enabled = false;
  double Radius = 3.0;
  int32_t OffsetX = 0, OffsetY = 0;
  int32_t Intensity = 100;  // percent
  uint8_t R = 0, G = 0, B = 0;
};

struct VectObject {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // inclusive corners in image pixels
  uint8_t ObjectKind = IEObjectBoxedText;
  int32_t ObjectTransparency = 255;
  TColor ObjectTextColor = clBlack;  // also the border pen
  TColor ObjectBrushColor = clWhite;
  uint8_t ObjectBrushStyle = IEBrushClear;
  uint8_t ObjectTextBackgroundStyle = IEBrushClear;
  uint8_t ObjectBorderStyle = IEPenSolid;
  uint8_t ObjectAlignment = IEAlignLeft;
  std::u32string ObjectText;
  TIELogFont ObjectFont;
  double MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;  // percent of the box
  TIEVSoftShadow ObjectShadow;
  // Set while drawing: the area actually painted (exclusive right/bottom) and the pen width.
  int32_t BoundLeft = 0, BoundTop = 0, BoundRight = 0, BoundBottom = 0;
  int32_t PenWidth = 1;
};

// UTF-8 to code points; malformed bytes become U+FFFD.
std::u32string IEUtf8ToUtf32(const std::string& s);

class TImageVect : public TImageView {
 public:
  static constexpr int NewObjectTemplate = -1;

  TImageVect() = default;

  // ---- object properties (handle NewObjectTemplate: the template only; others repaint)
  void ObjectKind(int h, uint8_t kind);
  uint8_t ObjectKind(int h) const { return Obj(h).ObjectKind; }
  void ObjectLeft(int h, int32_t x);  // keeps the width
  int32_t ObjectLeft(int h) const { return Obj(h).x1; }
  void ObjectTop(int h, int32_t y);  // keeps the height
  int32_t ObjectTop(int h) const { return Obj(h).y1; }
  void ObjectWidth(int h, int32_t w);
  int32_t ObjectWidth(int h) const;
  void ObjectHeight(int h, int32_t hgt);
  int32_t ObjectHeight(int h) const;
  void ObjectText(int h, const std::u32string& text);
  void ObjectText(int h, const std::string& utf8) { ObjectText(h, IEUtf8ToUtf32(utf8)); }
  const std::u32string& ObjectText(int h) const { return Obj(h).ObjectText; }
  void ObjectFont(int h, const TIEFont& font);  // also sets ObjectTextColor to the font's colour
  const TIELogFont& ObjectFont(int h) const { return Obj(h).ObjectFont; }
  void ObjectTextColor(int h, TColor c);
  TColor ObjectTextColor(int h) const { return Obj(h).ObjectTextColor; }
  void ObjectBrushColor(int h, TColor c);
  TColor ObjectBrushColor(int h) const { return Obj(h).ObjectBrushColor; }
  void ObjectBrushStyle(int h, uint8_t s);
  uint8_t ObjectBrushStyle(int h) const { return Obj(h).ObjectBrushStyle; }
  void ObjectTextBackgroundStyle(int h, uint8_t s);
  uint8_t ObjectTextBackgroundStyle(int h) const { return Obj(h).ObjectTextBackgroundStyle; }
  void ObjectBorderStyle(int h, uint8_t s);
  uint8_t ObjectBorderStyle(int h) const { return Obj(h).ObjectBorderStyle; }
  void ObjectAlignment(int h, uint8_t a);
  uint8_t ObjectAlignment(int h) const { return Obj(h).ObjectAlignment; }
  void ObjectTransparency(int h, int32_t t);
  int32_t ObjectTransparency(int h) const { return Obj(h).ObjectTransparency; }
  // The object's shadow settings, for direct change of their fields.
  TIEVSoftShadow& ObjectShadow(int h) { return Obj(h).ObjectShadow; }
  VectObject& Object(int h) { return Obj(h); }

  void ShadowsEnabled(bool on);
  bool ShadowsEnabled() const { return shadowsEnabled_; }
  bool ObjAntialias = true;

  // ---- the object list
  int AddObject(bool select);  // a copy of the template; returns its handle
  int ObjectsCount() const { return int(objects_.size()); }
  int SelectedObject() const { return selected_; }
  void ClearObjects();
  // Draws every object into the background layer's bitmap. adaptFormat converts a background that
  // is not ie24RGB first; without it such a background raises EIEException.
  void RenderObjectsToBackground(bool antialias, bool adaptFormat);

 private:
  VectObject& Obj(int h);
  const VectObject& Obj(int h) const;
  void Touched(int h);
  void RenderObject(TIEBitmap& bg, VectObject& o);

  VectObject template_;
  std::vector<VectObject> objects_;
  bool shadowsEnabled_ = false;
  int selected_ = -1;
  // Scratch colour and alpha planes of the blended path, kept between calls.
  std::vector<uint8_t> scratchColor_, scratchAlpha_, scratchOrig_;
  std::vector<int32_t> scratchBlur_;
};
