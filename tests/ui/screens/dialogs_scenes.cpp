// Screenshot scenes of the secondary dialogs, the Effects dialog and the Conversion Preview.
#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QThread>

#include "engine/effects.h"
#include "engine/inifile.h"
#include "engine/paths.h"
#include "engine/settings.h"
#include "tests/ui/screens/scene.h"
#include "ui/common/dialogs.h"
#include "ui/dialogs/aboutdialog.h"
#include "ui/dialogs/confirmationdialog.h"
#include "ui/dialogs/conversionpreview.h"
#include "ui/dialogs/effectsdialog.h"
#include "ui/dialogs/formatsettingsdialog.h"
#include "ui/dialogs/optionsdialog.h"
#include "ui/dialogs/outputnamesdialog.h"
#include "ui/dialogs/viewwindow.h"

namespace {

// Function-local static, so each scene in this file reads and changes the same settings object,
// and a value one scene sets stays set for every scene built after it unless that scene resets it.
TAppSettings& Settings() {
  static TAppSettings s = [] {
    TAppSettings a;
    SetAppDefaults(a);
    // Output goes to a fixed folder rather than beside each input file, so the dialogs show a real
    // folder path.
    a.OutputSameAsInput = false;
    a.OutputFolder = "/home/user/Pictures/Converted/";
    return a;
  }();
  return s;
}

// Joins the build-time source directory with the samples folder, so Sample("sunset.jpg") gives
// IE_SOURCE_DIR followed by "/samples/sunset.jpg".
std::string Sample(const char* name) { return std::string(IE_SOURCE_DIR) + "/samples/" + name; }

// Lets a window's worker finish (the preview's thread) with events running.
void WaitFor(const std::function<bool()>& done, int ms) {
  // Polls until done() is true or ms milliseconds pass, whichever comes first; the caller is not
  // told which one ended the wait.
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    // Each round handles events for up to 20 ms and then sleeps 10 ms, so a limit of 10000 can run
    // over by about one round.
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

// Created on the first call and reused after that, so every Effects dialog scene gets the same
// preview window; it is never deleted here.
TFormConversionPreview& PreviewWindow() {
  static auto* p = new TFormConversionPreview();
  return *p;
}

// Starts from the defaults, then turns on percentage resize at 50 and both watermarks, so the
// first tabs show filled-in controls.
TEffectSettings SceneEffects() {
  TEffectSettings fx;
  SetEffectDefaults(fx, ProgramFolder());
  fx.ResizeEnabled = true;
  fx.ResizeMode = TResizeMode::InPercentage;
  fx.Percentage = 50;
  fx.WatermarkImageEnabled = true;
  fx.WatermarkPosition = 4;
  fx.WatermarkTransparency = 200;
  fx.WatermarkTextEnabled = true;
  fx.TextShadow = true;
  fx.TextBackground = false;
  fx.TextPosition = 6;
  fx.TextBoxWidth = 300;
  fx.TextXOffset = 10;
  fx.TextYOffset = -10;
  fx.WatermarkText = "Copyright by Korvanto, 2026";
  return fx;
}

// Every later effect switched on with values that show their controls.
TEffectSettings RetouchEffects() {
  // Starts from the scene effects, so both watermarks stay on; resize becomes a fill to 400 by
  // 400, and each effect after it is turned on.
  TEffectSettings fx = SceneEffects();
  fx.ResizeMode = TResizeMode::Fill;
  fx.NewWidth = fx.NewHeight = 400;
  fx.NeverEnlarge = true;
  fx.SharpenEnabled = true;
  fx.CropEnabled = true;
  fx.CropMode = TCropMode::AspectRatio;
  fx.AdjustEnabled = true;
  fx.Brightness = 10;
  fx.Contrast = 15;
  fx.Saturation = -20;
  fx.Gamma = 1.1;
  fx.AutoLevels = true;
  fx.ColorTone = TColorTone::Sepia;
  fx.CanvasEnabled = true;
  fx.CanvasMode = TCanvasMode::Size;
  fx.CanvasWidth = 420;
  fx.CanvasHeight = 420;
  fx.CanvasColor = RGBColor(30, 30, 30);
  return fx;
}

// Static, so the settings object handed to the dialog outlives EffectsOnTab; each call assigns new
// values into the same object instead of making a new one.
TEffectSettings& DialogEffects() {
  static TEffectSettings fx = SceneEffects();
  return fx;
}

// The Effects dialog on the tab of that caption.
std::unique_ptr<QWidget> EffectsOnTab(const QString& caption, bool retouch = false) {
  // The title is set before the dialog is built.
  SetAppTitle("Korvanto Image Converter");
  // Resets the shared effects on every call, so retouch values from one scene never carry into a
  // plain one.
  DialogEffects() = retouch ? RetouchEffects() : SceneEffects();
  auto d = std::make_unique<TFormEffects>(
      DialogEffects(), [] { return Sample("sunset.jpg"); }, PreviewWindow());
  // Expects a QTabWidget child named PageControl; if several tabs share the caption the last one
  // wins, and if none matches the tab the dialog opened on stays.
  auto* tabs = d->findChild<QTabWidget*>("PageControl");
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->tabText(i) == caption) tabs->setCurrentIndex(i);
  return d;
}

// Every format scene sets OutputFormat first, because the settings object is shared and still
// holds the previous scene's format.
TSceneRegistration formatSettings({"format-settings", {}, false, [] {
                                     Settings().OutputFormat = 1;
                                     return std::make_unique<TFormFormatsettings>(Settings());
                                   },
                                   {}});

TSceneRegistration pngSettings({"format-settings-png", {}, false, [] {
                                  Settings().OutputFormat = 2;
                                  return std::make_unique<TFormFormatsettings>(Settings());
                                }, {}});

// The PNG tab's reduction switch in touch mode, where the rows grow.
TSceneRegistration pngSettingsTouch({"format-settings-png", {"Dark Gray"}, true, [] {
                                       // PNGReduce is never set back to false, so scenes built
                                       // later from the shared settings also see reduction on.
                                       Settings().OutputFormat = 2;
                                       Settings().PNGReduce = true;
                                       return std::make_unique<TFormFormatsettings>(Settings());
                                     }, {}});

TSceneRegistration jxlSettings({"format-settings-jxl", {}, false, [] {
                                  Settings().OutputFormat = 8;
                                  return std::make_unique<TFormFormatsettings>(Settings());
                                }, {}});

// Built from the shared settings in whatever state the scenes run before it left them.
TSceneRegistration options({"options", {}, false, [] { return std::make_unique<TFormOptions>(Settings()); }, {}});

TSceneRegistration optionsMisc({"options-misc", {}, false,
                                [] {
                                  auto d = std::make_unique<TFormOptions>(Settings());
                                  // Index 1 selects the dialog's second tab.
                                  d->findChild<QTabWidget*>("PageControl")->setCurrentIndex(1);
                                  return d;
                                },
                                {}});

TSceneRegistration confirmation({"confirmation", {}, false, [] {
                                   SetAppTitle("Korvanto Image Converter");
                                   return std::make_unique<TFormOpenOutputConfirmation>(Settings());
                                 },
                                 {}});

TSceneRegistration about({"about", {}, false, [] {
                            // Reads the product file from the program folder and uses its name as
                            // the window title.
                            TProductInfo info = ReadProductInfo(LoadProductInfo(ProgramFolder() + kProductFileName));
                            SetAppTitle(QString::fromStdString(info.Name));
                            return std::make_unique<TFormAbout>(info);
                          },
                          {}});

TSceneRegistration view({"view", {}, false, [] {
                           auto v = std::make_unique<TfrmView>();
                           // Resized before the image loads, so the view starts out at the scene's
                           // size.
                           v->resize(640, 420);
                           v->LoadFile(QString::fromStdString(ProgramFolder() + "logo.png"));
                           return v;
                         },
                         {}});

// Each scene opens the Effects dialog on one tab, picked by its visible caption.
TSceneRegistration effectsResize({"effects-resize", {}, false, [] { return EffectsOnTab("Resize"); }, {}});
TSceneRegistration effectsRotate({"effects-rotate", {"White"}, false, [] { return EffectsOnTab("Rotate"); }, {}});
TSceneRegistration effectsWatermark({"effects-watermark", {}, false, [] { return EffectsOnTab("Watermark Image"); }, {}});
TSceneRegistration effectsText({"effects-text", {}, false, [] { return EffectsOnTab("Watermark Text"); }, {}});
TSceneRegistration effectsTouch({"effects-text", {"Blue"}, true, [] { return EffectsOnTab("Watermark Text"); }, {}});
// The later effects: every tab in every scheme, and in touch mode.
const std::vector<std::string> kAllSchemes = {"Blue", "Black", "Silver", "DarkGray", "LightGray", "White"};
// These pass retouch as true, so the fill, sharpen, crop, adjust and canvas tabs show their
// controls switched on.
TSceneRegistration effectsFill({"effects-fill-sharpen", kAllSchemes, false, [] { return EffectsOnTab("Resize", true); }, {}});
TSceneRegistration effectsFillTouch({"effects-fill-sharpen", {"Silver"}, true, [] { return EffectsOnTab("Resize", true); }, {}});
TSceneRegistration effectsCrop({"effects-crop", kAllSchemes, false, [] { return EffectsOnTab("Crop", true); }, {}});
TSceneRegistration effectsCropTouch({"effects-crop", {"DarkGray"}, true, [] { return EffectsOnTab("Crop", true); }, {}});
TSceneRegistration effectsAdjust({"effects-adjust", kAllSchemes, false, [] { return EffectsOnTab("Adjust", true); }, {}});
TSceneRegistration effectsAdjustTouch({"effects-adjust", {"White"}, true, [] { return EffectsOnTab("Adjust", true); }, {}});
TSceneRegistration effectsCanvas({"effects-canvas", kAllSchemes, false, [] { return EffectsOnTab("Canvas", true); }, {}});
TSceneRegistration effectsCanvasTouch({"effects-canvas", {"Black"}, true, [] { return EffectsOnTab("Canvas", true); }, {}});
// The preview runs the whole stage: a fill, sepia and a canvas are what it shows after.
TSceneRegistration retouchPreview({"conversion-preview-retouch", {"White"}, false,
                                   [] {
                                     // Only the window is built here; the preview itself runs in
                                     // the second callback.
                                     auto p = std::make_unique<TFormConversionPreview>();
                                     p->resize(1200, 700);
                                     return p;
                                   },
                                   [](QWidget& w) {
                                     // Assumes the factory above built this widget as a
                                     // TFormConversionPreview.
                                     auto& p = static_cast<TFormConversionPreview&>(w);
                                     TEffectSettings fx = RetouchEffects();
                                     // Watermarks and crop are turned off, so the output shows
                                     // only the fill, the colour work and the canvas.
                                     fx.WatermarkImageEnabled = fx.WatermarkTextEnabled = false;
                                     fx.CropEnabled = false;
                                     fx.NewWidth = fx.NewHeight = 200;
                                     // The 240 by 220 canvas is 40 wider and 20 taller than the
                                     // 200 by 200 fill.
                                     fx.CanvasWidth = 240;
                                     fx.CanvasHeight = 220;
                                     p.RunPreview(Sample("sunset.jpg"), fx);
                                     // Waits up to 10 seconds for the preview's worker to finish.
                                     WaitFor([&p] { return !p.Busy(); }, 10000);
                                   }});

TSceneRegistration conversionPreview({"conversion-preview", {}, false,
                                      [] {
                                        auto p = std::make_unique<TFormConversionPreview>();
                                        p->resize(1200, 700);
                                        return p;
                                      },
                                      [](QWidget& w) {
                                        auto& p = static_cast<TFormConversionPreview&>(w);
                                        // Runs the plain scene effects, without the retouch
                                        // settings.
                                        p.RunPreview(Sample("sunset.jpg"), SceneEffects());
                                        WaitFor([&p] { return !p.Busy(); }, 10000);
                                      }});

}  // namespace

// ---- output names, the size target and presets converted together: every scheme, touch too
namespace {


std::unique_ptr<QWidget> OutputNames() {
  SetAppTitle("Korvanto Image Converter");
  TAppSettings& s = Settings();
  s.OutputFormat = 1;
  // The naming options are set on the shared settings before the dialog is built.
  s.OutputOptions.NamePattern = "{date:%Y}/{name}_{n:001}_{w}x{h}";
  s.OutputOptions.NameCase = TNameCase::Lower;
  s.OutputOptions.FileDate = TFileDate::DateTaken;
  TEffectSettings fx = SceneEffects();
  std::vector<TFileRow> rows;
  for (const char* f : {"sunset.jpg", "shapes.bmp", "tiles.png", "shapes.tga", "dusk-gray.tif"}) {
    rows.push_back({f, std::string(IE_SOURCE_DIR) + "/samples/"});
    // Rows are numbered by position: after the first push the size is 1, so its ListIndex is 0,
    // and the fifth row gets 4.
    rows.back().ListIndex = int64_t(rows.size()) - 1;
  }
  auto d = std::make_unique<TFormOutputNames>(s, fx, rows);
  // Output options are cleared after the dialog is built, so scenes built later start from empty
  // naming options.
  s.OutputOptions = {};
  return d;
}

std::unique_ptr<QWidget> SizeTarget() {
  Settings().OutputFormat = 1;
  // 500 << 10 is 512000; the size target is set only while this dialog is built.
  Settings().OutputOptions.MaxSize = 500 << 10;
  auto d = std::make_unique<TFormFormatsettings>(Settings());
  // Set back to 0 so no other scene sees a size target.
  Settings().OutputOptions.MaxSize = 0;
  return d;
}

TSceneRegistration outputNames({"output-names", kAllSchemes, false, OutputNames, {}});
// The touch variant uses the same factory with the touch flag set.
TSceneRegistration outputNamesTouch({"output-names", kAllSchemes, true, OutputNames, {}});
TSceneRegistration sizeTarget({"format-settings-size", kAllSchemes, false, SizeTarget, {}});
TSceneRegistration sizeTargetTouch({"format-settings-size", kAllSchemes, true, SizeTarget, {}});

}  // namespace
