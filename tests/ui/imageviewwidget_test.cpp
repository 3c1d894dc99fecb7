// The image view widget: what it draws against what the library makes of the same holder, zoom,
// and the mouse on layers and text objects.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "imaging/proc/imagevect.h"
#include "tests/ui/uitest.h"
#include "ui/widgets/imageviewwidget.h"

namespace {

using uitest::DifferentPixels;
using uitest::ToRgb32;

// A background of w x h with a colour gradient, so misplaced pixels show.
void FillGradient(TIEBitmap& bmp, int w, int h) {
  // Red x*3, green y*5 and blue x*y each wrap at 256, so (10, 4) becomes (30, 20, 40) and no two
  // neighbouring pixels match.
  bmp.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bmp.SetPixelRGB(x, y, TRGB{uint8_t(x * 3), uint8_t(y * 5), uint8_t(x * y)});
}

// A widget showing the holder at 1:1, its viewport exactly the image's size.
struct TShown {
  // Scroll bars are hidden and centring is off, so the image's top-left sits at the viewport's
  // top-left and viewport coordinates equal image coordinates at 1:1.
  TImageViewWidget view;
  explicit TShown(TImageView& holder) {
    view.SetScrollBarsVisible(false);
    view.SetCenterImage(false);
    view.SetHolder(&holder);
    TIEBitmap& bmp = *holder.LayerAt(0).Bitmap;
    view.resize(bmp.Width(), bmp.Height());
    view.show();
  }
  // The holder is detached first so the view does not keep a pointer to it while the test's holder
  // goes away.
  ~TShown() { view.SetHolder(nullptr); }
};

TEST(ImageViewWidget, LayersLookAsTheMergeMakesThem) {
  TImageView holder;
  FillGradient(*holder.LayerAt(0).Bitmap, 80, 60);
  // A half transparent layer, and one with a partial alpha channel hanging over the right edge.
  holder.AddLayer(20, 10, ie24RGB, 5, 7);
  holder.CurrentLayer().Bitmap->Fill(RGBColor(250, 20, 200));
  holder.CurrentLayer().Transparency = 128;
  // A 30 by 30 layer placed at 60, 40 reaches x = 90, past the 80-pixel-wide background.
  holder.AddLayer(30, 30, ie24RGB, 60, 40);
  TIEBitmap& top = *holder.CurrentLayer().Bitmap;
  top.Fill(RGBColor(10, 240, 30));
  TIEBitmap* alpha = top.AlphaChannel();
  // The alpha rises by 8 per column, from 0 to 232, so each column blends the layer at a different
  // strength.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) alpha->Scanline(y)[x] = uint8_t(x * 8);
  alpha->Full = false;
  holder.SetCurrentLayerIndex(0);

  TShown shown(holder);
  // The frame is taken before the merge, which rewrites the holder's layers.
  const QImage frame = shown.view.RenderedFrame();

  // With CropToImage set on every upper layer, the merge clips the overhanging layer to the
  // background rather than enlarging it, so the merged bitmap has the frame's size.
  for (int i = 1; i < holder.LayersCount(); ++i) holder.LayerAt(i).CropToImage = true;
  holder.MergeAllLayers();
  EXPECT_EQ(DifferentPixels(frame, ToRgb32(*holder.LayerAt(0).Bitmap)), 0);
}

TEST(ImageViewWidget, EveryPixelFormatShowsItsColours) {
  // Each format is made from the same gradient, and the frame is compared with the converted
  // bitmap, not the gradient, so colour lost in conversion (one bit, a palette) does not count
  // against the drawing.
  for (TIEPixelFormat f : {ie1g, ie8p, ie8g, ie16g, ie32RGB, ieCMYK, ieRGB48}) {
    SCOPED_TRACE(IEPixelFormatName(f));
    TImageView holder;
    FillGradient(*holder.LayerAt(0).Bitmap, 40, 30);
    holder.LayerAt(0).Bitmap->ConvertPixelFormat(f);
    ASSERT_EQ(holder.LayerAt(0).Bitmap->PixelFormat(), f);
    TShown shown(holder);
    EXPECT_EQ(DifferentPixels(shown.view.RenderedFrame(), ToRgb32(*holder.LayerAt(0).Bitmap)), 0);
  }
}

TEST(ImageViewWidget, ZoomedOutImagesAreAveragedUnlessTheFilterIsFast) {
  // One-pixel black and white stripes: a quarter-size view should be an even grey, not stripes.
  TImageView holder;
  TIEBitmap& bmp = *holder.LayerAt(0).Bitmap;
  bmp.Allocate(400, 400, ie24RGB);
  // Odd columns are white and even columns black.
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 400; ++x) bmp.SetPixelRGB(x, y, (x & 1) ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
  TImageViewWidget view;
  view.SetScrollBarsVisible(false);
  view.SetHolder(&holder);
  view.resize(100, 100);
  view.show();
  // SetZoom takes per cent: at 25 each 4 by 4 block of half black and half white columns becomes
  // one pixel, which an averaging filter makes about 127.
  view.SetZoom(25);
  // spread returns the lowest and highest red in the inner 80 by 80, skipping 10 pixels at each
  // edge.
  auto spread = [](const QImage& img) {
    int lo = 255, hi = 0;
    for (int y = 10; y < 90; ++y)
      for (int x = 10; x < 90; ++x) {
        lo = std::min(lo, qRed(img.pixel(x, y)));
        hi = std::max(hi, qRed(img.pixel(x, y)));
      }
    return std::pair{lo, hi};
  };
  auto [lo, hi] = spread(view.RenderedFrame());
  // The band from 120 to 135 leaves room for filter weights around the 127.5 average.
  EXPECT_GE(lo, 120);
  EXPECT_LE(hi, 135);
  view.SetFastZoomFilter(true);
  std::tie(lo, hi) = spread(view.RenderedFrame());
  // Without averaging, a pure black or pure white pixel survives somewhere in the inner area.
  EXPECT_TRUE(lo == 0 || hi == 255);
  view.SetHolder(nullptr);
}

TEST(ImageViewWidget, WheelZoomsByFifteenPerCentAroundTheMouse) {
  TImageView holder;
  FillGradient(*holder.LayerAt(0).Bitmap, 400, 300);
  TImageViewWidget view;
  view.SetHolder(&holder);
  view.resize(200, 150);
  view.show();
  QSignalSpy zoomed(&view, &TImageViewWidget::ZoomedByMouse);
  const QPointF at(60, 40);
  // The image point under the mouse is recorded so the test can check that zooming keeps it there.
  const QPointF before = view.ImageFromViewport(at);
  // Each event carries its angle delta in y; 120 is one notch, so 240 zooms two steps in a single
  // event.
  auto wheel = [&](int delta) {
    QWheelEvent e(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &e);
  };
  wheel(120);
  // Zoom() returns a factor, unlike SetZoom's per cent: one notch in gives 1.15.
  EXPECT_DOUBLE_EQ(view.Zoom(), 1.15);
  wheel(240);
  EXPECT_NEAR(view.Zoom(), 1.15 * 1.15 * 1.15, 1e-9);
  wheel(-120);
  // A notch out multiplies by 0.85 rather than dividing by 1.15.
  EXPECT_NEAR(view.Zoom(), 1.15 * 1.15 * 1.15 * 0.85, 1e-9);
  // The window sends one signal per wheel event, even when one event holds two notches.
  EXPECT_EQ(zoomed.count(), 3);
  const QPointF after = view.ImageFromViewport(at);
  // Over all three zooms, the point under the mouse moves by less than one image pixel.
  EXPECT_NEAR(after.x(), before.x(), 1.0);
  EXPECT_NEAR(after.y(), before.y(), 1.0);
  view.SetHolder(nullptr);
}

TEST(ImageViewWidget, DraggingALayerMovesItAndReportsTheRelease) {
  TImageView holder;
  FillGradient(*holder.LayerAt(0).Bitmap, 200, 120);
  holder.AddLayer(40, 20, ie24RGB, 10, 10);
  holder.CurrentLayer().Bitmap->Fill(clWhite);
  TShown shown(holder);
  shown.view.SetLayersMovable(true);
  // At 200 per cent with the origin at (0, 0), a viewport point maps to half its coordinates in
  // the image.
  shown.view.SetZoom(200);
  shown.view.SetViewOrigin({0, 0});
  QSignalSpy released(&shown.view, &TImageViewWidget::LayerReleased);
  QWidget* vp = shown.view.viewport();
  QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(30, 30));  // image (15, 15), on the layer
  QTest::mouseMove(vp, QPoint(50, 40));
  QTest::mouseMove(vp, QPoint(70, 50));
  QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(70, 50));
  // 40 and 20 screen pixels at 200 per cent.
  EXPECT_EQ(holder.LayerAt(1).LayerLeft, 30);
  // The 40 by 20 layer at (10, 10) moves by (20, 10), to (30, 20).
  EXPECT_EQ(holder.LayerAt(1).LayerTop, 20);
  ASSERT_EQ(released.count(), 1);
  // The signal's argument is the index of the layer released, here 1.
  EXPECT_EQ(released.at(0).at(0).toInt(), 1);
  // A press off the layer drags nothing.
  QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(350, 200));
  // Viewport (350, 200) is image (175, 100), outside the layer, which now spans x 30 to 70.
  QTest::mouseMove(vp, QPoint(300, 150));
  QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(300, 150));
  EXPECT_EQ(holder.LayerAt(1).LayerLeft, 30);
  EXPECT_EQ(released.count(), 1);
}

// One boxed text object as the conversion sets it up.
int AddText(TImageVect& v, int x, int y, int w, int h, int transparency, bool shadow) {
  // The object is described on the new-object template and then added; the returned handle names
  // it in later calls.
  const int t = TImageVect::NewObjectTemplate;
  v.ObjectKind(t, IEObjectBoxedText);
  v.ObjectLeft(t, x);
  v.ObjectTop(t, y);
  v.ObjectWidth(t, w);
  v.ObjectHeight(t, h);
  v.ObjectText(t, std::string("Korvanto watermark text"));
  // Border, brush and text background are all clear, so only the text, and the shadow when it is
  // on, change pixels.
  v.ObjectBorderStyle(t, IEPenClear);
  v.ObjectBrushStyle(t, IEBrushClear);
  v.ObjectTextBackgroundStyle(t, IEBrushClear);
  // The shadow is switched on both for the whole holder and for the object itself.
  v.ShadowsEnabled(shadow);
  v.ObjectShadow(t).Enabled = shadow;
  v.ObjectFont(t, IEMakeFont("DejaVu Sans", 14, RGBColor(255, 255, 0), iefsBold));
  v.ObjectTransparency(t, transparency);
  return v.AddObject(false);
}

TEST(ImageViewWidget, TextObjectsShowThePixelsTheRunDraws) {
  // There are two cases: opaque text without a shadow, and text at transparency 180 with a shadow.
  for (auto [transparency, shadow] : {std::pair{255, false}, std::pair{180, true}}) {
    SCOPED_TRACE(transparency);
    TImageVect shownHolder, runHolder;
    // Both holders are built by the same calls, so the widget's frame can be compared with the
    // flattened run.
    for (TImageVect* v : {&shownHolder, &runHolder}) {
      FillGradient(*v->LayerAt(0).Bitmap, 240, 90);
      AddText(*v, 12, 20, 200, 50, transparency, shadow);
    }
    TShown shown(shownHolder);
    const QImage frame = shown.view.RenderedFrame();
    // The run's rendering flattens the objects into the background layer.
    runHolder.RenderObjectsToBackground(true, true);
    const QImage drawn = ToRgb32(*runHolder.LayerAt(0).Bitmap);
    EXPECT_EQ(DifferentPixels(frame, drawn), 0);
    TImageVect bare;
    FillGradient(*bare.LayerAt(0).Bitmap, 240, 90);
    // The drawn image must differ from a bare gradient in more than 200 pixels, so the equality
    // above cannot hold between two images without text.
    EXPECT_GT(DifferentPixels(drawn, ToRgb32(*bare.LayerAt(0).Bitmap)), 200);  // the text is there
  }
}

TEST(ImageViewWidget, TextObjectMovesAndResizesWithTheMouse) {
  TImageVect holder;
  FillGradient(*holder.LayerAt(0).Bitmap, 300, 160);
  const int h = AddText(holder, 20, 30, 120, 40, 255, false);
  TShown shown(holder);
  shown.view.SetObjectsEditable(true);
  QSignalSpy released(&shown.view, &TImageViewWidget::ObjectReleased);
  QWidget* vp = shown.view.viewport();

  // Viewport (60, 50) lies inside the box at (20, 30) of size 120 by 40, so the press selects it.
  QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(60, 50));
  EXPECT_EQ(shown.view.SelectedObject(), h);
  QTest::mouseMove(vp, QPoint(75, 40));
  QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(75, 40));
  // A move of (15, -10) shifts the box to (35, 20) and leaves its size unchanged.
  EXPECT_EQ(holder.ObjectLeft(h), 35);
  EXPECT_EQ(holder.ObjectTop(h), 20);
  EXPECT_EQ(holder.ObjectWidth(h), 120);
  EXPECT_EQ(holder.ObjectHeight(h), 40);
  ASSERT_EQ(released.count(), 1);

  // The bottom-right handle sits on the box's outer corner (35 + 120, 20 + 40).
  QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(155, 60));
  QTest::mouseMove(vp, QPoint(185, 70));
  QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(185, 70));
  EXPECT_EQ(holder.ObjectLeft(h), 35);
  EXPECT_EQ(holder.ObjectTop(h), 20);
  // Dragging the corner by (30, 10) grows the box to 150 by 50 while its top-left stays put.
  EXPECT_EQ(holder.ObjectWidth(h), 150);
  EXPECT_EQ(holder.ObjectHeight(h), 50);
  EXPECT_EQ(released.count(), 2);

  // A click beside the object deselects it.
  QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(280, 150));
  // -1 means that no object is selected.
  EXPECT_EQ(shown.view.SelectedObject(), -1);
}

}  // namespace
