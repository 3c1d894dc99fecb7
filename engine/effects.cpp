#include "engine/effects.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "imaging/core/platform/path.h"
#include "imaging/proc/adjust.h"
#include "imaging/proc/canvas.h"
#include "imaging/proc/imagevect.h"

namespace {

int32_t ToInt32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// S x a div b with the quotient truncated towards zero; b is never 0 here.
int32_t Scaled(int32_t s, int32_t a, int32_t b) { return ToInt32(int64_t(s) * a / b); }

bool FileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(IEPathFromUtf8(path), ec);
}

// s x a / b rounded half up; b > 0.
int32_t Rounded(int64_t s, int64_t a, int64_t b) { return ToInt32((2 * s * a + b) / (2 * b)); }

// a / b rounded up; b > 0.
int32_t CeilDiv(int64_t a, int64_t b) { return ToInt32((a + b - 1) / b); }

TIESize ClassicTarget(const TEffectSettings& fx, int32_t w, int32_t h) {
  switch (fx.ResizeMode) {
    case TResizeMode::InPixels:
      return {fx.NewWidth, fx.NewHeight};
    case TResizeMode::InPercentage:
      return {Scaled(w, fx.Percentage, 100), Scaled(h, fx.Percentage, 100)};
    default:
      break;
  }
  // Sizes derived from the aspect ratio need both sides: an empty image keeps its size.
  if (w == 0 || h == 0) return {w, h};
  const int32_t s = fx.SideLength;
  const bool landscape = w > h;
  switch (fx.PredefinedSide) {
    case 0: return {s, Scaled(s, h, w)};
    case 1: return {Scaled(s, w, h), s};
    case 2: return landscape ? TIESize{s, Scaled(s, h, w)} : TIESize{Scaled(s, w, h), s};
    case 3: return landscape ? TIESize{Scaled(s, w, h), s} : TIESize{s, Scaled(s, h, w)};
    default: return {0, 0};
  }
}

// Both sides scaled by one factor: each side's floor(scale x side + 0.5), at least 1 (as the
// reference tools size a fit or a cover).
TIESize ScaledBy(double scale, int32_t w, int32_t h) {
  auto side = [scale](int32_t v) { return ToInt32(std::max<int64_t>(1, int64_t(std::floor(scale * v + 0.5)))); };
  return {side(w), side(h)};
}

// Fit (cover false) or cover a box; a side of 0 does not limit a fit.
TIESize BoxTarget(int32_t w, int32_t h, int32_t boxW, int32_t boxH, bool cover) {
  if (w <= 0 || h <= 0) return {w, h};
  if (boxW <= 0 && boxH <= 0) return {w, h};
  if (cover && (boxW <= 0 || boxH <= 0)) return {w, h};
  const double sx = double(boxW) / w, sy = double(boxH) / h;
  double scale = boxW <= 0 ? sy : boxH <= 0 ? sx : cover ? std::max(sx, sy) : std::min(sx, sy);
  return ScaledBy(scale, w, h);
}

// The largest area in pixels, both sides scaled alike and cut down to whole pixels.
TIESize AreaTarget(int32_t w, int32_t h, double megapixels) {
  if (w <= 0 || h <= 0 || !(megapixels > 0)) return {w, h};
  const double area = megapixels * 1e6 + std::sqrt(std::numeric_limits<double>::epsilon());
  const double scale = std::sqrt(area) / std::sqrt(double(w) * double(h));
  auto side = [scale](int32_t v) { return ToInt32(std::max<int64_t>(1, int64_t(double(v) * scale))); };
  return {side(w), side(h)};
}

// Where a box of bw x bh goes in (or over) w x h by one of the nine positions. Centred is
// w/2 - bw/2 with each half rounded down, as the reference tools centre a crop or a canvas.
TIEPoint Anchored(int32_t anchor, int32_t w, int32_t h, int32_t bw, int32_t bh) {
  const int column = anchor >= 0 && anchor <= 8 ? anchor % 3 : 0, row = anchor >= 0 && anchor <= 8 ? anchor / 3 : 0;
  auto at = [](int part, int32_t outer, int32_t inner) {
    return part == 0 ? 0 : part == 1 ? outer / 2 - inner / 2 : outer - inner;
  };
  return {at(column, w, bw), at(row, h, bh)};
}

// The largest rectangle of aspect aw:ah inside w x h, placed by anchor.
TIECutBox AspectBox(int32_t w, int32_t h, int32_t aw, int32_t ah, int32_t anchor) {
  if (w <= 0 || h <= 0 || aw <= 0 || ah <= 0) return {0, 0, w, h};
  int32_t cw = w, ch = h;
  if (int64_t(w) * ah >= int64_t(h) * aw) cw = std::clamp(Rounded(h, aw, ah), 1, w);
  else ch = std::clamp(Rounded(w, ah, aw), 1, h);
  const TIEPoint at = Anchored(anchor, w, h, cw, ch);
  return {at.X, at.Y, cw, ch};
}

TIEColorAdjust ToColorAdjust(const TEffectSettings& fx) {
  TIEColorAdjust a;
  a.AutoLevels = fx.AutoLevels;
  a.AutoLevelsPerChannel = fx.AutoLevelsPerChannel;
  a.Brightness = fx.Brightness;
  a.Contrast = fx.Contrast;
  a.Gamma = fx.Gamma;
  a.Saturation = fx.Saturation;
  a.Tone = fx.ColorTone == TColorTone::Grayscale ? TIEColorTone::Grayscale
           : fx.ColorTone == TColorTone::Sepia   ? TIEColorTone::Sepia
                                                 : TIEColorTone::None;
  return a;
}

// Crop: w x h, the image's size in its file, become the crop's size in the same terms. A source
// shrunk on load has the rectangle scaled to the pixels it holds.
void ApplyCrop(const TEffectSettings& fx, TImageVect& dest, int32_t& w, int32_t& h) {
  TIEBitmap& bmp = *dest.IEBitmap();
  const int32_t bw = bmp.Width(), bh = bmp.Height();
  if (bmp.IsEmpty() || w <= 0 || h <= 0) return;
  if (fx.CropMode == TCropMode::Trim) {
    const TIEBox box = IETrimBox(bmp, fx.TrimTolerance);
    // An image that is all border has nothing to keep: it stays whole.
    if (box.Empty() || (box.Width == bw && box.Height == bh)) return;
    dest.Proc().Crop(box.X, box.Y, box.Width, box.Height);
    w = bw == w ? box.Width : std::max(1, Rounded(box.Width, w, bw));
    h = bh == h ? box.Height : std::max(1, Rounded(box.Height, h, bh));
    return;
  }
  const TIECutBox c = ComputeCropBox(fx, w, h);
  if (c.X == 0 && c.Y == 0 && c.Width == w && c.Height == h) return;
  if (bw == w && bh == h) {
    dest.Proc().Crop(c.X, c.Y, c.Width, c.Height);
  } else {
    const int32_t x0 = Rounded(c.X, bw, w), x1 = std::max(x0 + 1, Rounded(int64_t(c.X) + c.Width, bw, w));
    const int32_t y0 = Rounded(c.Y, bh, h), y1 = std::max(y0 + 1, Rounded(int64_t(c.Y) + c.Height, bh, h));
    dest.Proc().Crop(x0, y0, x1 - x0, y1 - y0);
  }
  w = c.Width;
  h = c.Height;
}

void ApplyResize(const TEffectSettings& fx, TImageVect& dest, int32_t w, int32_t h) {
  const TIESize size = ComputeResizeTarget(fx, w, h);
  dest.Proc().Resample(size.Width, size.Height, TResampleFilter(std::clamp(fx.ResampleFilter, 0, 13)), false);
  if (fx.ResizeMode != TResizeMode::Fill) return;
  TIEBitmap& bmp = *dest.IEBitmap();
  const TIECutBox cut = ComputeFillCut(fx, bmp.Width(), bmp.Height());
  if (cut.Width != bmp.Width() || cut.Height != bmp.Height()) dest.Proc().Crop(cut.X, cut.Y, cut.Width, cut.Height);
}

void ApplyCanvas(const TEffectSettings& fx, TImageVect& dest) {
  TIEBitmap& bmp = *dest.IEBitmap();
  if (bmp.IsEmpty()) return;
  const TIECanvasPlan p = ComputeCanvas(fx, bmp.Width(), bmp.Height());
  if (p.Width <= 0 || p.Height <= 0) return;
  if (p.Width == bmp.Width() && p.Height == bmp.Height() && p.X == 0 && p.Y == 0) return;
  dest.Proc().PlaceOnCanvas(p.Width, p.Height, p.X, p.Y, fx.CanvasColor & 0xFFFFFF);
}

void ApplyImageWatermark(const TEffectSettings& fx, TImageVect& dest) {
  TIEBitmap& bg = *dest.LayerAt(0).Bitmap;
  // The size the settings remember; unknown (0 x 0) means "as the file turns out to be".
  const bool knownSize = fx.WatermarkWidth != 0 || fx.WatermarkHeight != 0;
  TIEPoint at = ComputePlacement(fx.WatermarkPosition, bg.Width(), bg.Height(), fx.WatermarkWidth,
                                 fx.WatermarkHeight, fx.WatermarkXOffset, fx.WatermarkYOffset);
  dest.AddLayer(0, 0, ie24RGB, at.X, at.Y);

  // Reading the logo must not leave its resolution, background or file fields on the image that is
  // about to be written.
  TImageIO& io = dest.IO();
  TIOParamsVals saved(io.Params);
  const int dpiX = dest.DpiX, dpiY = dest.DpiY;
  const TColor background = dest.Background;
  auto restore = [&] {
    dest.Background = background;
    dest.SetDpi(dpiX, dpiY);
    io.Params.Assign(saved);
  };
  try {
    io.LoadFile(fx.WatermarkFile);
  } catch (...) {
    restore();
    dest.RemoveLayer(dest.CurrentLayerIndex());
    dest.SetCurrentLayerIndex(0);
    throw;
  }
  restore();

  TIELayer& layer = dest.CurrentLayer();
  if (!knownSize) {
    TIEBitmap& logo = *layer.Bitmap;
    TIEPoint p = ComputePlacement(fx.WatermarkPosition, bg.Width(), bg.Height(), logo.Width(), logo.Height(),
                                  fx.WatermarkXOffset, fx.WatermarkYOffset);
    layer.LayerLeft = p.X;
    layer.LayerTop = p.Y;
  }
  layer.CropToImage = true;
  dest.LayerAt(dest.CurrentLayerIndex()).Transparency = fx.WatermarkTransparency;
  dest.MergeAllLayers();
}

void ApplyTextWatermark(const TEffectSettings& fx, TImageVect& dest) {
  TIEBitmap& bg = *dest.LayerAt(0).Bitmap;
  TIEPoint at = ComputePlacement(fx.TextPosition, bg.Width(), bg.Height(), fx.TextBoxWidth, fx.TextBoxHeight,
                                 fx.TextXOffset, fx.TextYOffset);
  const int h = TImageVect::NewObjectTemplate;
  dest.ObjectKind(h, IEObjectBoxedText);
  dest.ObjectLeft(h, at.X);
  dest.ObjectTop(h, at.Y);
  dest.ObjectWidth(h, fx.TextBoxWidth);
  dest.ObjectHeight(h, fx.TextBoxHeight);
  dest.ObjectText(h, fx.WatermarkText);
  dest.ObjectBorderStyle(h, IEPenClear);
  switch (fx.TextAlignment) {
    case TTextAlignment::Left: dest.ObjectAlignment(h, IEAlignLeft); break;
    case TTextAlignment::Center: dest.ObjectAlignment(h, IEAlignCenter); break;
    case TTextAlignment::Right: dest.ObjectAlignment(h, IEAlignRight); break;
  }
  dest.ShadowsEnabled(fx.TextShadow);
  dest.ObjectShadow(h).Enabled = fx.TextShadow;
  if (fx.TextBackground) {
    dest.ObjectBrushStyle(h, IEBrushSolid);
    dest.ObjectBrushColor(h, fx.TextBackgroundColor);
    dest.ObjectTextBackgroundStyle(h, IEBrushSolid);
  } else {
    dest.ObjectBrushStyle(h, IEBrushClear);
    dest.ObjectTextBackgroundStyle(h, IEBrushClear);
  }
  uint8_t styles = 0;
  if (fx.TextFontStyle & fsBold) styles |= iefsBold;
  if (fx.TextFontStyle & fsItalic) styles |= iefsItalic;
  if (fx.TextFontStyle & fsUnderline) styles |= iefsUnderline;
  if (fx.TextFontStyle & fsStrikeOut) styles |= iefsStrikeOut;
  dest.ObjectFont(h, IEMakeFont(fx.TextFontName, fx.TextFontSize, fx.TextFontColor, styles));
  dest.ObjectTransparency(h, fx.TextTransparency);
  dest.AddObject(false);
  dest.RenderObjectsToBackground(true, true);
  dest.ClearObjects();
}

}  // namespace

void SetEffectDefaults(TEffectSettings& fx, const std::string& programFolder) {
  fx = TEffectSettings();
  fx.WatermarkFile = programFolder + "logo.png";
}

TIESize ComputeResizeTarget(const TEffectSettings& fx, int32_t w, int32_t h) {
  TIESize t;
  switch (fx.ResizeMode) {
    case TResizeMode::FitInside: t = BoxTarget(w, h, fx.NewWidth, fx.NewHeight, false); break;
    case TResizeMode::Fill: t = BoxTarget(w, h, fx.NewWidth, fx.NewHeight, true); break;
    case TResizeMode::Megapixels: t = AreaTarget(w, h, fx.Megapixels); break;
    default: t = ClassicTarget(fx, w, h); break;
  }
  if (!fx.NeverEnlarge || w <= 0 || h <= 0) return t;
  // The exact size caps each side at its length; the modes that keep the aspect ratio leave an
  // image they would enlarge as it is.
  if (fx.ResizeMode == TResizeMode::InPixels)
    return {t.Width > w ? w : t.Width, t.Height > h ? h : t.Height};
  if (t.Width > w || t.Height > h) return {w, h};
  return t;
}

TIECutBox ComputeFillCut(const TEffectSettings& fx, int32_t w, int32_t h) {
  const int32_t bw = fx.NewWidth, bh = fx.NewHeight;
  if (fx.ResizeMode != TResizeMode::Fill || w <= 0 || h <= 0 || bw <= 0 || bh <= 0) return {0, 0, w, h};
  // Not enlarged to cover the box: the box's aspect ratio at the image's own scale.
  if (w < bw || h < bh) return AspectBox(w, h, bw, bh, fx.FillAnchor);
  const TIEPoint at = Anchored(fx.FillAnchor, w, h, bw, bh);
  return {at.X, at.Y, bw, bh};
}

TIECutBox ComputeCropBox(const TEffectSettings& fx, int32_t w, int32_t h) {
  const TIECutBox whole{0, 0, w, h};
  if (w <= 0 || h <= 0) return whole;
  switch (fx.CropMode) {
    case TCropMode::Trim:
      return whole;
    case TCropMode::AspectRatio:
      return AspectBox(w, h, fx.CropAspectWidth, fx.CropAspectHeight, fx.CropAnchor);
    case TCropMode::Rectangle:
      break;
  }
  int64_t x = fx.CropX, y = fx.CropY, cw = fx.CropWidth, ch = fx.CropHeight;
  if (fx.CropInPercent) {
    x = int64_t(w) * x / 100;
    y = int64_t(h) * y / 100;
    cw = int64_t(w) * cw / 100;
    ch = int64_t(h) * ch / 100;
  }
  if (fx.CropWidth <= 0) cw = w - x;
  if (fx.CropHeight <= 0) ch = h - y;
  const int64_t l = std::max<int64_t>(x, 0), t = std::max<int64_t>(y, 0);
  const int64_t r = std::min<int64_t>(x + cw, w), b = std::min<int64_t>(y + ch, h);
  if (r <= l || b <= t) return whole;
  return {int32_t(l), int32_t(t), int32_t(r - l), int32_t(b - t)};
}

TIECanvasPlan ComputeCanvas(const TEffectSettings& fx, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return {w, h, 0, 0};
  auto placed = [&](int32_t cw, int32_t ch) {
    const TIEPoint at = Anchored(fx.CanvasAnchor, cw, ch, w, h);
    return TIECanvasPlan{cw, ch, at.X, at.Y};
  };
  switch (fx.CanvasMode) {
    case TCanvasMode::Border: {
      // Per cents as the flags take them (up to 1000); a hand-edited preset cannot ask for more.
      auto part = [&](int32_t v, int32_t side) {
        return fx.BorderInPercent ? ToInt32(int64_t(side) * std::min(v, 1000) / 100) : v;
      };
      const int32_t l = std::max(0, part(fx.BorderLeft, w)), r = std::max(0, part(fx.BorderRight, w));
      const int32_t t = std::max(0, part(fx.BorderTop, h)), b = std::max(0, part(fx.BorderBottom, h));
      return {ToInt32(int64_t(w) + l + r), ToInt32(int64_t(h) + t + b), l, t};
    }
    case TCanvasMode::Size:
      return placed(fx.CanvasWidth > 0 ? fx.CanvasWidth : w, fx.CanvasHeight > 0 ? fx.CanvasHeight : h);
    case TCanvasMode::AspectRatio: {
      const int32_t aw = fx.CanvasAspectWidth, ah = fx.CanvasAspectHeight;
      if (aw <= 0 || ah <= 0) return {w, h, 0, 0};
      if (int64_t(w) * ah >= int64_t(h) * aw) return placed(w, std::max(h, Rounded(w, ah, aw)));
      return placed(std::max(w, Rounded(h, aw, ah)), h);
    }
  }
  return {w, h, 0, 0};
}

TIESize ShrinkOnLoadTarget(const TEffectSettings& fx, int32_t w, int32_t h) {
  if (!fx.ResizeEnabled || w <= 0 || h <= 0) return {0, 0};
  if (fx.ResampleFilter == rfProjectBW || fx.ResampleFilter == rfProjectWB) return {0, 0};
  int32_t cw = w, ch = h;
  if (fx.CropEnabled) {
    if (fx.CropMode == TCropMode::Trim) return {0, 0};
    const TIECutBox c = ComputeCropBox(fx, w, h);
    cw = c.Width;
    ch = c.Height;
  }
  const TIESize t = ComputeResizeTarget(fx, cw, ch);
  if (t.Width <= 0 || t.Height <= 0) return {0, 0};
  // The whole image at the scale that leaves the crop at least the target's size.
  return {CeilDiv(int64_t(t.Width) * w, cw), CeilDiv(int64_t(t.Height) * h, ch)};
}

TIEPoint ComputePlacement(int32_t position, int32_t w, int32_t h, int32_t boxWidth, int32_t boxHeight,
                          int32_t xOffset, int32_t yOffset) {
  int64_t x = 0, y = 0;
  const int64_t dx = int64_t(w) - boxWidth, dy = int64_t(h) - boxHeight;
  int column = 0, row = 0;  // 0 left/top, 1 centre/middle, 2 right/bottom
  if (position >= 0 && position <= 8) {
    column = position % 3;
    row = position / 3;
  }
  if (column == 1) x = dx / 2;
  if (column == 2) x = dx;
  if (row == 1) y = dy / 2;
  if (row == 2) y = dy;
  return {ToInt32(x + xOffset), ToInt32(y + yOffset)};
}

void ApplyEffects(const TEffectSettings& fx, TImageView& source, TImageVect& dest) {
  const TIELayer& original = source.LayerAt(0);
  // The image's size in its file; after a crop, the crop's size in the same terms.
  int32_t w = original.DrawnWidth(), h = original.DrawnHeight();
  if (fx.CropEnabled) ApplyCrop(fx, dest, w, h);
  // An image that failed to read has no aspect to keep: leave it as it is.
  if (fx.ResizeEnabled && w > 0 && h > 0) ApplyResize(fx, dest, w, h);
  if (fx.SharpenEnabled) dest.Proc().UnsharpMask(fx.SharpenAmount / 100.0, fx.SharpenRadius, fx.SharpenThreshold);
  if (fx.FlipEnabled) {
    if (fx.FlipHorizontally) dest.Proc().Flip(FlipHorizontal);
    if (fx.FlipVertically) dest.Proc().Flip(FlipVertical);
  }
  if (fx.RotateEnabled) {
    if (fx.RotateMinus90) dest.Proc().Rotate(90, 1, -1);
    if (fx.Rotate90) dest.Proc().Rotate(270, 1, -1);
    if (fx.Rotate180) dest.Proc().Rotate(180, 1, -1);
  }
  if (fx.AdjustEnabled) dest.Proc().AdjustColors(ToColorAdjust(fx));
  if (fx.CanvasEnabled) ApplyCanvas(fx, dest);
  if (fx.WatermarkImageEnabled && FileExists(fx.WatermarkFile)) ApplyImageWatermark(fx, dest);
  if (fx.WatermarkTextEnabled && !fx.WatermarkText.empty()) ApplyTextWatermark(fx, dest);
}
