/*
 * Tests TImageView::MergeAllLayers: the blending arithmetic, clamping of transparency and opacity,
 * per-pixel alpha, the merged extent with cropping and negative positions, non-colour layers,
 * background alpha, and the bookkeeping left behind. Each test fills the background bitmap, then
 * adds layers with AddLayer; the new layer becomes current, so IEBitmap() returns that layer's
 * bitmap until the merge. Layer fields are set on CurrentLayer() or LayerAt(), MergeAllLayers
 * flattens everything, and pixels are read from the single remaining bitmap.
 */
#include <gtest/gtest.h>

#include <functional>

#include "imaging/proc/imageview.h"

namespace {

// Reads raw bytes as three channels, so it is only valid on 24-bit output.
TRGB Px(TIEBitmap& b, int x, int y) {
  const uint8_t* p = b.Scanline(y) + x * 3;
  return TRGB{p[0], p[1], p[2]};
}

// The ASSERT only returns from this helper on failure; the calling test goes on.
void FillWith(TIEBitmap& b, int w, int h, const std::function<TRGB(int, int)>& f) {
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixelRGB(x, y, f(x, y));
}

TRGB Gray(int v) { return TRGB{uint8_t(v), uint8_t(v), uint8_t(v)}; }

// Background pixels carry their coordinates, layer pixels are told apart by the blue channel.
TRGB BgAt(int x, int y) { return TRGB{0, uint8_t(x), uint8_t(y)}; }
// The offset of 100 keeps layer coordinates apart from background coordinates for the small sizes
// used here.
TRGB LayerAtPx(int x, int y) { return TRGB{200, uint8_t(100 + x), uint8_t(100 + y)}; }

}  // namespace

// The rule traced in the cases is d + floor(T * (s - d) / 256), except that 255 copies the source;
// e.g. 64, 200, 100 gives 100 + 25 = 125.
TEST(Layers, BlendRuleFloorsTowardsTheDestination) {
  struct Case {
    int transparency, s, d, expected;
  } cases[] = {
      {0, 255, 0, 0},       // invisible
      {128, 255, 0, 127},   // 128 * 255 / 256 = 127.5
      {128, 0, 255, 127},   // 255 + floor(-127.5)
      {64, 200, 100, 125},  // 100 + floor(25)
      {255, 0, 255, 0},     // opaque copy
      {255, 37, 201, 37},
      {1, 255, 0, 0},
  };
  for (const Case& c : cases) {
    TImageView view;
    FillWith(*view.IEBitmap(), 3, 2, [&](int, int) { return Gray(c.d); });
    // A 1 x 1 layer at (1, 1) with cropping, so only that pixel changes and the neighbours checked
    // below must keep the background gray.
    view.AddLayer(1, 1, ie24RGB, 1, 1);
    view.IEBitmap()->Fill(RGBColor(uint8_t(c.s), uint8_t(c.s), uint8_t(c.s)));
    view.CurrentLayer().CropToImage = true;
    view.LayerAt(view.CurrentLayerIndex()).Transparency = c.transparency;
    view.MergeAllLayers();
    TIEBitmap& out = *view.IEBitmap();
    SCOPED_TRACE(testing::Message() << "T=" << c.transparency << " s=" << c.s << " d=" << c.d);
    EXPECT_EQ(Px(out, 1, 1), Gray(c.expected));
    EXPECT_EQ(Px(out, 0, 0), Gray(c.d));
    EXPECT_EQ(Px(out, 2, 1), Gray(c.d));
  }
}

// Transparency times opacity is capped to 0..255 before blending: 200 x 2.0 = 400 is capped at
// 255, and floor(255 * 255 / 256) gives 254, whereas transparency 300 alone is a plain copy.
TEST(Layers, OutOfRangeOpacityIsClampedNotWrapped) {
  struct Case {
    int transparency;
    double opacity;
    int expected;  // white over black
  } cases[] = {
      {300, 1.0, 255},   // above opaque: copied
      {200, 2.0, 254},   // weight 400 would wrap past white; it stops at 255
      {200, -1.0, 0},    // negative: nothing drawn
      {-5, 1.0, 0},
  };
  for (const Case& c : cases) {
    TImageView view;
    FillWith(*view.IEBitmap(), 1, 1, [](int, int) { return Gray(0); });
    view.AddLayer(1, 1, ie24RGB, 0, 0);
    view.IEBitmap()->Fill(clWhite);
    view.CurrentLayer().Transparency = c.transparency;
    view.CurrentLayer().LayerOpacity = c.opacity;
    view.MergeAllLayers();
    EXPECT_EQ(Px(*view.IEBitmap(), 0, 0), Gray(c.expected)) << c.transparency << " x " << c.opacity;
  }
}

// For alpha 100 at transparency 255 the weight is min(100, 255) = 100, and floor(100 * 255 / 256)
// = 99.
TEST(Layers, AlphaChannelWeighsEachPixelByTheSmallerOfAlphaAndTransparency) {
  struct Case {
    int transparency;
    bool full, alphaHandling;
    int expected[3];  // for alpha 0, 100, 255 with white over black
  } cases[] = {
      {255, false, true, {0, 99, 254}},    // 255 * 255 / 256 where the alpha is 255: not exactly white
      {128, false, true, {0, 99, 127}},    // min(128, 255) = 128
      {255, true, true, {255, 255, 255}},  // alpha marked wholly opaque: plain copy
      {255, false, false, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    TImageView view;
    // With alpha handling off, or with the plane marked Full, the alpha values are ignored and
    // white is copied.
    view.EnableAlphaChannel = c.alphaHandling;
    FillWith(*view.IEBitmap(), 3, 1, [](int, int) { return Gray(0); });
    view.AddLayer(3, 1, ie24RGB, 0, 0);
    TIEBitmap& wm = *view.IEBitmap();
    wm.Fill(clWhite);
    uint8_t* a = wm.AlphaChannel()->Scanline(0);
    a[0] = 0, a[1] = 100, a[2] = 255;
    wm.AlphaChannel()->Full = c.full;
    view.CurrentLayer().Transparency = c.transparency;
    view.CurrentLayer().CropToImage = true;
    view.MergeAllLayers();
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Px(*view.IEBitmap(), x, 0), Gray(c.expected[x])) << "x=" << x;
  }
}

// For "negative, enlarging" the 4 x 3 layer at (-2, -3) and the 10 x 8 background span x from -2
// to 10 and y from -3 to 8, so the result is 12 x 11 with the background moved to (2, 3).
TEST(Layers, MergeExtentCropAndNegativePositions) {
  struct Case {
    const char* name;
    int left, top;
    bool crop;
    int width, height;  // merged size
    int bgX, bgY;       // where background pixel (0, 0) lands
    int wmX, wmY;       // where layer pixel (0, 0) lands (may be outside)
  } cases[] = {
      {"inside", 2, 1, true, 10, 8, 0, 0, 2, 1},
      {"over the right edge, cropped", 8, 6, true, 10, 8, 0, 0, 8, 6},
      {"over the right edge, enlarging", 8, 6, false, 12, 9, 0, 0, 8, 6},
      {"negative, cropped", -2, -1, true, 10, 8, 0, 0, -2, -1},
      {"negative, enlarging", -2, -3, false, 12, 11, 2, 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageView view;
    view.Background = RGBColor(9, 9, 9);
    FillWith(*view.IEBitmap(), 10, 8, BgAt);
    view.AddLayer(0, 0, ie24RGB, c.left, c.top);
    FillWith(*view.IEBitmap(), 4, 3, LayerAtPx);
    view.CurrentLayer().CropToImage = c.crop;
    view.MergeAllLayers();

    ASSERT_EQ(view.LayersCount(), 1);
    TIEBitmap& out = *view.IEBitmap();
    ASSERT_EQ(out.Width(), c.width);
    ASSERT_EQ(out.Height(), c.height);
    EXPECT_EQ(out.PixelFormat(), ie24RGB);
    for (int y = 0; y < out.Height(); ++y) {
      for (int x = 0; x < out.Width(); ++x) {
        // Layer pixels win over background pixels; anything covered by neither must be the view's
        // background colour 9.
        int lx = x - c.wmX, ly = y - c.wmY, bx = x - c.bgX, by = y - c.bgY;
        TRGB want = Gray(9);  // the view's background colour in new areas
        if (lx >= 0 && lx < 4 && ly >= 0 && ly < 3) want = LayerAtPx(lx, ly);
        else if (bx >= 0 && bx < 10 && by >= 0 && by < 8) want = BgAt(bx, by);
        ASSERT_EQ(Px(out, x, y), want) << "at " << x << "," << y;
      }
    }
  }
}

// The palette layer is drawn through its palette as an opaque copy; the 1-bit layer becomes white
// and black and blends at transparency 128.
TEST(Layers, NonColourLayersAreDrawnAsColour) {
  TImageView view;
  FillWith(*view.IEBitmap(), 4, 1, [](int, int) { return TRGB{10, 20, 30}; });

  view.AddLayer(2, 1, ie8p, 0, 0);
  TIEBitmap& pal = *view.IEBitmap();
  pal.SetPaletteEntry(1, TRGB{1, 2, 3});
  pal.SetPaletteEntry(2, TRGB{250, 150, 50});
  pal.Scanline(0)[0] = 1;
  pal.Scanline(0)[1] = 2;
  view.CurrentLayer().CropToImage = true;

  view.AddLayer(2, 1, ie1g, 2, 0);
  view.IEBitmap()->Scanline(0)[0] = 0x80;  // white, then black
  view.CurrentLayer().CropToImage = true;
  view.CurrentLayer().Transparency = 128;
  view.MergeAllLayers();

  TIEBitmap& out = *view.IEBitmap();
  EXPECT_EQ(Px(out, 0, 0), (TRGB{1, 2, 3}));
  EXPECT_EQ(Px(out, 1, 0), (TRGB{250, 150, 50}));
  EXPECT_EQ(Px(out, 2, 0), (TRGB{10 + 122, 20 + 117, 30 + 112}));  // d + floor(128 (255 - d) / 256)
  EXPECT_EQ(Px(out, 3, 0), (TRGB{10 - 5, 20 - 10, 30 - 15}));      // d + floor(-128 d / 256)
}

// The background's own alpha is blended against the view background, white here, so alpha 0 gives
// white and alpha 255 keeps black.
TEST(Layers, BackgroundAlphaShowsTheViewBackgroundAndIsDropped) {
  // Same answer whether the background is flattened in place or drawn into a larger image.
  for (bool enlarge : {false, true}) {
    SCOPED_TRACE(enlarge ? "enlarged" : "in place");
    TImageView view;
    FillWith(*view.IEBitmap(), 3, 1, [](int, int) { return Gray(0); });
    uint8_t* a = view.IEBitmap()->AlphaChannel()->Scanline(0);
    a[0] = 0, a[1] = 128, a[2] = 255;
    view.IEBitmap()->AlphaChannel()->Full = false;
    if (enlarge) {
      view.AddLayer(1, 1, ie24RGB, 0, 1);
      view.IEBitmap()->Fill(clBlack);
    }
    view.MergeAllLayers();
    TIEBitmap& out = *view.IEBitmap();
    EXPECT_FALSE(out.HasAlphaChannel());
    EXPECT_EQ(Px(out, 0, 0), Gray(255));
    EXPECT_EQ(Px(out, 1, 0), Gray(127));  // 255 + floor(128 * -255 / 256)
    EXPECT_EQ(Px(out, 2, 0), Gray(0));
    EXPECT_EQ(out.Height(), enlarge ? 2 : 1);
  }
}

// The hidden layer and the empty one add nothing to the extent, while the 2 x 1 layer stretched to
// 4 x 3 at (4, 3) makes it 8 x 6: pixel 0 (gray 33) covers x 4..5 and pixel 1 (gray 77) covers x
// 6..7.
TEST(Layers, MergeLeavesOneFreshBackgroundLayer) {
  TImageView view;
  FillWith(*view.IEBitmap(), 6, 4, BgAt);
  TIEBitmap* background = view.IEBitmap();
  view.LayerAt(0).Transparency = 255;

  view.AddLayer(2, 2, ie24RGB, 1, 1);  // hidden: neither drawn nor counted
  view.IEBitmap()->Fill(clWhite);
  view.CurrentLayer().LayerVisible = false;
  view.AddLayer(0, 0, ie24RGB, -5, -5);  // a failed load: nothing to draw, no room taken
  view.AddLayer(2, 1, ie24RGB, 4, 3);    // shown twice as wide and three times as tall
  FillWith(*view.IEBitmap(), 2, 1, [](int x, int) { return Gray(x ? 77 : 33); });
  view.CurrentLayer().LayerWidth = 4;
  view.CurrentLayer().LayerHeight = 3;
  view.CurrentLayer().Rotate = 0;
  EXPECT_EQ(view.CurrentLayerIndex(), 3);

  view.MergeAllLayers();
  EXPECT_EQ(view.LayersCount(), 1);
  EXPECT_EQ(view.CurrentLayerIndex(), 0);
  // The merge refills the existing background bitmap and resets that layer's position, size and
  // crop flag.
  EXPECT_EQ(view.IEBitmap(), background);  // the same bitmap object, new pixels
  TIELayer& base = view.LayerAt(0);
  EXPECT_EQ(base.LayerLeft, 0);
  EXPECT_EQ(base.LayerWidth, 0);
  EXPECT_FALSE(base.CropToImage);
  TIEBitmap& out = *view.IEBitmap();
  ASSERT_EQ(out.Width(), 8);
  ASSERT_EQ(out.Height(), 6);
  EXPECT_EQ(Px(out, 1, 1), BgAt(1, 1));
  EXPECT_EQ(Px(out, 4, 3), Gray(33));
  EXPECT_EQ(Px(out, 5, 5), Gray(33));
  EXPECT_EQ(Px(out, 6, 4), Gray(77));
  EXPECT_EQ(Px(out, 7, 5), Gray(77));
  EXPECT_EQ(Px(out, 7, 0), Gray(255));  // new area: the default white background
}

// The layers span from -2147483647 to 2147483647, wider than an int can express, and the merge
// must throw rather than try to allocate that extent.
TEST(Layers, AbsurdExtentRaisesInsteadOfAllocating) {
  TImageView view;
  FillWith(*view.IEBitmap(), 2, 2, BgAt);
  view.AddLayer(1, 1, ie24RGB, 2147483647 - 1, 0);
  view.AddLayer(1, 1, ie24RGB, -2147483647, 0);
  EXPECT_THROW(view.MergeAllLayers(), EIEException);
}
