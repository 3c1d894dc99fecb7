#include "engine/effects.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "imaging/proc/imagevect.h"

namespace {

int32_t ToInt32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// S x a div b with the quotient truncated towards zero; b is never 0 here.
int32_t Scaled(int32_t s, int32_t a, int32_t b) { return ToInt32(int64_t(s) * a / b); }

bool FileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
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
  switch (fx.ResizeMode) {
    case TResizeMode::InPixels:
      return {fx.NewWidth, fx.NewHeight};
    case TResizeMode::InPercentage:
      return {Scaled(w, fx.Percentage, 100), Scaled(h, fx.Percentage, 100)};
    case TResizeMode::ResizeBased:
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

TIESize ShrinkOnLoadTarget(const TEffectSettings& fx, int32_t w, int32_t h) {
  if (!fx.ResizeEnabled || w <= 0 || h <= 0) return {0, 0};
  if (fx.ResampleFilter == rfProjectBW || fx.ResampleFilter == rfProjectWB) return {0, 0};
  const TIESize t = ComputeResizeTarget(fx, w, h);
  if (t.Width <= 0 || t.Height <= 0) return {0, 0};
  return t;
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
  if (fx.ResizeEnabled) {
    const TIELayer& original = source.LayerAt(0);
    const int32_t w = original.DrawnWidth(), h = original.DrawnHeight();
    // An image that failed to read has no aspect to keep: leave it as it is.
    if (w > 0 && h > 0) {
      TIESize size = ComputeResizeTarget(fx, w, h);
      dest.Proc().Resample(size.Width, size.Height, TResampleFilter(std::clamp(fx.ResampleFilter, 0, 13)), false);
    }
  }
  if (fx.FlipEnabled) {
    if (fx.FlipHorizontally) dest.Proc().Flip(FlipHorizontal);
    if (fx.FlipVertically) dest.Proc().Flip(FlipVertical);
  }
  if (fx.RotateEnabled) {
    if (fx.RotateMinus90) dest.Proc().Rotate(90, 1, -1);
    if (fx.Rotate90) dest.Proc().Rotate(270, 1, -1);
    if (fx.Rotate180) dest.Proc().Rotate(180, 1, -1);
  }
  if (fx.WatermarkImageEnabled && FileExists(fx.WatermarkFile)) ApplyImageWatermark(fx, dest);
  if (fx.WatermarkTextEnabled && !fx.WatermarkText.empty()) ApplyTextWatermark(fx, dest);
}
