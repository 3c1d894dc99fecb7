// The Effects dialog: loading and storing the settings, pick lists, key filter, validation, Preview,
// and both watermark previews, whose placement must be the one the conversion computes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "engine/paths.h"
#include "imaging/proc/imagevect.h"
#include "tests/ui/uitest.h"
#include "ui/dialogs/conversionpreview.h"
#include "ui/dialogs/effectsdialog.h"
#include "ui/widgets/imageviewwidget.h"

namespace {

using uitest::DifferentPixels;
using uitest::ToRgb32;

// Fixture for the Effects tests. fx starts from the defaults. preview is the shared preview
// window. The dialog reads listed through a callback each time it asks, so clearing listed later
// simulates an empty file list.
struct EffectsDialog : ::testing::Test {
  TEffectSettings fx;
  TFormConversionPreview preview;
  std::string listed = uitest::Sample("sunset.jpg");  // what the main window's list offers

  void SetUp() override { SetEffectDefaults(fx, ProgramFolder()); }
  // The dialog shown on the tab of that caption.
  std::unique_ptr<TFormEffects> Open(const QString& tab = "Resize") {
    // The dialog is given fx, a callback that returns listed at call time, and the shared preview
    // window.
    auto d = std::make_unique<TFormEffects>(fx, [this] { return listed; }, preview);
    auto* tabs = d->findChild<QTabWidget*>("PageControl");
    // The wanted tab is selected before show(), so the widgets on it are visible when a test
    // inspects them.
    tabs->setCurrentIndex(TabIndex(*tabs, tab));
    d->show();
    return d;
  }
  static int TabIndex(QTabWidget& tabs, const QString& caption) {
    for (int i = 0; i < tabs.count(); ++i)
      if (tabs.tabText(i) == caption) return i;
    // An unknown caption records a failure and falls back to tab 0.
    ADD_FAILURE() << "no tab " << caption.toStdString();
    return 0;
  }
  template <typename T>
  static T* Child(QWidget& w, const char* name) {
    T* c = w.findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  // Picks an item as a user would. setCurrentIndex does not emit activated, which Qt sends only
  // for user choices, so the signal is emitted here explicitly.
  static void Pick(QComboBox* c, const QString& item) {
    const int i = c->findText(item);
    // A missing item fails the test and returns from Pick only.
    ASSERT_GE(i, 0) << item.toStdString();
    c->setCurrentIndex(i);
    emit c->activated(i);
  }
};

// What imgconv writes for a plain image of `size` in the previews' colour with the given effect flags.
QImage ConvertedByImgconv(QSize size, const std::string& flags) {
  testutil::TempDir dir;
  const std::string input = dir.file("plain.ppm");
  {
    std::string ppm = "P6\n" + std::to_string(size.width()) + " " + std::to_string(size.height()) + "\n255\n";
    // Three bytes per pixel, the same colour the tests use to fill their plain comparison image.
    for (int i = 0; i < size.width() * size.height(); ++i) ppm += std::string{char(43), char(48), char(64)};
    FILE* f = std::fopen(input.c_str(), "wb");
    std::fwrite(ppm.data(), 1, ppm.size(), f);
    std::fclose(f);
  }
  std::string log;
  const int status = testutil::Run(testutil::Shell(ProgramFolder() + "imgconv") + " --quiet --to png --out " +
                                       testutil::Shell(dir.file("out")) + " " + flags + " " + testutil::Shell(input),
                                   &log);
  EXPECT_EQ(status, 0) << log;
  TImageView written;
  if (!written.IO().LoadFile(dir.file("out/plain.png"))) return {};
  return ToRgb32(*written.LayerAt(0).Bitmap);
}

// Opening the dialog and pressing OK must write back every listed field exactly as loaded. Then
// chosen edits must be stored.
TEST_F(EffectsDialog, OkStoresWhatWasLoadedAndTheChangesMade) {
  fx.ResizeEnabled = true;
  fx.ResampleFilter = 9;
  fx.ResizeMode = TResizeMode::ResizeBased;
  fx.NewWidth = 640;
  fx.NewHeight = 480;
  fx.Percentage = 33;
  fx.PredefinedSide = 2;
  fx.SideLength = 777;
  fx.FlipEnabled = true;
  fx.FlipVertically = true;
  fx.RotateEnabled = true;
  fx.Rotate180 = true;
  fx.WatermarkTransparency = 77;
  fx.WatermarkPosition = 2;
  fx.WatermarkXOffset = -12;
  fx.WatermarkYOffset = 9;
  fx.WatermarkText = "line one\nline two";
  fx.TextAlignment = TTextAlignment::Right;
  fx.TextShadow = true;
  fx.TextBackground = true;
  fx.TextBackgroundColor = RGBColor(10, 20, 30);
  fx.TextFontName = "DejaVu Serif";
  fx.TextFontSize = 21;
  fx.TextFontColor = RGBColor(1, 2, 3);
  fx.TextFontStyle = fsItalic | fsUnderline;
  fx.TextPosition = 5;
  fx.TextXOffset = -40;
  fx.TextYOffset = 3;
  fx.TextBoxWidth = 222;
  fx.TextBoxHeight = 61;
  fx.TextTransparency = 199;
  const TEffectSettings loaded = fx;
  {
    auto d = Open();
    // The font label combines name and size as "name, size".
    EXPECT_EQ(Child<QLabel>(*d, "LabelCurrentFont")->text(), "DejaVu Serif, 21");
    EXPECT_TRUE(Child<QToolButton>(*d, "SpeedButtonRightAlign")->isChecked());
    d->accept();
  }
  // Compares only the fields in these lists. Fields left out, such as WatermarkWidth, are not
  // compared.
  auto same = [](const TEffectSettings& a, const TEffectSettings& b) {
    return std::tie(a.ResizeEnabled, a.ResampleFilter, a.ResizeMode, a.NewWidth, a.NewHeight, a.Percentage,
                    a.PredefinedSide, a.SideLength, a.FlipEnabled, a.FlipHorizontally, a.FlipVertically,
                    a.RotateEnabled, a.RotateMinus90, a.Rotate90, a.Rotate180, a.WatermarkImageEnabled,
                    a.WatermarkFile, a.WatermarkTransparency, a.WatermarkPosition, a.WatermarkXOffset,
                    a.WatermarkYOffset, a.WatermarkTextEnabled, a.WatermarkText, a.TextAlignment, a.TextShadow,
                    a.TextBackground, a.TextBackgroundColor, a.TextFontName, a.TextFontSize, a.TextFontColor,
                    a.TextFontStyle, a.TextPosition, a.TextXOffset, a.TextYOffset, a.TextBoxWidth, a.TextBoxHeight,
                    a.TextTransparency) ==
           std::tie(b.ResizeEnabled, b.ResampleFilter, b.ResizeMode, b.NewWidth, b.NewHeight, b.Percentage,
                    b.PredefinedSide, b.SideLength, b.FlipEnabled, b.FlipHorizontally, b.FlipVertically,
                    b.RotateEnabled, b.RotateMinus90, b.Rotate90, b.Rotate180, b.WatermarkImageEnabled,
                    b.WatermarkFile, b.WatermarkTransparency, b.WatermarkPosition, b.WatermarkXOffset,
                    b.WatermarkYOffset, b.WatermarkTextEnabled, b.WatermarkText, b.TextAlignment, b.TextShadow,
                    b.TextBackground, b.TextBackgroundColor, b.TextFontName, b.TextFontSize, b.TextFontColor,
                    b.TextFontStyle, b.TextPosition, b.TextXOffset, b.TextYOffset, b.TextBoxWidth, b.TextBoxHeight,
                    b.TextTransparency);
  };
  EXPECT_TRUE(same(fx, loaded));

  auto d = Open();
  Child<QCheckBox>(*d, "CheckBoxFlip")->setChecked(false);
  // The -90 rotation replaces the loaded 180 rotation, clearing Rotate180.
  Child<QRadioButton>(*d, "RadioButtonRotatex90")->setChecked(true);
  Child<QRadioButton>(*d, "RadioButtonInPercentage")->setChecked(true);
  Child<QComboBox>(*d, "ComboBoxPredefined")->setCurrentIndex(3);
  Child<QToolButton>(*d, "SpeedButtonCenterAlign")->click();
  // Moving the slider alone must be enough to store the new transparency.
  Child<QSlider>(*d, "TrackBarTextTransparency")->setValue(12);
  d->accept();
  EXPECT_FALSE(fx.FlipEnabled);
  EXPECT_TRUE(fx.RotateMinus90);
  EXPECT_FALSE(fx.Rotate180);
  EXPECT_EQ(fx.ResizeMode, TResizeMode::InPercentage);
  EXPECT_EQ(fx.PredefinedSide, 3);
  EXPECT_EQ(fx.TextAlignment, TTextAlignment::Center);
  EXPECT_EQ(fx.TextTransparency, 12);
}

TEST_F(EffectsDialog, PickListsFillTheirEdits) {
  auto d = Open();
  // A picked size item is split into the width and the height edits.
  Pick(Child<QComboBox>(*d, "ComboBoxPickSize"), "1366 x 768");
  EXPECT_EQ(Child<QSpinBox>(*d, "EditNewWidth")->value(), 1366);
  EXPECT_EQ(Child<QSpinBox>(*d, "EditNewHeight")->value(), 768);
  // The percentage item's text after the number is ignored: "50% (Half Size)" gives 50.
  Pick(Child<QComboBox>(*d, "ComboBoxPercentage"), "50% (Half Size)");
  EXPECT_EQ(Child<QSpinBox>(*d, "EditPercentage")->value(), 50);
  Pick(Child<QComboBox>(*d, "ComboBoxResizeBased"), "1600");
  EXPECT_EQ(Child<QSpinBox>(*d, "EditResizeBased")->value(), 1600);
  // The first item picks nothing.
  Pick(Child<QComboBox>(*d, "ComboBoxPickSize"), "<Pick a Standard Size>");
  EXPECT_EQ(Child<QSpinBox>(*d, "EditNewWidth")->value(), 1366);
}

TEST_F(EffectsDialog, DigitOnlyEditsDropOtherKeys) {
  auto d = Open();
  Child<QCheckBox>(*d, "CheckBoxResize")->setChecked(true);
  Child<QCheckBox>(*d, "CheckBoxAddWatermarkText")->setChecked(true);
  // In each of these edits the letters, minus sign and dot are dropped, so "1a-2.x3" leaves 123.
  for (const char* name : {"EditNewWidth", "EditXOffset", "EditTransparency"}) {
    SCOPED_TRACE(name);
    auto* e = Child<QSpinBox>(*d, name);
    e->clear();
    QTest::keyClicks(e, "1a-2.x3");
    EXPECT_EQ(e->value(), 123);
  }
  // The text watermark's offsets have no filter: a minus sign may be typed.
  auto* e = Child<QSpinBox>(*d, "EditTextXOffset");
  e->clear();
  // This edit takes a negative value as typed.
  QTest::keyClicks(e, "-25");
  EXPECT_EQ(e->value(), -25);
}

TEST_F(EffectsDialog, SwitchesShowTheirControlsAndMarkTheirTabs) {
  auto d = Open();
  auto* tabs = Child<QTabWidget>(*d, "PageControl");
  auto* flip = Child<QCheckBox>(*d, "CheckBoxFlip");
  const int flipTab = TabIndex(*tabs, "Flip");
  tabs->setCurrentIndex(flipTab);
  // Each effect's controls are hidden while its switch is off. A tab carries an icon only while
  // its effect is on.
  EXPECT_FALSE(Child<QCheckBox>(*d, "CheckBoxFlipHorizontally")->isVisible());
  EXPECT_TRUE(tabs->tabIcon(flipTab).isNull());
  flip->setChecked(true);
  EXPECT_TRUE(Child<QCheckBox>(*d, "CheckBoxFlipHorizontally")->isVisible());
  EXPECT_FALSE(tabs->tabIcon(flipTab).isNull());
  flip->setChecked(false);
  EXPECT_TRUE(tabs->tabIcon(flipTab).isNull());
  // The Resize tab holds two effects: either one marks it.
  const int resizeTab = TabIndex(*tabs, "Resize");
  Child<QCheckBox>(*d, "CheckBoxResize")->setChecked(false);
  EXPECT_TRUE(tabs->tabIcon(resizeTab).isNull());
  // Sharpen also lives on the Resize tab, and it alone marks the tab.
  Child<QCheckBox>(*d, "CheckBoxSharpen")->setChecked(true);
  EXPECT_FALSE(tabs->tabIcon(resizeTab).isNull());
  // The tabs stand in the order the effects apply.
  QStringList captions;
  for (int i = 0; i < tabs->count(); ++i) captions << tabs->tabText(i);
  // The captions must appear in exactly this order.
  EXPECT_EQ(captions, QStringList({"Crop", "Resize", "Flip", "Rotate", "Adjust", "Canvas", "Watermark Image",
                                   "Watermark Text"}));
}

TEST_F(EffectsDialog, PreviewValidatesTheResizeTabFirst) {
  const struct {
    const char* Mode;
    const char* Edit;
    const char* Message;
  } cases[] = {
      {"RadioButtonInPixels", "EditNewHeight", "New size in Resize tab must be greater than 0."},
      {"RadioButtonInPercentage", "EditPercentage", "Percentage in Resize tab must be greater than 0."},
      {"RadioButtonResizeBased", "EditResizeBased", "The number of pixels in Resize tab must be greater than 0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Mode);
    fx.ResizeEnabled = true;
    // All four sizes start at 10, so in each case only the zeroed edit can fail validation.
    fx.NewWidth = fx.NewHeight = fx.Percentage = fx.SideLength = 10;
    auto d = Open();
    Child<QRadioButton>(*d, c.Mode)->setChecked(true);
    Child<QSpinBox>(*d, c.Edit)->setValue(0);
    // Captures the message boxes that Preview raises, in place of showing them.
    uitest::TMessageBoxes boxes;
    QTest::mouseClick(Child<QPushButton>(*d, "ButtonPreview"), Qt::LeftButton);
    // Exactly one message appears, and the preview window stays hidden.
    ASSERT_EQ(boxes.Texts().size(), 1);
    EXPECT_EQ(boxes.Texts()[0], c.Message);
    EXPECT_FALSE(preview.isVisible());
    // A Preview that fails validation stores nothing into fx.
    EXPECT_EQ(fx.NewHeight, 10);  // nothing stored
    // OK does not validate.
    d->accept();
    EXPECT_EQ(d->result(), QDialog::Accepted);
  }
  EXPECT_EQ(fx.SideLength, 0);
}

TEST_F(EffectsDialog, PreviewOfAnEmptyListOnlySaysSo) {
  listed.clear();
  fx.ResizeEnabled = false;
  // With resize off, the zero width is not validated, so the only message concerns the empty list.
  fx.NewWidth = 0;  // not validated: resize is off
  auto d = Open();
  uitest::TMessageBoxes boxes;
  d->Preview();
  ASSERT_EQ(boxes.Texts().size(), 1);
  EXPECT_EQ(boxes.Texts()[0], "The input file list is empty. There is no image to preview.");
  EXPECT_FALSE(preview.isVisible());
}

// Preview stores the dialog's settings into fx before converting, so a later reject keeps them.
TEST_F(EffectsDialog, PreviewStoresTheSettingsAndCancelKeepsThem) {
  {
    auto d = Open();
    Child<QCheckBox>(*d, "CheckBoxResize")->setChecked(true);
    Child<QRadioButton>(*d, "RadioButtonInPercentage")->setChecked(true);
    Pick(Child<QComboBox>(*d, "ComboBoxPercentage"), "25%");
    QSignalSpy done(&preview, &TFormConversionPreview::PreviewFinished);
    d->Preview();
    EXPECT_TRUE(preview.isVisible());
    // The preview finishes asynchronously, so the test waits for PreviewFinished.
    ASSERT_TRUE(uitest::WaitUntil([&] { return done.count() > 0; }));
    // 25% of the 320-pixel sample gives 80.
    EXPECT_EQ(preview.AfterImage()->LayerAt(0).Bitmap->Width(), 80);
    EXPECT_EQ(preview.BeforeImage()->LayerAt(0).Bitmap->Width(), 320);
    d->reject();
  }
  EXPECT_TRUE(fx.ResizeEnabled);
  EXPECT_EQ(fx.ResizeMode, TResizeMode::InPercentage);
  EXPECT_EQ(fx.Percentage, 25);
}

// ---- the image watermark preview

struct WatermarkPreview : EffectsDialog {
  void SetUp() override {
    EffectsDialog::SetUp();
    fx.WatermarkImageEnabled = true;  // the default file: logo.png beside the programs, 196 x 64
  }
};

// Opening the dialog loads the watermark into layer 1 and writes its size into fx at once, before
// any OK.
TEST_F(WatermarkPreview, LoadsTheWatermarkAndRemembersItsSizeAtOnce) {
  fx.WatermarkWidth = fx.WatermarkHeight = 0;
  auto d = Open();
  ASSERT_EQ(d->WatermarkLayer(), 1);
  EXPECT_EQ(fx.WatermarkWidth, 196);
  EXPECT_EQ(fx.WatermarkHeight, 64);
  const QSize area = d->WatermarkView()->size();
  const TIELayer& l = d->WatermarkImage()->LayerAt(1);
  // The default position places the 196 x 64 stamp flush with the preview's bottom-right corner.
  EXPECT_EQ(l.LayerLeft, area.width() - 196);  // "Bottom Right"
  EXPECT_EQ(l.LayerTop, area.height() - 64);
  // A typed path is loaded, and its size remembered.
  auto* edit = Child<QLineEdit>(*d, "EditWatermark");
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, QString::fromStdString(uitest::Sample("shapes.bmp")));
  // Return in the path edit loads the typed file. The bitmap sample is 96 x 64.
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(fx.WatermarkWidth, 96);
  EXPECT_EQ(fx.WatermarkHeight, 64);
  EXPECT_EQ(d->WatermarkImage()->LayerAt(1).Bitmap->Width(), 96);
  // A file that is not there changes nothing.
  Child<QLineEdit>(*d, "EditWatermark")->setText("/nonexistent.png");
  // Toggling the box reloads from the edit's path. A missing file leaves the layer and the
  // remembered 96 in place.
  Child<QCheckBox>(*d, "CheckBoxAddWatermark")->setChecked(false);
  Child<QCheckBox>(*d, "CheckBoxAddWatermark")->setChecked(true);
  EXPECT_EQ(d->WatermarkLayer(), 1);
  EXPECT_EQ(fx.WatermarkWidth, 96);
}

TEST_F(WatermarkPreview, PositionOffsetsAndTransparencyMoveTheLayer) {
  auto d = Open();
  const QSize area = d->WatermarkView()->size();
  TIELayer& l = d->WatermarkImage()->LayerAt(1);
  auto* x = Child<QSpinBox>(*d, "EditXOffset");
  auto* y = Child<QSpinBox>(*d, "EditYOffset");
  x->setValue(7);
  y->setValue(-5);
  // Offsets move the layer from its anchored spot: +7 to the right and -5 upwards.
  EXPECT_EQ(l.LayerLeft, area.width() - 196 + 7);
  EXPECT_EQ(l.LayerTop, area.height() - 64 - 5);
  // Choosing a position resets both offsets to 0 and re-anchors the layer at the centre.
  Child<QComboBox>(*d, "cmbPosition")->setCurrentIndex(4);  // "Center"
  EXPECT_EQ(x->value(), 0);
  EXPECT_EQ(y->value(), 0);
  EXPECT_EQ(l.LayerLeft, (area.width() - 196) / 2);
  EXPECT_EQ(l.LayerTop, (area.height() - 64) / 2);

  // The slider and the spin box mirror each other, and both set the layer's transparency.
  Child<QSlider>(*d, "TrackBarTransparency")->setValue(100);
  EXPECT_EQ(Child<QSpinBox>(*d, "EditTransparency")->value(), 100);
  EXPECT_EQ(l.Transparency, 100);
  Child<QSpinBox>(*d, "EditTransparency")->setValue(30);
  EXPECT_EQ(Child<QSlider>(*d, "TrackBarTransparency")->value(), 30);
  EXPECT_EQ(l.Transparency, 30);
}

TEST_F(WatermarkPreview, ADraggedStampLandsOnTheSamePixelsInTheConversion) {
  fx.WatermarkTransparency = 180;
  fx.WatermarkPosition = 7;  // "Bottom Center"
  auto d = Open("Watermark Image");
  TImageViewWidget* view = d->WatermarkView();
  QSignalSpy released(view, &TImageViewWidget::LayerReleased);
  const TIELayer& l = d->WatermarkImage()->LayerAt(1);
  // The drag grabs the stamp 100, 30 inside its corner.
  const QPoint grab(l.LayerLeft + 100, l.LayerTop + 30);
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, grab);
  QTest::mouseMove(view->viewport(), grab + QPoint(-20, -10));
  QTest::mouseMove(view->viewport(), grab + QPoint(-43, -27));
  // The drag ends 43 left and 27 up. It passes an intermediate point on the way.
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, grab + QPoint(-43, -27));
  ASSERT_EQ(released.count(), 1);
  // The offsets start at 0, so they end equal to the total drag.
  EXPECT_EQ(Child<QSpinBox>(*d, "EditXOffset")->value(), -43);
  EXPECT_EQ(Child<QSpinBox>(*d, "EditYOffset")->value(), -27);
  // The frame is captured before OK so the picture can be compared with the conversion.
  const QImage shown = view->RenderedFrame();
  ASSERT_EQ(shown.size(), view->size());
  d->accept();
  EXPECT_EQ(fx.WatermarkXOffset, -43);
  EXPECT_EQ(fx.WatermarkYOffset, -27);

  // imgconv, given the stored settings, stamps an image of the preview's size and colour exactly as
  // the preview shows it.
  const QImage converted = ConvertedByImgconv(
      shown.size(), "--watermark " + testutil::Shell(fx.WatermarkFile) + " --watermark-position " +
                        std::to_string(fx.WatermarkPosition) + " --watermark-offset " +
                        std::to_string(fx.WatermarkXOffset) + "," + std::to_string(fx.WatermarkYOffset) +
                        " --watermark-opacity " + std::to_string(fx.WatermarkTransparency));
  // imgconv, given the stored settings, produces the same pixels as the preview on the same size
  // and colour.
  EXPECT_EQ(DifferentPixels(shown, converted), 0);
  QImage empty(shown.size(), QImage::Format_RGB32);
  empty.fill(QColor(43, 48, 64));
  // More than 5000 pixels differ from the plain image, which shows the stamp was drawn at all.
  EXPECT_GT(DifferentPixels(converted, empty), 5000);  // the stamp is there
}

// ---- the text watermark preview

struct TextPreview : EffectsDialog {
  void SetUp() override {
    EffectsDialog::SetUp();
    fx.WatermarkTextEnabled = true;
    fx.WatermarkText = "Korvanto\nwatermark";
    fx.TextFontName = "DejaVu Sans";
    fx.TextShadow = true;
    fx.TextTransparency = 220;
    fx.TextPosition = 4;  // "Center"
    fx.TextBoxWidth = 160;
    fx.TextBoxHeight = 60;
  }
};

TEST_F(TextPreview, TheObjectFollowsTheControls) {
  auto d = Open();
  TImageVect& v = *d->TextImage();
  ASSERT_EQ(v.ObjectsCount(), 1);
  const QSize area = d->TextView()->size();
  // A 160 x 60 box in position 4 sits centred: (width - 160) / 2, (height - 60) / 2.
  EXPECT_EQ(v.ObjectLeft(0), (area.width() - 160) / 2);
  EXPECT_EQ(v.ObjectTop(0), (area.height() - 60) / 2);
  EXPECT_EQ(v.ObjectKind(0), IEObjectBoxedText);
  EXPECT_EQ(v.ObjectBorderStyle(0), IEPenClear);
  EXPECT_EQ(v.ObjectTransparency(0), 220);
  EXPECT_TRUE(v.ObjectShadow(0).Enabled);

  Child<QPlainTextEdit>(*d, "MemoText")->setPlainText("other text");
  // The object's text is held as UTF-32.
  EXPECT_EQ(v.ObjectText(0), U"other text");
  Child<QToolButton>(*d, "SpeedButtonRightAlign")->click();
  EXPECT_EQ(v.ObjectAlignment(0), IEAlignRight);
  Child<QCheckBox>(*d, "CheckBoxBackground")->setChecked(true);
  EXPECT_EQ(v.ObjectBrushStyle(0), IEBrushSolid);
  EXPECT_EQ(v.ObjectTextBackgroundStyle(0), IEBrushSolid);
  // Turning the background on sets a solid brush on the object and its text background, and shows
  // the colour picker.
  EXPECT_FALSE(Child<QWidget>(*d, "ColorSelect")->isHidden());
  Child<QCheckBox>(*d, "CheckBoxTextShadow")->setChecked(false);
  EXPECT_FALSE(v.ObjectShadow(0).Enabled);
  // Clearing the shadow box turns shadows off for the object and for the whole image.
  EXPECT_FALSE(v.ShadowsEnabled());
  Child<QSlider>(*d, "TrackBarTextTransparency")->setValue(90);
  EXPECT_EQ(v.ObjectTransparency(0), 90);
  EXPECT_EQ(Child<QSpinBox>(*d, "EditTextTransparency")->value(), 90);

  Child<QSpinBox>(*d, "EditTextXOffset")->setValue(-15);
  // The offset is added to the centred position.
  EXPECT_EQ(v.ObjectLeft(0), (area.width() - 160) / 2 - 15);
  // A typed box size shows at once, anchored like the conversion anchors it.
  Child<QSpinBox>(*d, "EditTextWidth")->setValue(100);
  EXPECT_EQ(v.ObjectWidth(0), 100);
  // The new width re-centres the box before the offset applies: (width - 100) / 2 - 15.
  EXPECT_EQ(v.ObjectLeft(0), (area.width() - 100) / 2 - 15);
  // Position index 0 resets the offsets and puts the box at 0, 0.
  Child<QComboBox>(*d, "cmbPositionTxt")->setCurrentIndex(0);
  EXPECT_EQ(Child<QSpinBox>(*d, "EditTextXOffset")->value(), 0);
  EXPECT_EQ(v.ObjectLeft(0), 0);
  EXPECT_EQ(v.ObjectTop(0), 0);
}

TEST_F(TextPreview, AMovedAndResizedTextLandsOnTheSamePixelsInTheConversion) {
  auto d = Open("Watermark Text");
  TImageViewWidget* view = d->TextView();
  TImageVect& v = *d->TextImage();
  QWidget* vp = view->viewport();
  // Move the box by (-30, +12), then pull its bottom-right handle by (+40, +10).
  const QPoint inside(v.ObjectLeft(0) + 20, v.ObjectTop(0) + 20);
  QTest::mousePress(vp, Qt::LeftButton, {}, inside);
  QTest::mouseMove(vp, inside + QPoint(-30, 12));
  QTest::mouseRelease(vp, Qt::LeftButton, {}, inside + QPoint(-30, 12));
  // The resize grabs the bottom-right handle at the box's moved corner.
  const QPoint corner(v.ObjectLeft(0) + v.ObjectWidth(0), v.ObjectTop(0) + v.ObjectHeight(0));
  QTest::mousePress(vp, Qt::LeftButton, {}, corner);
  QTest::mouseMove(vp, corner + QPoint(40, 10));
  QTest::mouseRelease(vp, Qt::LeftButton, {}, corner + QPoint(40, 10));
  // The box grows from 160 x 60 by (40, 10) to 200 x 70.
  EXPECT_EQ(Child<QSpinBox>(*d, "EditTextWidth")->value(), 200);
  EXPECT_EQ(Child<QSpinBox>(*d, "EditTextHeight")->value(), 70);
  const QSize area = view->size();
  // Offsets relative to the centred corner of the new size.
  EXPECT_EQ(Child<QSpinBox>(*d, "EditTextXOffset")->value(), (area.width() - 160) / 2 - 30 - (area.width() - 200) / 2);
  EXPECT_EQ(Child<QSpinBox>(*d, "EditTextYOffset")->value(), (area.height() - 60) / 2 + 12 - (area.height() - 70) / 2);

  // Clearing the selection hides the handles, so they do not appear in the captured frame.
  view->SelectObject(-1);  // no handles in the picture
  const QImage shown = view->RenderedFrame();
  ASSERT_EQ(shown.size(), area);
  d->accept();

  // Formats the font colour as "#RRGGBB". That is seven characters plus the terminating null.
  char color[8];
  std::snprintf(color, sizeof color, "#%02X%02X%02X", GetRValue(fx.TextFontColor), GetGValue(fx.TextFontColor),
                GetBValue(fx.TextFontColor));
  const QImage converted = ConvertedByImgconv(
      shown.size(), "--text 'Korvanto\\nwatermark' --text-font " + testutil::Shell(fx.TextFontName) +
                        " --text-size " + std::to_string(fx.TextFontSize) + " --text-style bold --text-color '" +
                        color + "' --text-shadow --text-opacity " + std::to_string(fx.TextTransparency) +
                        " --text-position " + std::to_string(fx.TextPosition) + " --text-box " +
                        std::to_string(fx.TextBoxWidth) + "x" + std::to_string(fx.TextBoxHeight) + " --text-offset " +
                        std::to_string(fx.TextXOffset) + "," + std::to_string(fx.TextYOffset));
  ASSERT_EQ(fx.WatermarkText, "Korvanto\nwatermark");
  ASSERT_EQ(fx.TextFontStyle, fsBold);
  EXPECT_EQ(DifferentPixels(shown, converted), 0);
  QImage empty(shown.size(), QImage::Format_RGB32);
  empty.fill(QColor(43, 48, 64));
  // More than 500 pixels differ from the plain image, which shows the text and its shadow were
  // drawn.
  EXPECT_GT(DifferentPixels(converted, empty), 500);  // text and shadow are there
}

}  // namespace

namespace {

// The Effects dialog blocks the main window only: the preview it fills stays usable while it is open.
TEST(EffectsDialogModality, ThePreviewWindowTakesClicksWhileTheDialogIsOpen) {
  // The main window holds one button that counts clicks. The dialog is parented to the main
  // window, and the preview is a separate shown window.
  QWidget main;
  auto* mainButton = new QPushButton("main", &main);
  mainButton->setGeometry(10, 10, 80, 30);
  QSignalSpy mainClicked(mainButton, &QPushButton::clicked);
  main.resize(400, 300);
  main.show();
  TFormConversionPreview preview;
  preview.show();
  TEffectSettings fx;
  TFormEffects d(fx, [] { return std::string(); }, preview, &main);
  d.show();  // modal as the dialog itself asks (exec() keeps that too)
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));

  // A click on the main window's button is not delivered while the dialog is open.
  QTest::mouseClick(main.windowHandle(), Qt::LeftButton, {}, mainButton->geometry().center());
  EXPECT_EQ(mainClicked.count(), 0);  // blocked by the dialog

  auto* close = preview.findChild<QPushButton*>("ButtonClose");
  // Clicks the preview's Close button through the preview's own window. The preview hiding shows
  // that the dialog does not block it.
  QTest::mouseClick(preview.windowHandle(), Qt::LeftButton, {}, close->mapTo(&preview, close->rect().center()));
  EXPECT_FALSE(preview.isVisible());
  d.reject();
}

}  // namespace
