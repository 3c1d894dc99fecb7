/*
 * Builds fonts, decodes UTF-8 text and keeps the object list of TImageVect, whose setters change
 * either the template or a listed object and repaint only for the latter. Rendering draws every
 * object into the background layer, straight into the bitmap when it is opaque with no shadow and
 * no alpha plane; otherwise each object is painted into scratch colour and alpha planes, whose
 * alpha is scaled by the transparency, a soft shadow may be added, and the planes are blended into
 * the pixels and alpha of the background.
 */
#include "imaging/proc/imagevect.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "imaging/proc/textbox.h"
#include "imaging/proc/textshadow.h"

TIEFont IEMakeFont(const std::string& faceName, double points, TColor color, uint8_t styles, int pixelsPerInch) {
  TIEFont f;
  f.LogFont.FaceName = faceName;
  f.LogFont.Height = IEFontHeightFromPoints(points, pixelsPerInch);
  f.LogFont.Weight = (styles & iefsBold) ? 700 : 400;
  f.LogFont.Italic = styles & iefsItalic;
  f.LogFont.Underline = styles & iefsUnderline;
  f.LogFont.StrikeOut = styles & iefsStrikeOut;
  f.Color = color;
  return f;
}

// Each code point takes at least one byte, so the input size is enough room for the output.
std::u32string IEUtf8ToUtf32(const std::string& s) {
  std::u32string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    unsigned c = p[i];
    // The lead byte fixes the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a stray
    // continuation byte or 0xF8 and above gives 0, which always fails.
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = len > 0 && i + size_t(len) <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((p[i + size_t(k)] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (p[i + size_t(k)] & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates: C0 80 decodes to 0, below the
    // 2-byte minimum 0x80.
    static const char32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    // A bad sequence costs one U+FFFD and one byte, so C0 80 gives two replacements: the lead
    // fails as overlong, then 0x80 has length 0.
    if (!ok) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    out.push_back(cp);
    i += size_t(len);
  }
  return out;
}

// ------------------------------------------------------------------ properties

VectObject& TImageVect::Obj(int h) {
  // The template handle is accepted everywhere; any other handle outside the list throws
  // EIEException.
  if (h == NewObjectTemplate) return template_;
  if (h < 0 || h >= int(objects_.size())) throw EIEException("Invalid object handle " + std::to_string(h));
  return objects_[size_t(h)];
}

// The const overload reuses the non-const lookup, so both share the same handle check.
const VectObject& TImageVect::Obj(int h) const { return const_cast<TImageVect*>(this)->Obj(h); }

void TImageVect::Touched(int h) {
  // Changing the template changes no drawn object, so it does not repaint.
  if (h != NewObjectTemplate) Update();
}

void TImageVect::ObjectKind(int h, uint8_t kind) {
  Obj(h).ObjectKind = kind;
  Touched(h);
}

void TImageVect::ObjectLeft(int h, int32_t x) {
  VectObject& o = Obj(h);
  // x2 moves by the same step as x1, keeping the width; the sum is done in 64 bits and then
  // narrowed: x1=10, x2=19 moved to 30 gives x2=39.
  o.x2 = int32_t(int64_t(o.x2) + x - o.x1);
  o.x1 = x;
  Touched(h);
}

void TImageVect::ObjectTop(int h, int32_t y) {
  VectObject& o = Obj(h);
  o.y2 = int32_t(int64_t(o.y2) + y - o.y1);
  o.y1 = y;
  Touched(h);
}

void TImageVect::ObjectWidth(int h, int32_t w) {
  VectObject& o = Obj(h);
  // Corners are inclusive: x1=5 with width 10 sets x2=14.
  o.x2 = int32_t(int64_t(o.x1) + w - 1);
  Touched(h);
}

int32_t TImageVect::ObjectWidth(int h) const {
  const VectObject& o = Obj(h);
  // The absolute difference counts reversed corners too: x1=14, x2=5 also gives 10.
  return int32_t(std::llabs(int64_t(o.x2) - o.x1) + 1);
}

void TImageVect::ObjectHeight(int h, int32_t hgt) {
  VectObject& o = Obj(h);
  o.y2 = int32_t(int64_t(o.y1) + hgt - 1);
  Touched(h);
}

int32_t TImageVect::ObjectHeight(int h) const {
  const VectObject& o = Obj(h);
  return int32_t(std::llabs(int64_t(o.y2) - o.y1) + 1);
}

void TImageVect::ObjectText(int h, const std::u32string& text) {
  Obj(h).ObjectText = text;
  Touched(h);
}

void TImageVect::ObjectFont(int h, const TIEFont& font) {
  VectObject& o = Obj(h);
  o.ObjectFont = font.LogFont;
  o.ObjectTextColor = font.Color;
  Touched(h);
}

void TImageVect::ObjectTextColor(int h, TColor c) {
  Obj(h).ObjectTextColor = c;
  Touched(h);
}

void TImageVect::ObjectBrushColor(int h, TColor c) {
  Obj(h).ObjectBrushColor = c;
  Touched(h);
}

void TImageVect::ObjectBrushStyle(int h, uint8_t s) {
  Obj(h).ObjectBrushStyle = s;
  Touched(h);
}

void TImageVect::ObjectTextBackgroundStyle(int h, uint8_t s) {
  Obj(h).ObjectTextBackgroundStyle = s;
  Touched(h);
}

void TImageVect::ObjectBorderStyle(int h, uint8_t s) {
  Obj(h).ObjectBorderStyle = s;
  Touched(h);
}

void TImageVect::ObjectAlignment(int h, uint8_t a) {
  Obj(h).ObjectAlignment = a;
  Touched(h);
}

void TImageVect::ObjectTransparency(int h, int32_t t) {
  Obj(h).ObjectTransparency = t;
  Touched(h);
}

void TImageVect::ShadowsEnabled(bool on) {
  shadowsEnabled_ = on;
  Update();
}

int TImageVect::AddObject(bool select) {
  // A new object is a copy of the template and its handle is its index in the list.
  objects_.push_back(template_);
  int h = int(objects_.size()) - 1;
  if (select) selected_ = h;
  Update();
  return h;
}

void TImageVect::ClearObjects() {
  objects_.clear();
  // The storage is released as well; all earlier handles become invalid.
  objects_.shrink_to_fit();
  selected_ = -1;
  Update();
}

// ------------------------------------------------------------------ rendering

void TImageVect::RenderObjectsToBackground(bool /*antialias*/, bool adaptFormat) {
  // Glyphs are always drawn smoothed here and boxes are axis-aligned, so the antialias choice
  // changes nothing.
  TIEBitmap& bg = *layers_[0]->Bitmap;
  // Objects always go to layer 0, whatever the current layer is, and one repaint follows all of
  // them.
  if (objects_.empty() || bg.IsEmpty()) return;
  if (bg.PixelFormat() != ie24RGB) {
    if (!adaptFormat) {
      throw EIEException(std::string("Cannot draw objects on a ") + IEPixelFormatName(bg.PixelFormat()) +
                         " image: only ie24RGB backgrounds are drawn on");
    }
    bg.ConvertPixelFormat(ie24RGB);
  }
  for (VectObject& o : objects_) RenderObject(bg, o);
  Update();
}

void TImageVect::RenderObject(TIEBitmap& bg, VectObject& o) {
  std::shared_ptr<TIETextFont> font = IEAcquireTextFont(o.ObjectFont);
  const bool shadow = shadowsEnabled_ && o.ObjectShadow.Enabled;
  const int transparency = std::clamp(o.ObjectTransparency, 0, 255);
  const TIERect image{0, 0, bg.Width(), bg.Height()};
  TIEBitmap* bgAlpha = bg.HasAlphaChannel() ? bg.AlphaChannel() : nullptr;
  // An alpha plane of another size than the image is not written by the blended path.
  if (bgAlpha && (bgAlpha->Width() != bg.Width() || bgAlpha->Height() != bg.Height())) bgAlpha = nullptr;

  // The direct path draws straight into the bitmap and takes its bounds from what the target
  // reports as painted.
  if (transparency == 255 && !shadow && !bg.HasAlphaChannel()) {
    TIEBitmapTarget target(bg);
    IEDrawTextBox(target, o, *font);
    TIERect p = target.Painted();
    o.BoundLeft = p.L, o.BoundTop = p.T, o.BoundRight = p.R, o.BoundBottom = p.B;
    return;
  }

  // Blended path: the object is painted into scratch planes around its box, its coverage becomes
  // alpha scaled by the transparency, the shadow works on those planes, and the result is blended.
  const int margin = shadow ? IEShadowMargin(o.ObjectShadow) : 0;
  // The scratch area is the object box grown by the pen width and the shadow margin, cut to the
  // image; the bounds are zeroed first so an object that paints nothing reports an empty box.
  const TIERect plane = IEObjectRect(o).Inflate(o.PenWidth + margin).Intersect(image);
  o.BoundLeft = o.BoundTop = o.BoundRight = o.BoundBottom = 0;
  if (plane.Empty()) return;
  const size_t count = size_t(plane.Width()) * size_t(plane.Height());
  // assign resets both planes to zero on every call: three colour bytes and one alpha byte per
  // pixel of the scratch area.
  scratchColor_.assign(count * 3, 0);
  scratchAlpha_.assign(count, 0);
  TIEPlaneTarget target(plane, scratchColor_.data(), scratchAlpha_.data());
  IEDrawTextBox(target, o, *font);
  const TIERect painted = target.Painted();
  if (painted.Empty()) return;

  for (uint8_t& a : scratchAlpha_) {
    // Coverage is scaled by the transparency with rounding, and results up to 7 are dropped: a=255
    // at 128 gives (32640+127)/255 = 128, while a=10 at 128 gives 5 and becomes 0.
    int v = (a * transparency + 127) / 255;
    a = uint8_t(v <= 7 ? 0 : v);
  }
  // Blending covers the painted box grown by the pen width; the shadow step may return a larger
  // area.
  TIERect area = painted.Inflate(o.PenWidth).Intersect(plane);
  if (shadow) area = IEApplySoftShadow(o.ObjectShadow, plane, image, area, scratchColor_.data(), scratchAlpha_.data());
  o.BoundLeft = area.L, o.BoundTop = area.T, o.BoundRight = area.R, o.BoundBottom = area.B;

  const size_t pw = size_t(plane.Width());
  for (int y = area.T; y < area.B; ++y) {
    uint8_t* d = bg.Scanline(y);
    uint8_t* da = bgAlpha ? bgAlpha->Scanline(y) : nullptr;
    // A row whose scanline comes back null is skipped.
    if (!d) continue;
    const size_t row = size_t(y - plane.T) * pw;
    for (int x = area.L; x < area.R; ++x) {
      const size_t i = row + size_t(x - plane.L);
      const int a = scratchAlpha_[i];
      if (a == 0) continue;
      uint8_t* p = d + size_t(x) * 3;
      const uint8_t* s = &scratchColor_[i * 3];
      // Arithmetic shift floors negative products.
      for (int k = 0; k < 3; ++k) p[k] = uint8_t(p[k] + ((a * (s[k] - p[k])) >> 8));
      // An alpha background becomes as opaque as the text laid over it.
      if (da) da[x] = uint8_t(da[x] + ((a * (255 - da[x])) >> 8));
    }
  }
}
