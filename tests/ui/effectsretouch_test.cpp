// The Effects dialog's later effects (resize modes, sharpen, crop, adjustments, canvas): what the
// controls store, their checks, and that the dialog's settings write imgconv's bytes and its
// preview shows imgconv's pixels.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <fstream>
#include <sstream>

#include "engine/inifile.h"
#include "engine/paths.h"
#include "engine/presets.h"
#include "imaging/proc/imagevect.h"
#include "tests/ui/uitest.h"
#include "ui/dialogs/conversionpreview.h"
#include "ui/dialogs/effectsdialog.h"
#include "ui/widgets/colorswatch.h"

namespace {

// Each test gets fx reset to the program defaults by SetUp, and one preview form that every dialog
// it opens shares. The dialog is built over fx, and accepting it writes the controls back into fx,
// which is how these tests read what a control stored.
struct RetouchDialog : ::testing::Test {
  TEffectSettings fx;
  TFormConversionPreview preview;

  void SetUp() override { SetEffectDefaults(fx, ProgramFolder()); }
  std::unique_ptr<TFormEffects> Open() {
    // The loader lambda gives the dialog the sunset sample whenever it asks for an image, so the
    // preview works on the same picture the imgconv runs below convert; the dialog is shown so its
    // controls behave as on screen.
    auto d = std::make_unique<TFormEffects>(fx, [] { return uitest::Sample("sunset.jpg"); }, preview);
    d->show();
    return d;
  }
  template <typename T>
  static T* Child(QWidget& w, const char* name) {
    // EXPECT_NE is used rather than ASSERT_NE because gtest's fatal assertions only compile in
    // functions returning void; a control missing under that object name is reported by its name
    // and null comes back.
    T* c = w.findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  static void Pick(QComboBox* c, const QString& item) {
    // ASSERT_GE ends Pick early when the text is not an item. setCurrentIndex alone does not emit
    // activated, which Qt sends only for a user's pick, so it is emitted by hand to run the
    // handlers a real choice would run.
    const int i = c->findText(item);
    ASSERT_GE(i, 0) << item.toStdString();
    c->setCurrentIndex(i);
    emit c->activated(i);
  }
};

std::string Bytes(const std::string& path) {
  // A file that cannot be opened gives an empty string, so callers check for emptiness before
  // comparing two results.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// imgconv's PNG of a sample with the arguments, in a fresh configuration folder.
std::string Imgconv(const testutil::TempDir& dir, const std::string& out, const std::string& args) {
  // XDG_CONFIG_HOME points imgconv at dir/config, where the test saves its preset, instead of the
  // user's configuration. Paths are shell-quoted but args is not, so it can carry several flags
  // and its own quoting. --out names a folder, and the PNG inside it keeps the sample's base name.
  const std::string cmd = "env XDG_CONFIG_HOME=" + testutil::Shell(dir.file("config")) + " " +
                          testutil::Shell(ProgramFolder() + "imgconv") + " --quiet --to png --out " +
                          testutil::Shell(dir.file(out)) + " " + args + " " +
                          testutil::Shell(uitest::Sample("sunset.jpg"));
  std::string log;
  // The run's output goes to log and is printed with the command on failure; the path is returned
  // either way, and Bytes of a missing file is then empty.
  EXPECT_EQ(testutil::Run(cmd, &log), 0) << cmd << "\n" << log;
  return dir.file(out + "/sunset.png");
}

}  // namespace

TEST_F(RetouchDialog, ControlsStoreEveryLaterSetting) {
  // Every later effect is switched on with values off the defaults, so any field the dialog fails
  // to load into its control, or to store back, comes out changed after an untouched accept.
  fx.ResizeEnabled = fx.SharpenEnabled = fx.CropEnabled = fx.AdjustEnabled = fx.CanvasEnabled = true;
  fx.ResizeMode = TResizeMode::Megapixels;
  fx.Megapixels = 2.5;
  fx.NeverEnlarge = true;
  fx.FillAnchor = 2;
  fx.SharpenAmount = 120, fx.SharpenRadius = 1.25, fx.SharpenThreshold = 4;
  fx.CropMode = TCropMode::Trim;
  fx.TrimTolerance = 6.5;
  fx.CropInPercent = true, fx.CropX = 10, fx.CropY = 20, fx.CropWidth = 30, fx.CropHeight = 40;
  fx.CropAspectWidth = 3, fx.CropAspectHeight = 2, fx.CropAnchor = 6;
  fx.Brightness = -12, fx.Contrast = 34, fx.Saturation = 56, fx.Gamma = 1.8;
  fx.AutoLevels = fx.AutoLevelsPerChannel = true;
  fx.ColorTone = TColorTone::Grayscale;
  fx.CanvasMode = TCanvasMode::AspectRatio;
  fx.BorderInPercent = true, fx.BorderLeft = 1, fx.BorderTop = 2, fx.BorderRight = 3, fx.BorderBottom = 4;
  fx.CanvasWidth = 640, fx.CanvasHeight = 480, fx.CanvasAspectWidth = 4, fx.CanvasAspectHeight = 5;
  fx.CanvasAnchor = 1;
  fx.CanvasColor = RGBColor(9, 8, 7);
  // The copy is taken before any dialog can write into fx.
  const TEffectSettings loaded = fx;
  Open()->accept();
  // Every key the settings file holds comes back as it was loaded.
  TIniDocument a, b;
  // Both presets use the same default application settings, so only the effect keys can make the
  // two texts differ.
  WritePreset(a, TAppSettings(), loaded);
  WritePreset(b, TAppSettings(), fx);
  EXPECT_EQ(a.Text(), b.Text());

  // A second dialog changes one control in each group; each expectation below names the field that
  // control must store.
  auto d = Open();
  Child<QRadioButton>(*d, "RadioButtonFill")->setChecked(true);
  // The combo's index is stored directly as the anchor number: index 8 gives FillAnchor 8.
  Child<QComboBox>(*d, "ComboBoxFillAnchor")->setCurrentIndex(8);
  Child<QCheckBox>(*d, "CheckBoxNeverEnlarge")->setChecked(false);
  Child<QRadioButton>(*d, "RadioButtonCropAspect")->setChecked(true);
  // Picking the item "16:9" is stored as CropAspectWidth 16 and CropAspectHeight 9.
  Pick(Child<QComboBox>(*d, "ComboBoxCropAspect"), "16:9");
  Child<QSlider>(*d, "TrackBarBrightness")->setValue(25);
  Child<QRadioButton>(*d, "RadioButtonToneSepia")->setChecked(true);
  Child<QRadioButton>(*d, "RadioButtonCanvasBorder")->setChecked(true);
  // Unit index 0 turns BorderInPercent off, since the loaded settings had it on.
  Child<QComboBox>(*d, "ComboBoxBorderUnit")->setCurrentIndex(0);
  Child<QSpinBox>(*d, "EditBorderLeft")->setValue(500);
  Child<TColorSwatch>(*d, "ColorSelectCanvas")->SetColor(QColor(200, 100, 50));
  d->accept();
  EXPECT_EQ(fx.ResizeMode, TResizeMode::Fill);
  EXPECT_EQ(fx.FillAnchor, 8);
  EXPECT_FALSE(fx.NeverEnlarge);
  EXPECT_EQ(fx.CropMode, TCropMode::AspectRatio);
  EXPECT_EQ(fx.CropAspectWidth, 16);
  EXPECT_EQ(fx.CropAspectHeight, 9);
  EXPECT_EQ(fx.Brightness, 25);
  EXPECT_EQ(fx.ColorTone, TColorTone::Sepia);
  EXPECT_EQ(fx.CanvasMode, TCanvasMode::Border);
  EXPECT_FALSE(fx.BorderInPercent);
  EXPECT_EQ(fx.BorderLeft, 500);
  EXPECT_EQ(fx.CanvasColor, RGBColor(200, 100, 50));
}

TEST_F(RetouchDialog, PreviewChecksTheLaterTabs) {
  // Each case enables one effect with a single zero that makes it invalid, paired with the exact
  // message the preview's check must show.
  const struct {
    std::function<void(TEffectSettings&)> Set;
    const char* Message;
  } cases[] = {
      {[](TEffectSettings& f) { f.ResizeEnabled = true, f.ResizeMode = TResizeMode::Megapixels, f.Megapixels = 0; },
       "Megapixels in Resize tab must be greater than 0."},
      {[](TEffectSettings& f) { f.ResizeEnabled = true, f.ResizeMode = TResizeMode::Fill, f.NewWidth = 0; },
       "New size in Resize tab must be greater than 0."},
      {[](TEffectSettings& f) { f.CropEnabled = true, f.CropMode = TCropMode::AspectRatio, f.CropAspectHeight = 0; },
       "The aspect ratio in Crop tab must be greater than 0."},
      {[](TEffectSettings& f) { f.CanvasEnabled = true, f.CanvasMode = TCanvasMode::Size, f.CanvasWidth = 0; },
       "The size in Canvas tab must be greater than 0."},
      {[](TEffectSettings& f) { f.CanvasEnabled = true, f.CanvasMode = TCanvasMode::AspectRatio, f.CanvasAspectWidth = 0; },
       "The aspect ratio in Canvas tab must be greater than 0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    // Defaults are restored for each case because the previous case's Set changed fx; sizes of 100
    // then make the Fill case's zero NewWidth the only bad size.
    SetEffectDefaults(fx, ProgramFolder());
    fx.NewWidth = fx.NewHeight = 100;
    c.Set(fx);
    auto d = Open();
    uitest::TMessageBoxes boxes;
    d->Preview();
    // A failing check shows exactly one box, with the case's text, and leaves the preview form
    // hidden.
    ASSERT_EQ(boxes.Texts().size(), 1);
    EXPECT_EQ(boxes.Texts()[0], c.Message);
    EXPECT_FALSE(preview.isVisible());
  }
}

// The dialog's settings, saved as a preset, make imgconv write the bytes its own flags write; the
// Preview shows exactly those pixels.
TEST_F(RetouchDialog, DialogPresetAndPreviewMatchImgconvFlags) {
  // Controls on each later tab are set as a user would set them; the flags given for byFlags below
  // spell out the same choices one for one.
  auto d = Open();
  Child<QCheckBox>(*d, "CheckBoxCrop")->setChecked(true);
  Child<QRadioButton>(*d, "RadioButtonCropAspect")->setChecked(true);
  Pick(Child<QComboBox>(*d, "ComboBoxCropAspect"), "4:3");
  Child<QCheckBox>(*d, "CheckBoxResize")->setChecked(true);
  Child<QRadioButton>(*d, "RadioButtonFill")->setChecked(true);
  Child<QSpinBox>(*d, "EditNewWidth")->setValue(120);
  Child<QSpinBox>(*d, "EditNewHeight")->setValue(100);
  Child<QComboBox>(*d, "ComboBoxFillAnchor")->setCurrentIndex(1);  // "Top Center"
  Child<QCheckBox>(*d, "CheckBoxSharpen")->setChecked(true);
  Child<QCheckBox>(*d, "CheckBoxAdjust")->setChecked(true);
  Child<QCheckBox>(*d, "CheckBoxAutoLevels")->setChecked(true);
  Child<QSpinBox>(*d, "EditContrast")->setValue(20);
  Child<QDoubleSpinBox>(*d, "EditGamma")->setValue(1.2);
  Child<QSpinBox>(*d, "EditSaturation")->setValue(-30);
  Child<QCheckBox>(*d, "CheckBoxCanvas")->setChecked(true);
  Child<QRadioButton>(*d, "RadioButtonCanvasBorder")->setChecked(true);
  for (const char* side : {"EditBorderLeft", "EditBorderTop", "EditBorderRight", "EditBorderBottom"})
    Child<QSpinBox>(*d, side)->setValue(6);
  // The swatch colour (20, 40, 60) is 0x14, 0x28, 0x3C in hex, hence --canvas-color '#14283C'
  // below.
  Child<TColorSwatch>(*d, "ColorSelectCanvas")->SetColor(QColor(20, 40, 60));
  // The spy is attached before Preview so a finish signalled during the call is still counted;
  // WaitUntil then polls it.
  QSignalSpy done(&preview, &TFormConversionPreview::PreviewFinished);
  d->Preview();
  ASSERT_TRUE(uitest::WaitUntil([&] { return done.count() > 0; }));
  // Accepting after the preview stores into fx the same settings the preview used.
  d->accept();

  testutil::TempDir dir;
  TAppSettings settings;
  // The preset goes into the presets folder under dir/config, where imgconv looks because of
  // XDG_CONFIG_HOME, under the name passed as --preset dialog.
  SavePreset(dir.file("config/Korvanto Image Converter/presets"), "dialog", settings, fx);
  const std::string byPreset = Imgconv(dir, "preset", "--preset dialog");
  const std::string byFlags = Imgconv(dir, "flags",
                                      "--crop 4:3 --resize fill:120x100 --fill-anchor top-center --sharpen "
                                      "--auto-levels --contrast 20 --gamma 1.2 --saturation -30 --border 6 "
                                      "--canvas-color '#14283C'");
  // Without this guard two missing outputs, both empty, would pass as equal.
  ASSERT_FALSE(Bytes(byFlags).empty());
  EXPECT_EQ(Bytes(byPreset), Bytes(byFlags));

  TImageView written;
  ASSERT_TRUE(written.IO().LoadFile(byFlags));
  // Fill to 120 by 100 plus a 6-pixel border on each side gives 120 + 12 = 132 by 100 + 12 = 112.
  ASSERT_EQ(written.IEBitmap()->Width(), 132);
  ASSERT_EQ(written.IEBitmap()->Height(), 112);
  // The preview's result, first layer, and the written PNG are both converted to 32-bit RGB and
  // must not differ in a single pixel.
  EXPECT_EQ(uitest::DifferentPixels(uitest::ToRgb32(*preview.AfterImage()->LayerAt(0).Bitmap),
                                    uitest::ToRgb32(*written.IEBitmap())),
            0);
}
