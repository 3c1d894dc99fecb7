// The secondary dialogs: what they show of the settings, what OK, Cancel and their own buttons store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "engine/presets.h"
#include "engine/settings.h"
#include "engine/shell.h"
#include "imaging/proc/imageview.h"
#include "tests/ui/uitest.h"
#include "ui/common/dialogs.h"
#include "ui/dialogs/aboutdialog.h"
#include "ui/dialogs/confirmationdialog.h"
#include "ui/dialogs/formatsettingsdialog.h"
#include "ui/dialogs/optionsdialog.h"
#include "engine/paths.h"
#include "ui/dialogs/outputnamesdialog.h"
#include "ui/dialogs/presetrun.h"
#include "ui/status/statuswindow.h"
#include "ui/dialogs/viewwindow.h"
#include "ui/widgets/imageviewwidget.h"

namespace {

// Looks up a named descendant widget of type T. A missing one records a non-fatal failure that
// names it and yields null, so the later failure can be traced to the widget name.
template <typename T>
T* Child(QWidget& w, const char* name) {
  T* c = w.findChild<T*>(name);
  EXPECT_NE(c, nullptr) << name;
  return c;
}

// With OutputFormat 4 the dialog shows only tab 4 of the five. Each list shows the stored index.
// OK stores every list, including lists on hidden tabs. Cancel stores nothing.
TEST(FormatSettingsDialog, ShowsOnlyTheOutputTypesTabAndStoresAllListsOnOk) {
  TAppSettings s;
  // The index fields are positions in each dialog list. The checks below tie them to item order:
  // TIFF index 6 must show as "PACKBITS" and JPEG index 22 as "90".
  s.OutputFormat = 4;  // GIF
  s.BMPColorIndex = 2;
  s.JPGQualityIndex = 22;
  s.PNGCompressionIndex = 9;
  s.TIFFCompressionIndex = 6;
  s.GIFColorIndex = 0;
  {
    TFormFormatsettings d(s);
    auto* tabs = Child<QTabWidget>(d, "PageControl");
    // Only the tab whose index equals the chosen OutputFormat (4) may be visible.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tabs->isTabVisible(i), i == 4) << i;
    EXPECT_EQ(Child<QComboBox>(d, "cmbTIFF_Compression")->currentText(), "PACKBITS");
    EXPECT_EQ(Child<QComboBox>(d, "cmbJPEG_Quality")->currentText(), "90");
    auto* gif = Child<QComboBox>(d, "ComboBoxGIFColors");
    gif->setCurrentIndex(gif->findText("B/W"));
    // This list sits on a tab that is hidden for format 4. Its index 4 must still reach
    // BMPColorIndex.
    Child<QComboBox>(d, "cmbOutputColor")->setCurrentIndex(4);  // a hidden tab's list is stored too
    // The dialog lives in its own scope, so the checks after it read only what accept left in s.
    d.accept();
  }
  EXPECT_EQ(s.GIFColorIndex, 7);
  EXPECT_EQ(s.BMPColorIndex, 4);
  // Lists left untouched keep the indices they were loaded with, which shows that load and store
  // agree.
  EXPECT_EQ(s.TIFFCompressionIndex, 6);
  EXPECT_EQ(s.JPGQualityIndex, 22);
  {
    TFormFormatsettings d(s);
    // A changed GIF choice closed with reject must leave the earlier stored 7 in place.
    Child<QComboBox>(d, "ComboBoxGIFColors")->setCurrentIndex(1);
    d.reject();
  }
  EXPECT_EQ(s.GIFColorIndex, 7);
  // PCX and TGA have no encoder setting: no tab at all.
  s.OutputFormat = 5;
  TFormFormatsettings d(s);
  auto* tabs = Child<QTabWidget>(d, "PageControl");
  // Format 5 is one of the types without encoder settings, so no tab at all is visible.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(tabs->isTabVisible(i));
}

// The PNG row filter and reduction, the JPEG size switches and the later types' quality and lossless
// switches: only the chosen type's tab shows, a lossless choice disables its quality, OK stores them
// and Cancel does not.
TEST(FormatSettingsDialog, RowFilterAndLaterTypes) {
  TAppSettings s;
  s.OutputFormat = 8;  // JPEG XL
  s.PNGFilter = 5;
  s.WebPQuality = 75;
  s.JXLQuality = 90;
  s.JXLLossless = true;
  s.JPGOptimize = true;
  // The same edits run in both dialogs, so the Cancel run and the OK run differ only in the
  // closing button. The lambda also checks what was loaded: PNGFilter 5 shows as "Adaptive", and a
  // stored JXL lossless flag disables the quality box.
  auto edit = [](TFormFormatsettings& d) {
    EXPECT_EQ(Child<QComboBox>(d, "cmbPNG_Filter")->currentText(), "Adaptive");
    EXPECT_FALSE(Child<QSpinBox>(d, "spinJXL_Quality")->isEnabled());
    Child<QCheckBox>(d, "chkJXL_Lossless")->setChecked(false);
    // The quality box becomes usable as soon as lossless is cleared, without reopening the dialog.
    EXPECT_TRUE(Child<QSpinBox>(d, "spinJXL_Quality")->isEnabled());
    Child<QSpinBox>(d, "spinJXL_Quality")->setValue(70);
    // These controls sit on tabs hidden for format 8, yet OK must store them as well.
    Child<QSpinBox>(d, "spinWebP_Quality")->setValue(40);
    Child<QCheckBox>(d, "chkAVIF_Lossless")->setChecked(true);
    Child<QCheckBox>(d, "chkJXL_FromJPEG")->setChecked(true);
    Child<QComboBox>(d, "cmbPNG_Filter")->setCurrentIndex(4);
    // PNGReduce was never set here and must show unchecked. The JPGOptimize flag set above must
    // show checked.
    EXPECT_FALSE(Child<QCheckBox>(d, "chkPNG_Reduce")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(d, "chkJPEG_Optimize")->isChecked());
    Child<QCheckBox>(d, "chkPNG_Reduce")->setChecked(true);
    Child<QCheckBox>(d, "chkJPEG_Optimize")->setChecked(false);
    Child<QCheckBox>(d, "chkJPEG_Progressive")->setChecked(true);
  };
  {
    TFormFormatsettings d(s);
    auto* tabs = Child<QTabWidget>(d, "PageControl");
    // The loop runs over count() and matches by caption, so it holds whichever index the "JPEG XL"
    // tab has.
    for (int i = 0; i < tabs->count(); ++i) EXPECT_EQ(tabs->isTabVisible(i), tabs->tabText(i) == "JPEG XL") << i;
    edit(d);
    d.reject();
  }
  // After reject every field keeps the value set at the start, including fields whose boxes were
  // flipped.
  EXPECT_EQ(s.JXLQuality, 90);
  EXPECT_TRUE(s.JXLLossless);
  EXPECT_EQ(s.PNGFilter, 5);
  EXPECT_FALSE(s.PNGReduce);
  EXPECT_TRUE(s.JPGOptimize);
  EXPECT_FALSE(s.JPGProgressive);
  {
    TFormFormatsettings d(s);
    edit(d);
    d.accept();
  }
  // After OK each edit made by the lambda is stored, on visible and hidden tabs alike.
  EXPECT_EQ(s.JXLQuality, 70);
  EXPECT_FALSE(s.JXLLossless);
  EXPECT_EQ(s.WebPQuality, 40);
  EXPECT_TRUE(s.AVIFLossless);
  EXPECT_TRUE(s.JXLFromJPEG);
  EXPECT_EQ(s.PNGFilter, 4);
  EXPECT_TRUE(s.PNGReduce);
  EXPECT_FALSE(s.JPGOptimize);
  EXPECT_TRUE(s.JPGProgressive);
}

// The size target shows below the lossy types' tabs only, waits while lossless is on, and stores
// KB as bytes; a limit of bytes that is no whole number of KB stays as it was unless changed.
TEST(FormatSettingsDialog, SizeTarget) {
  TAppSettings s;
  // For none of these six formats may the size target panel show.
  for (int format : {0, 2, 3, 4, 5, 6}) {
    s.OutputFormat = format;
    TFormFormatsettings d(s);
    EXPECT_TRUE(Child<QWidget>(d, "PanelSizeTarget")->isHidden()) << format;
  }
  s.OutputFormat = 1;
  {
    TFormFormatsettings d(s);
    EXPECT_FALSE(Child<QWidget>(d, "PanelSizeTarget")->isHidden());
    // A limit that is off shows an unchecked box and keeps the KB spin box disabled.
    EXPECT_FALSE(Child<QCheckBox>(d, "chkSizeTarget")->isChecked());
    EXPECT_FALSE(Child<QSpinBox>(d, "spinSizeTarget")->isEnabled());
    Child<QCheckBox>(d, "chkSizeTarget")->setChecked(true);
    Child<QSpinBox>(d, "spinSizeTarget")->setValue(300);
    d.accept();
  }
  // 300 KB is stored as bytes: 300 * 1024 = 307200.
  EXPECT_EQ(s.OutputOptions.MaxSize, 300 * 1024);
  s.OutputFormat = 7;
  s.WebPLossless = true;
  // 300000 bytes is not a whole number of KB (300000 / 1024 = 292.97).
  s.OutputOptions.MaxSize = 300000;  // from imgconv: 292.97 KB
  {
    TFormFormatsettings d(s);
    // While WebP lossless is on, the whole panel is disabled. Clearing lossless enables it at
    // once.
    EXPECT_FALSE(Child<QWidget>(d, "PanelSizeTarget")->isEnabled());
    Child<QCheckBox>(d, "chkWebP_Lossless")->setChecked(false);
    EXPECT_TRUE(Child<QWidget>(d, "PanelSizeTarget")->isEnabled());
    // The shown value is rounded: 292.97 KB shows as 293.
    EXPECT_EQ(Child<QSpinBox>(d, "spinSizeTarget")->value(), 293);
    d.accept();
  }
  // The spin box was not changed, so OK keeps the exact 300000 rather than 293 * 1024 = 300032.
  EXPECT_EQ(s.OutputOptions.MaxSize, 300000);
  {
    TFormFormatsettings d(s);
    Child<QCheckBox>(d, "chkSizeTarget")->setChecked(false);
    d.accept();
  }
  // Unchecking the box stores a limit of 0.
  EXPECT_EQ(s.OutputOptions.MaxSize, 0);
}

// The names of the rows follow the edits; a pattern that cannot be read says why and OK waits.
TEST(OutputNamesDialog, NamesFollowTheEditsAndOkStores) {
  testutil::TempDir tmp;
  TAppSettings s;
  s.OutputSameAsInput = false;
  s.OutputFolder = (tmp.path() / "out").string();
  // Format 2 gives the rows' names a .png extension.
  s.OutputFormat = 2;
  TEffectSettings fx;
  fx.ResizeEnabled = true;
  fx.NewWidth = 64;
  fx.NewHeight = 48;
  std::vector<TFileRow> rows;
  for (const char* f : {"sunset.jpg", "shapes.bmp"}) {
    rows.push_back({f, (testutil::SourceDir() / "samples").string() + "/"});
    // The rows get ListIndex 7 and then 8, because size() is read after each push_back.
    rows.back().ListIndex = 6 + int(rows.size());
  }
  TFormOutputNames d(s, fx, rows);
  auto* names = Child<QTreeWidget>(d, "ListOutputNames");
  // Collects column 1, the output name, of every top-level row.
  auto shown = [&] {
    QStringList out;
    for (int i = 0; i < names->topLevelItemCount(); ++i) out << names->topLevelItem(i)->text(1);
    return out;
  };
  // With no pattern set, each name keeps its base name and takes the output type's extension.
  EXPECT_EQ(shown(), (QStringList{"sunset.png", "shapes.png"}));
  Child<QLineEdit>(d, "EditNamePattern")->setText("{name}_{n:01}_{w}x{h}");
  // Case list index 2 is stored as TNameCase::Upper, as the check at the end shows.
  Child<QComboBox>(d, "ComboBoxNameCase")->setCurrentIndex(2);
  Child<QLineEdit>(d, "EditSubfolder")->setText("web");
  // The names are refreshed explicitly after the edits; the test does not rely on the edits
  // triggering a refresh.
  d.RefreshNames();
  // Trace for the first row: "sunset" becomes SUNSET, ListIndex 7 appears as 08 under {n:01}, and
  // 64X48 comes from fx's resize. The name is then upper-cased, while the extension stays
  // lower-case and "web/" is put in front.
  EXPECT_EQ(shown(), (QStringList{"web/SUNSET_08_64X48.png", "web/SHAPES_09_64X48.png"}));

  Child<QLineEdit>(d, "EditNamePattern")->setText("{nam}");
  d.RefreshNames();
  // An unreadable pattern shows the fault label, and the label names the unknown token.
  EXPECT_FALSE(Child<QLabel>(d, "LabelPatternFault")->isHidden());
  EXPECT_TRUE(Child<QLabel>(d, "LabelPatternFault")->text().contains("unknown token {nam}"));
  // OK with a faulty pattern neither closes the dialog (result stays 0) nor stores the pattern, so
  // the same dialog can be corrected and accepted again.
  d.accept();
  EXPECT_EQ(d.result(), 0);
  EXPECT_EQ(s.OutputOptions.NamePattern, "");

  // A pattern may hold a date format and a folder separator.
  Child<QLineEdit>(d, "EditNamePattern")->setText("{date:%Y}/{name}");
  Child<QLineEdit>(d, "EditNameFind")->setText("s");
  // The replacement is stored as typed, leading space included.
  Child<QLineEdit>(d, "EditNameReplace")->setText(" S");
  // File date index 2 is stored as TFileDate::DateTaken.
  Child<QComboBox>(d, "ComboBoxFileDate")->setCurrentIndex(2);
  d.accept();
  EXPECT_EQ(d.result(), int(QDialog::Accepted));
  EXPECT_EQ(s.OutputOptions.NamePattern, "{date:%Y}/{name}");
  EXPECT_EQ(s.OutputOptions.NameFind, "s");
  EXPECT_EQ(s.OutputOptions.NameReplace, " S");
  EXPECT_EQ(s.OutputOptions.NameCase, TNameCase::Upper);
  EXPECT_EQ(s.OutputOptions.Subfolder, "web");
  EXPECT_EQ(s.OutputOptions.FileDate, TFileDate::DateTaken);
}

// Each test starts from these option values. TearDown clears the folder picker handler so that no
// answer leaks into later tests.
struct OptionsDialog : ::testing::Test {
  TAppSettings s;
  void SetUp() override {
    s.OutputSameAsInput = true;
    s.OutputFolder = "/data/out/";
    s.OverwriteFile = false;
    s.PromptRemove = false;
    s.PromptOpenOuput = true;
    s.PlayASoundWhenFinished = true;
  }
  void TearDown() override { SetBrowseForFolderHandler({}); }
  // The folder picker answers with `folder`, or is cancelled when it is empty.
  void PickerAnswers(std::string folder) {
    // The handler writes the picked folder through f and returns false for a cancelled picker. It
    // also checks the title the dialog asks with.
    SetBrowseForFolderHandler([folder](void*, std::string& f, const std::string& title, int) {
      EXPECT_EQ(title, "Please select a folder");
      if (folder.empty()) return false;
      f = folder;
      return true;
    });
  }
};

TEST_F(OptionsDialog, ShowsTheSettingsAndEnablesTheFolderOnlyForSelectDirectory) {
  TFormOptions d(s);
  d.show();
  // OutputSameAsInput true selects Original, and OverwriteFile false selects Append.
  EXPECT_TRUE(Child<QRadioButton>(d, "RadioButtonOriginal")->isChecked());
  EXPECT_TRUE(Child<QRadioButton>(d, "RadioButtonAppend")->isChecked());
  EXPECT_EQ(Child<QLineEdit>(d, "EditOutputDir")->text(), "/data/out/");
  EXPECT_FALSE(Child<QCheckBox>(d, "CheckBoxPromptRemove")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>(d, "CheckBoxPromptOpenOutput")->isChecked());
  // With Original selected, the folder edit and the Change button are both disabled.
  EXPECT_FALSE(Child<QLineEdit>(d, "EditOutputDir")->isEnabled());
  EXPECT_FALSE(Child<QPushButton>(d, "ButtonChange")->isEnabled());
  // Selecting a folder enables both controls, and going back to Original disables Change again.
  Child<QRadioButton>(d, "RadioButtonSelect")->click();
  EXPECT_TRUE(Child<QLineEdit>(d, "EditOutputDir")->isEnabled());
  EXPECT_TRUE(Child<QPushButton>(d, "ButtonChange")->isEnabled());
  Child<QRadioButton>(d, "RadioButtonOriginal")->click();
  EXPECT_FALSE(Child<QPushButton>(d, "ButtonChange")->isEnabled());
}

// The picked folder is written into the settings as soon as Change returns, so a later reject does
// not undo it.
TEST_F(OptionsDialog, ChangeKeepsTheChosenFolderEvenWhenCancelled) {
  PickerAnswers("/srv/pictures");
  {
    TFormOptions d(s);
    d.show();
    Child<QRadioButton>(d, "RadioButtonSelect")->click();
    QTest::mouseClick(Child<QPushButton>(d, "ButtonChange"), Qt::LeftButton);
    // The picked "/srv/pictures" is shown and stored with a trailing separator added.
    EXPECT_EQ(Child<QLineEdit>(d, "EditOutputDir")->text(), "/srv/pictures/");
    d.reject();
  }
  EXPECT_EQ(s.OutputFolder, "/srv/pictures/");
  // Only the folder survives the reject: the Select radio choice is not stored.
  EXPECT_TRUE(s.OutputSameAsInput);

  // The empty answer makes the handler return false.
  PickerAnswers("");  // cancelled picker: nothing changes
  TFormOptions d(s);
  d.show();
  Child<QRadioButton>(d, "RadioButtonSelect")->click();
  QTest::mouseClick(Child<QPushButton>(d, "ButtonChange"), Qt::LeftButton);
  EXPECT_EQ(Child<QLineEdit>(d, "EditOutputDir")->text(), "/srv/pictures/");
  // After a cancelled picker, both the edit and the stored folder keep the folder picked before.
  EXPECT_EQ(s.OutputFolder, "/srv/pictures/");
}

TEST_F(OptionsDialog, OkStoresEveryChoice) {
  TFormOptions d(s);
  // Radio buttons and boxes are set before show(). OK must store them all the same.
  Child<QRadioButton>(d, "RadioButtonSelect")->setChecked(true);
  Child<QRadioButton>(d, "RadioButtonOverwrite")->setChecked(true);
  Child<QCheckBox>(d, "CheckBoxPromptRemove")->setChecked(true);
  Child<QCheckBox>(d, "CheckBoxPromptOpenOutput")->setChecked(false);
  Child<QCheckBox>(d, "CheckBoxPlaySound")->setChecked(false);
  // Leaving out the location applies only to kept metadata.
  d.show();
  // The strip location box stays disabled until metadata is kept.
  EXPECT_FALSE(Child<QCheckBox>(d, "CheckBoxStripGPS")->isEnabled());
  Child<QCheckBox>(d, "CheckBoxKeepMetadata")->setChecked(true);
  EXPECT_TRUE(Child<QCheckBox>(d, "CheckBoxStripGPS")->isEnabled());
  Child<QCheckBox>(d, "CheckBoxStripGPS")->setChecked(true);
  Child<QCheckBox>(d, "CheckBoxShrinkOnLoad")->setChecked(true);
  d.accept();
  EXPECT_FALSE(s.OutputSameAsInput);
  // The picker was never used, so the folder is the one loaded in SetUp.
  EXPECT_EQ(s.OutputFolder, "/data/out/");
  EXPECT_TRUE(s.OverwriteFile);
  EXPECT_TRUE(s.PromptRemove);
  EXPECT_FALSE(s.PromptOpenOuput);
  EXPECT_FALSE(s.PlayASoundWhenFinished);
  EXPECT_TRUE(s.KeepMetadata);
  EXPECT_TRUE(s.StripGPS);
  EXPECT_TRUE(s.ShrinkOnLoad);
  // ConvertToSRGB was not touched and stays false.
  EXPECT_FALSE(s.ConvertToSRGB);
}

// The box writes the inverted prompt flag at the moment it is clicked, before any button is
// pressed.
TEST(ConfirmationDialog, TheBoxSwitchesThePromptAtOnceWhicheverButtonFollows) {
  TAppSettings s;
  s.PromptOpenOuput = true;
  {
    TFormOpenOutputConfirmation d(s);
    EXPECT_EQ(d.windowTitle(), "Conversion is complete");
    auto* box = Child<QCheckBox>(d, "CheckBoxDontAsk");
    EXPECT_FALSE(box->isChecked());
    d.show();
    box->click();
    EXPECT_FALSE(s.PromptOpenOuput);
    QTest::mouseClick(Child<QPushButton>(d, "ButtonCancel"), Qt::LeftButton);
    // Cancel does not undo the flag the box already wrote.
    EXPECT_EQ(d.result(), QDialog::Rejected);
  }
  EXPECT_FALSE(s.PromptOpenOuput);
  TFormOpenOutputConfirmation d(s);
  // The next dialog shows the stored false flag as a checked box.
  EXPECT_TRUE(Child<QCheckBox>(d, "CheckBoxDontAsk")->isChecked());
  d.show();
  QTest::mouseClick(Child<QPushButton>(d, "ButtonOpen"), Qt::LeftButton);
  EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST(AboutDialog, ShowsTheProductWithTheCurrentYearAndOpensItsLink) {
  // The window title is built from this app title, as "About " plus the title.
  SetAppTitle("Korvanto Image Converter");
  TProductInfo info;
  info.Name = "Korvanto Image Converter";
  info.Version = "1.2.3";
  info.Copyright = "Copyright (C) 2020 The Korvanto developers.";
  info.HelpHomePageLink = "https://korvanto.example.org/";
  std::string opened;
  // The handler records the link instead of opening it.
  SetOpenDocumentHandler([&opened](const std::string& l) { opened = l; });
  TFormAbout d(info);
  EXPECT_EQ(d.windowTitle(), "About Korvanto Image Converter");
  EXPECT_EQ(Child<QLabel>(d, "LabelAppName")->text(), "Korvanto Image Converter");
  EXPECT_EQ(Child<QLabel>(d, "LabelVersion")->text(), "Version 1.2.3");
  const QString rights = Child<QLabel>(d, "LabelCopyRight")->text();
  EXPECT_TRUE(rights.contains(QString::number(QDate::currentDate().year()))) << rights.toStdString();
  EXPECT_TRUE(rights.contains("The Korvanto developers.")) << rights.toStdString();
  EXPECT_FALSE(rights.contains("2020")) << rights.toStdString();
  auto* web = Child<QLabel>(d, "LabelWeb");
  EXPECT_TRUE(web->text().contains("https://korvanto.example.org/"));
  // Emitting linkActivated stands for a click on the link label.
  emit web->linkActivated("https://korvanto.example.org/");
  EXPECT_EQ(opened, "https://korvanto.example.org/");
  // The handler is reset so that later tests open documents normally.
  SetOpenDocumentHandler({});
}

TEST(ViewWindow, LoadsAFileAndSaysWhyWhenItCannot) {
  TfrmView v;
  // A successful LoadFile returns true and leaves ErrorText empty.
  EXPECT_TRUE(v.LoadFile(QString::fromStdString(uitest::Sample("sunset.jpg"))));
  EXPECT_TRUE(v.ErrorText().isEmpty());
  // The loaded picture is layer 0 of the view's holder. The sample is 320 x 200.
  TIEBitmap& bmp = *v.ImageView()->Holder()->LayerAt(0).Bitmap;
  EXPECT_EQ(bmp.Width(), 320);
  EXPECT_EQ(bmp.Height(), 200);
  v.show();
  // Once shown, the image fits the window, so it is displayed at zoom 1.
  EXPECT_DOUBLE_EQ(v.ImageView()->Zoom(), 1.0);  // fits at 1:1

  EXPECT_FALSE(v.LoadFile("/nonexistent/folder/missing.png"));
  // A failed load returns false and names the file in its error text.
  EXPECT_TRUE(v.ErrorText().contains("missing.png")) << v.ErrorText().toStdString();
}

}  // namespace

// The file manager's "Convert with Preset": the preset's type and effects, the chosen folder, the
// images of a folder and of single files, the log in the status window.
TEST(PresetRun, ConvertsTheSelectedFilesWithAStoredPreset) {
  namespace fs = std::filesystem;
  // Writes a preset "web" into a temporary presets file. It stores PNG output and a horizontal
  // flip.
  testutil::TempDir tmp;
  const std::string presets = tmp.file("presets");
  TAppSettings stored;
  stored.OutputFormat = 2;  // PNG
  TEffectSettings fx;
  SetEffectDefaults(fx, ProgramFolder());
  fx.FlipEnabled = true;
  fx.FlipHorizontally = true;
  fx.FlipVertically = false;
  SavePreset(presets, "web", stored, fx);
  // The inputs are a folder whose image lies one level down, a single bitmap, and a text file that
  // is not an image.
  fs::create_directories(tmp.path() / "in" / "sub");
  fs::copy_file(uitest::Sample("sunset.jpg"), tmp.path() / "in" / "sub" / "a.jpg");
  fs::copy_file(uitest::Sample("shapes.bmp"), tmp.path() / "b.bmp");
  std::ofstream(tmp.path() / "notes.txt") << "no image";
  TAppSettings desktop;
  SetAppDefaults(desktop);
  TEffectSettings none;
  SetEffectDefaults(none, ProgramFolder());
  // The app's own settings (desktop, none) are passed in, but the preset named "web" is what the
  // run uses.
  TFormPresetRun run({QString::fromStdString(tmp.file("in")), QString::fromStdString(tmp.file("b.bmp")),
                      QString::fromStdString(tmp.file("notes.txt"))},
                     desktop, none, presets, "web");
  // Two rows remain: the image found inside the folder's subfolder and b.bmp. notes.txt gets no
  // row.
  EXPECT_EQ(run.Rows().size(), 2u);
  EXPECT_EQ(run.PresetBox().currentText(), "web");
  // The output folder is typed into the dialog's field. Both results land directly in it, without
  // the input's subfolder.
  run.OutputBox().setText(QString::fromStdString(tmp.file("out")));
  ASSERT_TRUE(run.Run());
  EXPECT_EQ(run.Summary().Count(TRowOutcome::Written), 2);
  EXPECT_TRUE(fs::exists(tmp.path() / "out" / "a.png"));
  EXPECT_TRUE(fs::exists(tmp.path() / "out" / "b.png"));
  // The status window's last line is the summary of the run.
  EXPECT_TRUE(run.Status().Lines().last().startsWith("Summary: 2 files written, 0 failed")) << run.Status().Lines().last().toStdString();
  // The preset's flip reached the pixels: the same file through imgconv with the same flags.
  std::string log;
  // Converts the same bitmap with imgconv, giving the preset's flip as flags, into a separate
  // folder.
  ASSERT_EQ(testutil::Run(testutil::Shell(ProgramFolder() + "imgconv") + " --quiet --to png --flip h --out " +
                              testutil::Shell(tmp.file("cli")) + " " + testutil::Shell(tmp.file("b.bmp")),
                          &log),
            0);
  // Reads a whole file as a byte string.
  auto bytes = [](const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // A byte-for-byte match shows the preset's flip was applied, with no other effect added.
  EXPECT_EQ(bytes(tmp.path() / "out" / "b.png"), bytes(tmp.path() / "cli" / "b.png"));
}
