// Turns the visible part of an image holder into screen pixels: the background layer (with a pyramid
// of halved copies for zooms below 1:1), the other visible layers blended as a merge would blend
// them, and pre-rendered overlays (text objects). Only the visible, zoomed region is converted, so the
// cost of a frame follows the view's size, not the image's.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <cstdint>
#include <memory>
#include <vector>

class TIEBitmap;
class TImageView;

// Reads spans of a bitmap's rows as straight (not premultiplied) 0xAARRGGBB, whatever its format.
class TIERowSource {
 public:
  TIERowSource(TIEBitmap& bmp, bool useAlpha);
  ~TIERowSource();
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool HasAlpha() const { return alpha_ != nullptr; }
  // Pixels x0 .. x0 + count - 1 of row y; the span lies inside the bitmap.
  void Read(int y, int x0, int count, uint32_t* out);
  // Row y as the bitmap stores it, when that is plain ie24RGB without alpha in memory (where two
  // rows stay valid at once); null otherwise.
  const uint8_t* Bgr24Row(int y);

 private:
  TIEBitmap* bmp_;
  TIEBitmap* alpha_ = nullptr;
  std::unique_ptr<TIEBitmap> converted_;  // formats without a direct row reader, as ie24RGB
  int width_ = 0, height_ = 0;
};

// Premultiplied ARGB halvings of one bitmap: level k is 2^k times smaller than the bitmap. Levels are
// made when first asked for and kept until the owner drops the pyramid.
class TIEPyramid {
 public:
  struct TLevel {
    int Width = 0, Height = 0;
    std::vector<uint32_t> Pixels;  // premultiplied 0xAARRGGBB, rows top first
  };
  explicit TIEPyramid(TIERowSource& source) : source_(source) {}
  // Level k >= 1; null when the bitmap is too small to halve that often or memory runs out.
  const TLevel* Level(int k);
  int MaxLevel() const;

 private:
  TIERowSource& source_;
  std::vector<std::unique_ptr<TLevel>> levels_;  // index k - 1
};

enum class TViewBackgroundStyle { Solid, Chessboard };

// An image already drawn at image resolution (a text object over its part of the background),
// shown in place of the background inside its rectangle.
struct TViewOverlay {
  QPoint At;     // image pixels
  QImage Image;  // ARGB32 premultiplied
};

struct TViewGeometry {
  double Zoom = 1.0;     // screen pixels per image pixel
  QPoint Origin;         // the viewport's top-left in zoomed pixels
  QPoint ImageOffset;    // where zoomed pixel (0, 0) lands when the origin is (0, 0) (centring)
  QSize Viewport;
};

struct TViewStyle {
  QColor Background = QColor(43, 48, 64);
  TViewBackgroundStyle BackgroundStyle = TViewBackgroundStyle::Solid;
  bool Smooth = true;  // zoomed-out views average from the pyramid; false samples the nearest pixel
  bool ShowAlpha = true;
};

// Row readers and pyramids of a holder's layers, kept between frames. The owner clears it whenever the
// holder's pixels may have changed; a bitmap of another size or format is picked up anyway.
class TViewCache {
 public:
  TViewCache();
  ~TViewCache();
  void Clear();
  TIERowSource& SourceOf(TIEBitmap& bmp, bool useAlpha);
  TIEPyramid& PyramidOf(TIEBitmap& bmp, bool useAlpha);

 private:
  struct TEntry;
  TEntry& EntryOf(TIEBitmap& bmp, bool useAlpha);
  std::vector<std::unique_ptr<TEntry>> entries_;
};

// Renders the viewport: background style outside the image, the layers inside it.
QImage RenderView(TImageView& holder, const TViewGeometry& g, const TViewStyle& style, TViewCache& cache,
                  const std::vector<TViewOverlay>& overlays = {});
