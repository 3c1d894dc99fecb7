// The Conversion Preview: the effects on one file off the GUI thread, the layout, and the two views
// zoomed and scrolled together.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "engine/paths.h"
#include "imaging/proc/imagevect.h"
#include "tests/ui/uitest.h"
#include "ui/dialogs/conversionpreview.h"
#include "ui/widgets/imageviewwidget.h"

namespace {

using uitest::DifferentPixels;
using uitest::ToRgb32;

// For the 320 by 200 sunset.jpg this gives 160 by 100 after the 50% resize, then 100 by 160 after
// the quarter turn; the shadowed text box tests that drawing matches too.
TEffectSettings HalfSizeWithText() {
  TEffectSettings fx;
  SetEffectDefaults(fx, ProgramFolder());
  fx.ResizeEnabled = true;
  fx.ResizeMode = TResizeMode::InPercentage;
  fx.Percentage = 50;
  fx.RotateEnabled = true;
  fx.Rotate90 = true;
  fx.WatermarkTextEnabled = true;
  fx.TextShadow = true;
  fx.TextPosition = 4;
  fx.TextBoxWidth = 90;
  return fx;
}

// A preview window with a finished preview of sunset.jpg.
struct ConversionPreview : ::testing::Test {
  TFormConversionPreview preview;
  void RunAndWait(const std::string& file, const TEffectSettings& fx) {
    // The spy is attached before RunPreview so a signal sent quickly cannot be missed.
    QSignalSpy done(&preview, &TFormConversionPreview::PreviewFinished);
    preview.RunPreview(file, fx);
    ASSERT_TRUE(uitest::WaitUntil([&] { return done.count() > 0; }));
  }
  // A fixed size keeps the layout and fit-zoom numbers below the same on every machine.
  void SetUp() override { preview.resize(1000, 600); }
  void Wheel(TImageViewWidget* v, int delta) {
    const QPointF at(100, 80);
    // A delta of 120 is one notch of a standard mouse wheel. The event is sent straight to the
    // viewport, so the window does not need to be shown.
    QWheelEvent e(at, v->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(v->viewport(), &e);
  }
};

TEST_F(ConversionPreview, ShowsTheFileBeforeAndAfterTheEffectStage) {
  const TEffectSettings fx = HalfSizeWithText();
  auto* bar = preview.findChild<QProgressBar*>("ProgressBar");
  preview.RunPreview(uitest::Sample("sunset.jpg"), fx);
  EXPECT_TRUE(preview.isVisible());
  EXPECT_TRUE(bar->isVisible());
  // RunPreview has already returned while Busy is still true, which shows the work runs off the
  // GUI thread.
  EXPECT_TRUE(preview.Busy());
  // The window keeps answering while the work runs.
  QSignalSpy done(&preview, &TFormConversionPreview::PreviewFinished);
  ASSERT_TRUE(uitest::WaitUntil([&] { return done.count() > 0; }));
  EXPECT_FALSE(bar->isVisible());

  // The same stage run here gives the same pixels.
  TImageView before;
  TImageVect after;
  ASSERT_TRUE(before.IO().LoadFile(uitest::Sample("sunset.jpg")));
  after.AssignImage(before);
  // The effects are run directly on the same file to get the pixels the preview should show.
  ApplyEffects(fx, before, after);
  TIEBitmap& shown = *preview.AfterImage()->LayerAt(0).Bitmap;
  EXPECT_EQ(shown.Width(), 100);  // halved, then turned
  EXPECT_EQ(shown.Height(), 160);
  EXPECT_EQ(DifferentPixels(ToRgb32(shown), ToRgb32(*after.LayerAt(0).Bitmap)), 0);
  // The before view keeps the file at full size.
  EXPECT_EQ(preview.BeforeImage()->LayerAt(0).Bitmap->Width(), 320);
  EXPECT_DOUBLE_EQ(preview.BeforeView()->Zoom(), 1.0);
  EXPECT_DOUBLE_EQ(preview.AfterView()->Zoom(), 1.0);
  EXPECT_EQ(preview.findChild<QLabel*>("LabelZoomAfter")->text(), "100%");
}

TEST_F(ConversionPreview, AFileThatCannotBeReadIsReported) {
  uitest::TMessageBoxes boxes;
  RunAndWait("/nonexistent/missing.jpg", HalfSizeWithText());
  // Exactly one message box must appear, and it must name the file.
  ASSERT_EQ(boxes.Texts().size(), 1);
  EXPECT_TRUE(boxes.Texts()[0].contains("missing.jpg")) << boxes.Texts()[0].toStdString();
  EXPECT_FALSE(preview.findChild<QProgressBar*>("ProgressBar")->isVisible());
}

TEST_F(ConversionPreview, ANewPreviewReplacesOneStillRunning) {
  TEffectSettings slow = HalfSizeWithText();
  slow.ResizeMode = TResizeMode::InPixels;
  slow.NewWidth = 6000;
  slow.NewHeight = 4000;
  // Resizing to 6000 by 4000 keeps this first preview running while the second one starts.
  preview.RunPreview(uitest::Sample("sunset.jpg"), slow);
  RunAndWait(uitest::Sample("tiles.png"), TEffectSettings());
  // tiles.png is 128 wide with no effects, so this width proves the second preview's result is
  // shown, not the first.
  EXPECT_EQ(preview.AfterImage()->LayerAt(0).Bitmap->Width(), 128);
  // A late result from the cancelled preview would replace the image within this wait and change
  // the width.
  QTest::qWait(50);  // nothing of the first preview arrives later
  EXPECT_EQ(preview.AfterImage()->LayerAt(0).Bitmap->Width(), 128);
}

TEST_F(ConversionPreview, LaysOutTheViewsSideBySide) {
  preview.show();
  preview.resize(1000, 600);
  QApplication::processEvents();
  TImageViewWidget* b = preview.BeforeView();
  TImageViewWidget* a = preview.AfterView();
  // 490 + 10 + 490 fills the 1000-wide window except for 10 pixels, with a 10-pixel gap between
  // the views.
  EXPECT_EQ(b->width(), 490);
  EXPECT_EQ(a->width(), 490);
  EXPECT_EQ(a->x(), b->x() + b->width() + 10);
  auto* bar = preview.findChild<QProgressBar*>("ProgressBar");
  // The progress bar is centred on the window's middle, point (500, 300).
  EXPECT_EQ(bar->x(), 500 - bar->width() / 2);
  EXPECT_EQ(bar->y(), 300 - bar->height() / 2);
}

TEST_F(ConversionPreview, TheViewsZoomAndScrollTogether) {
  TEffectSettings none;
  RunAndWait(uitest::Sample("sunset.jpg"), none);
  TImageViewWidget* b = preview.BeforeView();
  TImageViewWidget* a = preview.AfterView();

  // Zooming "After" with the wheel gives "Before" the same zoom, and both labels say so.
  for (int i = 0; i < 10; ++i) Wheel(a, 120);
  // Each notch multiplies the zoom by 1.15, and 1.15 to the tenth power is about 4.0456.
  EXPECT_NEAR(a->Zoom(), std::pow(1.15, 10), 1e-9);
  EXPECT_DOUBLE_EQ(b->Zoom(), a->Zoom());
  EXPECT_EQ(b->ViewOrigin(), a->ViewOrigin());
  // The label truncates the zoom, so 404.56 shows as 404%.
  EXPECT_EQ(preview.findChild<QLabel*>("LabelZoomBefore")->text(), "404%");
  EXPECT_EQ(preview.findChild<QLabel*>("LabelZoomAfter")->text(), "404%");

  // Scrolling "Before" with the mouse scrolls "After" to the same origin.
  QWidget* vp = b->viewport();
  const QPoint start = b->ViewOrigin();
  QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(200, 200));
  QTest::mouseMove(vp, QPoint(170, 180));
  QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(170, 180));
  // Dragging from (200, 200) to (170, 180) moves the content left by 30 and up by 20, so the
  // origin grows by (30, 20).
  EXPECT_EQ(b->ViewOrigin(), start + QPoint(30, 20));
  EXPECT_EQ(a->ViewOrigin(), b->ViewOrigin());

  // While the mouse is down in "After", it is not moved by "Before".
  QTest::mousePress(a->viewport(), Qt::RightButton, {}, QPoint(10, 10));
  const QPoint held = a->ViewOrigin();
  b->SetViewOrigin(b->ViewOrigin() + QPoint(15, 5));
  EXPECT_EQ(a->ViewOrigin(), held);
  QTest::mouseRelease(a->viewport(), Qt::RightButton, {}, QPoint(10, 10));

  // The buttons act on both views.
  QTest::mouseClick(preview.findChild<QPushButton*>("Button1to1"), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(a->Zoom(), 1.0);
  EXPECT_DOUBLE_EQ(b->Zoom(), 1.0);
  QTest::mouseClick(preview.findChild<QPushButton*>("ButtonZoomIn"), Qt::LeftButton);
  // The zoom buttons change the zoom by 0.25 at a time: 1.0 becomes 1.25, and two steps out from
  // there give 0.75.
  EXPECT_DOUBLE_EQ(a->Zoom(), 1.25);
  EXPECT_DOUBLE_EQ(b->Zoom(), 1.25);
  QTest::mouseClick(preview.findChild<QPushButton*>("ButtonZoomOut"), Qt::LeftButton);
  QTest::mouseClick(preview.findChild<QPushButton*>("ButtonZoomOut"), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(b->Zoom(), 0.75);
  QTest::mouseClick(preview.findChild<QPushButton*>("ButtonFit"), Qt::LeftButton);
  // Fit picks the smaller of the two ratios so the whole 320 by 200 image shows in the viewport.
  const double fit = std::min(b->viewport()->width() / 320.0, b->viewport()->height() / 200.0);
  EXPECT_NEAR(b->Zoom(), fit, 1e-9);
  // int() truncates, matching how the label rounds its percentage.
  EXPECT_EQ(preview.findChild<QLabel*>("LabelZoomBefore")->text(), QString("%1%").arg(int(fit * 100)));
  QTest::mouseClick(preview.findChild<QPushButton*>("ButtonClose"), Qt::LeftButton);
  EXPECT_FALSE(preview.isVisible());
}

}  // namespace
