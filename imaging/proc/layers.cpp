// Flattening of a view's layers into its background bitmap.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "imaging/proc/imageview.h"

namespace {

// Destination indices [First, First + Src.size()) of one axis and the layer index each one reads.
struct TAxisMap {
  int First = 0;
  std::vector<int> Src;
  bool Identity = true;  // Src[i] == First - pos + i
};

// Maps the drawn span [pos, pos + drawn) onto [0, limit) and back into a bitmap of bitmapSize.
TAxisMap MapAxis(int64_t pos, int drawn, int bitmapSize, int limit) {
  TAxisMap m;
  if (drawn <= 0 || bitmapSize <= 0) return m;
  int64_t first = std::max<int64_t>(pos, 0);
  int64_t end = std::min<int64_t>(pos + drawn, limit);
  if (first >= end) return m;
  m.First = int(first);
  m.Src.resize(size_t(end - first));
  double scale = double(bitmapSize) / double(drawn);
  m.Identity = drawn == bitmapSize;
  for (int64_t d = first; d < end; ++d) {
    int64_t s = m.Identity ? d - pos : int64_t(double(d - pos) * scale);
    m.Src[size_t(d - first)] = int(std::clamp<int64_t>(s, 0, bitmapSize - 1));
  }
  return m;
}

// Per-pixel weights D for a layer; empty when the layer is copied as it is.
struct TLayerWeights {
  bool Copy = false;      // opaque fast path
  bool PerPixel = false;  // weight taken from the alpha plane through Table
  int Constant = 0;
  int Table[256] = {};
};

int ClampWeight(double w) { return int(std::clamp(w, 0.0, 255.0)); }

TLayerWeights LayerWeights(const TIELayer& layer, TIEBitmap* alpha, bool alphaHandling) {
  TLayerWeights w;
  bool partialAlpha = alpha && !alpha->Full && alphaHandling;
  int t = std::clamp(layer.Transparency, 0, 255);
  double op = layer.LayerOpacity;
  if (layer.Transparency >= 255 && op >= 1 && !partialAlpha) {
    w.Copy = true;
    return w;
  }
  if (partialAlpha) {
    w.PerPixel = true;
    for (int a = 0; a < 256; ++a) w.Table[a] = ClampWeight(double(int64_t(op * std::min(t, a))));
  } else {
    int a = int(std::clamp(op * t, -1.0, 255.0));
    w.Constant = ClampWeight(double(int64_t(op * std::min(t, a))));
  }
  return w;
}

inline uint8_t Blend(int d, int s, int weight) {
  // Arithmetic shift floors negative products, as the blend rule asks.
  return uint8_t(d + ((weight * (s - d)) >> 8));
}

// Draws one ie24RGB layer bitmap onto dst with its top-left corner at (left, top), clipped to dst.
void DrawLayer(TIEBitmap& dst, TIELayer& layer, int64_t left, int64_t top, bool alphaHandling) {
  TIEBitmap& src = *layer.Bitmap;
  TAxisMap cols = MapAxis(left, layer.DrawnWidth(), src.Width(), dst.Width());
  TAxisMap rows = MapAxis(top, layer.DrawnHeight(), src.Height(), dst.Height());
  if (cols.Src.empty() || rows.Src.empty()) return;
  TIEBitmap* alpha = src.HasAlphaChannel() ? src.AlphaChannel() : nullptr;
  if (alpha && (alpha->Width() != src.Width() || alpha->Height() != src.Height())) alpha = nullptr;
  TLayerWeights w = LayerWeights(layer, alpha, alphaHandling);
  if (!w.Copy && !w.PerPixel && w.Constant == 0) return;

  const size_t n = cols.Src.size();
  for (size_t r = 0; r < rows.Src.size(); ++r) {
    const uint8_t* s = src.Scanline(rows.Src[r]);
    uint8_t* d = dst.Scanline(rows.First + int(r));
    if (!s || !d) continue;
    d += size_t(cols.First) * 3;
    if (w.Copy) {
      if (cols.Identity) {
        std::memcpy(d, s + size_t(cols.Src[0]) * 3, n * 3);
      } else {
        for (size_t i = 0; i < n; ++i) std::memcpy(d + i * 3, s + size_t(cols.Src[i]) * 3, 3);
      }
      continue;
    }
    const uint8_t* a = w.PerPixel ? alpha->Scanline(rows.Src[r]) : nullptr;
    if (w.PerPixel && !a) continue;
    for (size_t i = 0; i < n; ++i, d += 3) {
      int sx = cols.Src[i];
      int weight = a ? w.Table[a[sx]] : w.Constant;
      const uint8_t* p = s + size_t(sx) * 3;
      d[0] = Blend(d[0], p[0], weight);
      d[1] = Blend(d[1], p[1], weight);
      d[2] = Blend(d[2], p[2], weight);
    }
  }
}

// Blends the background layer with the view's background colour where it is not opaque; used when
// the background covers the merged bitmap exactly, so that it can be flattened in place.
void FlattenInPlace(TIEBitmap& bmp, TIELayer& layer, TColor background, bool alphaHandling) {
  TIEBitmap* alpha = bmp.HasAlphaChannel() ? bmp.AlphaChannel() : nullptr;
  if (alpha && (alpha->Width() != bmp.Width() || alpha->Height() != bmp.Height())) alpha = nullptr;
  TLayerWeights w = LayerWeights(layer, alpha, alphaHandling);
  if (!w.Copy) {
    const int bg[3] = {GetBValue(background), GetGValue(background), GetRValue(background)};
    for (int y = 0; y < bmp.Height(); ++y) {
      uint8_t* d = bmp.Scanline(y);
      const uint8_t* a = w.PerPixel ? alpha->Scanline(y) : nullptr;
      if (!d || (w.PerPixel && !a)) continue;
      for (int x = 0; x < bmp.Width(); ++x, d += 3) {
        int weight = a ? w.Table[a[x]] : w.Constant;
        for (int c = 0; c < 3; ++c) d[c] = Blend(bg[c], d[c], weight);
      }
    }
  }
  bmp.RemoveAlphaChannel(false);
}

}  // namespace

void TImageView::MergeAllLayers() {
  TIELayer& base = *layers_[0];
  // Extent of everything that may enlarge the result, with the overhang left of and above 0.
  int64_t right = int64_t(base.LayerLeft) + base.DrawnWidth();
  int64_t bottom = int64_t(base.LayerTop) + base.DrawnHeight();
  int64_t mx = 0, my = 0;
  for (size_t i = 0; i < layers_.size(); ++i) {
    TIELayer& l = *layers_[i];
    if (l.CropToImage || !l.LayerVisible) continue;
    // A layer with nothing to draw (a failed load) must not grow the image.
    if (i > 0 && l.Bitmap->IsEmpty()) continue;
    right = std::max(right, int64_t(l.LayerLeft) + l.DrawnWidth());
    bottom = std::max(bottom, int64_t(l.LayerTop) + l.DrawnHeight());
    if (l.LayerLeft < 0) mx = std::max<int64_t>(mx, -int64_t(l.LayerLeft));
    if (l.LayerTop < 0) my = std::max<int64_t>(my, -int64_t(l.LayerTop));
  }
  const int64_t width = std::max<int64_t>(right + mx, 0);
  const int64_t height = std::max<int64_t>(bottom + my, 0);
  constexpr int64_t kMaxSide = std::numeric_limits<int32_t>::max();
  if (width > kMaxSide || height > kMaxSide) {
    throw EIEException("Cannot merge layers: the merged image would be " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels");
  }

  // Layers of other formats are drawn as 24-bit colour; they are freed after the merge anyway.
  for (auto& l : layers_) {
    if (l->LayerVisible && !l->Bitmap->IsEmpty() && l->Bitmap->PixelFormat() != ie24RGB)
      l->Bitmap->ConvertPixelFormat(ie24RGB);
  }

  TIEBitmap& bg = *base.Bitmap;
  bool inPlace = base.LayerVisible && !bg.IsEmpty() && bg.PixelFormat() == ie24RGB && mx == 0 && my == 0 &&
                 base.LayerLeft == 0 && base.LayerTop == 0 && base.DrawnWidth() == bg.Width() &&
                 base.DrawnHeight() == bg.Height() && width == bg.Width() && height == bg.Height();
  if (inPlace) {
    // The common watermark case: the background keeps its pixels and only the others are drawn.
    FlattenInPlace(bg, base, Background, EnableAlphaChannel);
    for (size_t i = 1; i < layers_.size(); ++i) {
      TIELayer& l = *layers_[i];
      if (l.LayerVisible && !l.Bitmap->IsEmpty()) DrawLayer(bg, l, l.LayerLeft, l.LayerTop, EnableAlphaChannel);
    }
  } else if (width == 0 || height == 0) {
    bg.FreeImage();
  } else {
    TIEBitmap merged;
    if (!merged.Allocate(int(width), int(height), ie24RGB)) {
      throw EIEException("Cannot merge layers: no memory for a " + std::to_string(width) + " x " +
                         std::to_string(height) + " image");
    }
    merged.Fill(Background);
    for (auto& l : layers_) {
      if (l->LayerVisible && !l->Bitmap->IsEmpty())
        DrawLayer(merged, *l, l->LayerLeft + mx, l->LayerTop + my, EnableAlphaChannel);
    }
    // Keep the background bitmap object itself: callers may hold it.
    bg.AssignImage(merged);
    bg.RemoveAlphaChannel(false);
  }

  layers_.resize(1);
  base.ResetFields();
  current_ = 0;
  io_.ViewChanged();
  Update();
}
