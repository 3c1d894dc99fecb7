// The main window as a user drives it, on the offscreen platform: adding (dialog-free paths, folders,
// drops, paste), the duplicate rule, remove and move rules, command enabling, output controls, the
// settings and ribbon state across a close and a new start, and converting with cancel.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/conversion.h"
#include "engine/filelist.h"
#include "engine/formatstage.h"
#include "engine/inifile.h"
#include "engine/outputnamer.h"
#include "engine/paths.h"
#include "engine/presets.h"
#include "imaging/proc/imagevect.h"
#include "tests/testutil.h"
#include "ui/common/imagefilter.h"
#include "ui/mainwindow/filegrid.h"
#include "ui/mainwindow/filelistmodel.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/mainwindow/previewpane.h"
#include "ui/platform/desktopservices.h"
#include "ui/ribbon/menus.h"
#include "ui/ribbon/ribbon.h"
#include "ui/status/statuswindow.h"
#include "ui/theme/colorscheme.h"

namespace fs = std::filesystem;

namespace {

// Each window gets a product name of its own, so its settings file is its own.
TStartup Startup(const std::string& name) {
  TStartup s;
  s.Product.Name = name;
  s.Product.Version = "1.0";
  s.ProgramFolder = ProgramFolder();
  return s;
}

// Polls every 10 ms with qWait, which keeps the event loop running so background results and
// queued signals reach the window. After ms milliseconds (20 seconds by default) it gives up
// without a word, so each caller checks its condition again afterwards.
void WaitFor(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QTest::qWait(10);
}

void MakeImage(const fs::path& p, int w = 24, int h = 16) {
  fs::create_directories(p.parent_path());
  // A binary PPM: a header, then w * h RGB triples. Red i*7 and green i*3 wrap in a char and blue
  // is 200, so pixel 1 is (7, 3, 200).
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int i = 0; i < w * h; ++i) ppm += std::string{char(i * 7), char(i * 3), char(200)};
  // The list goes by extension only; the converter reads by content.
  std::ofstream(p, std::ios::binary) << ppm;
}

// Answers the next message box with a button, from inside its own event loop.
void AnswerNextMessageBox(QMessageBox::StandardButton answer, QString* text = nullptr) {
  // The box's exec blocks the caller until it is answered, so the answer comes from a heap timer
  // firing every 10 ms inside that loop. It keeps firing until a modal QMessageBox is active, then
  // records the text, clicks the button and deletes itself. It must be armed before the action
  // that opens the box.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, answer, text] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      if (text) *text = box->text();
      // If the box lacks that button nothing is clicked, but the timer is still deleted.
      if (QAbstractButton* b = box->button(answer)) b->click();
      timer->deleteLater();
    }
  });
  timer->start(10);
}

QMimeData* FileList(const QStringList& paths) {
  // The caller owns the returned object: the clipboard takes it over in setMimeData, and the drop
  // test holds it in a unique_ptr.
  auto* m = new QMimeData;
  QList<QUrl> urls;
  for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
  m->setUrls(urls);
  return m;
}

QStringList Names(TFormMain& w) {
  QStringList n;
  // Only names are listed, so same-named rows from different folders show twice.
  for (int i = 0; i < w.Files().Count(); ++i) n << w.Files().At(i).Name;
  return n;
}

}  // namespace

TEST(MainWindow, AddingKeepsOneRowPerFolderAndName) {
  testutil::TempDir tmp;
  const fs::path d = tmp.path();
  // "A" and "a" are different folders on a case-sensitive file system, so each x.jpg gets its own
  // row.
  MakeImage(d / "A" / "x.jpg");
  MakeImage(d / "a" / "x.jpg");
  MakeImage(d / "a" / "y.png");
  std::ofstream(d / "a" / "anim.gif") << "GIF89a";
  std::ofstream(d / "a" / "notes.txt") << "text";
  TFormMain w(Startup("Adding Test"));
  w.AddFileToList(QString::fromStdString((d / "A" / "x.jpg").string()));
  w.AddFileToList(QString::fromStdString((d / "a" / "x.jpg").string()));
  w.AddFileToList(QString::fromStdString((d / "a" / "x.jpg").string()));  // again: no second row
  // notes.txt is refused by its extension and gone.jpg does not exist; neither makes a row.
  w.AddFileToList(QString::fromStdString((d / "a" / "notes.txt").string()));
  w.AddFileToList(QString::fromStdString((d / "a" / "gone.jpg").string()));
  EXPECT_EQ(Names(w), (QStringList{"x.jpg", "x.jpg"}));
  // The stored folder keeps its trailing separator.
  EXPECT_EQ(w.Files().At(0).Folder.toStdString(), (d / "A").string() + "/");

  // A drop of a folder and a GIF: the folder's readable files come, GIF among them, once.
  std::unique_ptr<QMimeData> drop(
      FileList({QString::fromStdString((d / "a").string()), QString::fromStdString((d / "a" / "anim.gif").string())}));
  // The drop brings in anim.gif and y.png. The folder's x.jpg is already listed, and anim.gif,
  // named both directly and through its folder, is added once.
  w.DropItems(FileListOf(drop.get(), 255));
  // Dropping a folder starts a background search, so the test waits for the window to be idle.
  WaitFor([&] { return !w.Busy(); });
  EXPECT_EQ(Names(w), (QStringList{"x.jpg", "x.jpg", "anim.gif", "y.png"}));
  EXPECT_EQ(w.SearchStatusText(), "Complete.");

  // The row's cells: bold name, folder with its separator, the size in KB with two decimals.
  const QModelIndex size = w.Files().index(0, TFileListModel::ColumnSize);
  EXPECT_TRUE(w.Files().data(w.Files().index(0, 1), Qt::FontRole).value<QFont>().bold());
  // The size cell must equal the model's own formatting of the file's byte size.
  EXPECT_EQ(size.data().toString(), TFileListModel::SizeText(qint64(fs::file_size(d / "A" / "x.jpg"))));
  EXPECT_TRUE(size.data().toString().endsWith(" KB"));
  EXPECT_EQ(TFileListModel::LabelOf(TFileListModel::ColumnPath), "Containing Folder:   ");
}

// A folder search lists exactly the files imgconv converts from the same folder: every format the
// library reads, by extension, GIF, Photoshop, DICOM and camera RAW files among them.
TEST(MainWindow, FolderSearchListsWhatImgconvLists) {
  testutil::TempDir tmp;
  const fs::path d = tmp.path() / "mixed";
  for (const char* name : {"a.gif", "b.GIF", "c.psd", "d.dcm", "e.cr2", "f.wbmp", "g.dcx", "h.jpg", "i.avi", "j.heic",
                           "k.txt", "l.pdf", "m.ps", "sub/n.gif", "sub/o.doc"}) {
    fs::create_directories((d / name).parent_path());
    // Each file holds one byte; listing goes by extension only, so content does not matter.
    std::ofstream(d / name) << "x";
  }
  QStringList expected;
  // The expected list comes from the engine's own search with the same extension test, which also
  // recurses into sub.
  for (const std::string& f : FindFiles(d.string(), IsListableExt)) expected << QString::fromStdString(f);
  TFormMain w(Startup("Listing Test"));
  w.AddFolderToList(QString::fromStdString(d.string()));
  WaitFor([&] { return !w.Busy(); });
  QStringList listed;
  for (int i = 0; i < w.Files().Count(); ++i) listed << w.Files().At(i).Folder + w.Files().At(i).Name;
  listed.sort();
  expected.sort();
  EXPECT_EQ(listed, expected);
  // A fixed count stops both sides from passing when they change together: 11 of the 15 files are
  // listable.
  EXPECT_EQ(listed.size(), 11);
  // Every extension offered in the open dialog must also pass the listing test, and the named
  // formats must be among those offered.
  for (const QString& ext : ImageOpenExtensions()) EXPECT_TRUE(IsListableExt("." + ext.toStdString())) << ext.toStdString();
  for (const char* ext : {"gif", "psd", "dcm", "cr2", "jpg", "avi"}) EXPECT_TRUE(ImageOpenExtensions().contains(ext)) << ext;
}

TEST(MainWindow, PasteFollowsTheClipboardsFileList) {
  testutil::TempDir tmp;
  MakeImage(tmp.path() / "p.jpg");
  std::ofstream(tmp.path() / "only.txt") << "x";
  TFormMain w(Startup("Paste Test"));
  // A clipboard holding only a text file gives nothing to paste; processEvents lets the window see
  // each clipboard change.
  QGuiApplication::clipboard()->setMimeData(FileList({QString::fromStdString((tmp.path() / "only.txt").string())}));
  QApplication::processEvents();
  EXPECT_TRUE(w.NothingToPaste());
  w.UpdateCommands();
  EXPECT_FALSE(w.Action("actPaste")->isEnabled());
  QGuiApplication::clipboard()->setMimeData(FileList({QString::fromStdString((tmp.path() / "p.jpg").string())}));
  QApplication::processEvents();
  w.UpdateCommands();
  EXPECT_TRUE(w.Action("actPaste")->isEnabled());
  // Pasting adds the image named on the clipboard.
  w.Action("actPaste")->trigger();
  EXPECT_EQ(Names(w), QStringList{"p.jpg"});
  // The clipboard is shared by the whole process, so it is emptied for later tests.
  QGuiApplication::clipboard()->clear();
}

TEST(MainWindow, RemoveMoveAndCommandEnabling) {
  testutil::TempDir tmp;
  TFormMain w(Startup("Remove Test"));
  // With an empty list, none of these six commands is enabled.
  w.UpdateCommands();
  for (const char* a : {"acRemove", "acRemoveAll", "actConvert", "acMoveUp", "acMoveDown", "acOpenOutputFolder"})
    EXPECT_FALSE(w.Action(a)->isEnabled()) << a;
  EXPECT_EQ(w.CountStatusText(), "0 items, 0 items currently selected");
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) {
    MakeImage(tmp.path() / n);
    w.AddFileToList(QString::fromStdString((tmp.path() / n).string()));
  }
  w.SelectRow(0);
  w.UpdateCommands();
  EXPECT_FALSE(w.Action("acMoveUp")->isEnabled());
  EXPECT_TRUE(w.Action("acMoveDown")->isEnabled());
  EXPECT_EQ(w.CountStatusText(), "3 items, 1 items currently selected");
  // Moving row 0 down swaps it with row 1.
  w.Action("acMoveDown")->trigger();
  EXPECT_EQ(Names(w), (QStringList{"b.jpg", "a.jpg", "c.jpg"}));
  EXPECT_EQ(w.SelectedRow(), 1);  // the moved row stays selected

  // Removing the last row of three selects the new last row; "No" to the question changes nothing.
  w.SelectRow(2);
  // With PromptRemove on, removal asks first, so the answer is armed before each trigger.
  w.Settings().PromptRemove = true;
  QString asked;
  AnswerNextMessageBox(QMessageBox::No, &asked);
  w.Action("acRemove")->trigger();
  EXPECT_EQ(asked, "Are you sure?");
  EXPECT_EQ(w.Files().Count(), 3);
  AnswerNextMessageBox(QMessageBox::Yes);
  w.Action("acRemove")->trigger();
  EXPECT_EQ(Names(w), (QStringList{"b.jpg", "a.jpg"}));
  // After row 2 of three goes, the selection falls on the new last row, 1, where Move Down is
  // disabled.
  EXPECT_EQ(w.SelectedRow(), 1);
  w.UpdateCommands();
  EXPECT_FALSE(w.Action("acMoveDown")->isEnabled());

  AnswerNextMessageBox(QMessageBox::Yes);
  // Remove All asks as well; afterwards the detail label is empty.
  w.Action("acRemoveAll")->trigger();
  EXPECT_EQ(w.Files().Count(), 0);
  EXPECT_TRUE(w.DetailLabel(0)->text().isEmpty());
}

TEST(MainWindow, FolderSearchFillsTheListAndEscStopsIt) {
  testutil::TempDir tmp;
  // 4000 files spread over 40 folders make the search long enough that it is still running when
  // AddFolderToList returns.
  for (int i = 0; i < 4000; ++i) {
    const fs::path p = tmp.path() / ("d" + std::to_string(i % 40)) / ("f" + std::to_string(i) + ".jpg");
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  TFormMain w(Startup("Search Test"));
  w.show();
  QSignalSpy complete(&w, &TFormMain::SearchComplete);
  w.AddFolderToList(QString::fromStdString(tmp.path().string()));
  EXPECT_TRUE(w.Busy());
  EXPECT_TRUE(w.SearchStatusText().startsWith("Searching path... - Press ESC to cancel (")) << w.SearchStatusText().toStdString();
  w.UpdateCommands();
  // While the search runs, adding, options and converting are all disabled.
  for (const char* a : {"acAddFiles", "acAddFolder", "acOptions", "actConvert"}) EXPECT_FALSE(w.Action(a)->isEnabled()) << a;
  w.activateWindow();
  // activateWindow lets Escape reach the window; the search then stops short and reports Complete.
  QTest::keyClick(&w, Qt::Key_Escape);
  WaitFor([&] { return complete.count() > 0; });
  EXPECT_EQ(w.SearchStatusText(), "Complete.");
  EXPECT_LT(w.Files().Count(), 4000);
  const int kept = w.Files().Count();

  // Searching the same folder again adds only the rows not yet listed, so the total is exactly
  // 4000.
  w.AddFolderToList(QString::fromStdString(tmp.path().string()));
  WaitFor([&] { return complete.count() > 1; });
  EXPECT_EQ(w.Files().Count(), 4000);  // the rows found before stay once
  EXPECT_GE(4000, kept);
  w.UpdateCommands();
  EXPECT_TRUE(w.Action("actConvert")->isEnabled());
}

TEST(MainWindow, OutputControlsEditTheSettings) {
  TFormMain w(Startup("Output Test"));
  QComboBox& folder = w.OutputFolderBox();
  EXPECT_EQ(folder.itemText(0), "[ Same as source image ]");
  // Typing a folder turns same-as-source off and stores the text at once.
  folder.setEditText("/no/such/folder/yet");
  EXPECT_FALSE(w.Settings().OutputSameAsInput);
  EXPECT_EQ(w.Settings().OutputFolder, "/no/such/folder/yet");
  // Choosing item 0 turns same-as-source back on but keeps the typed folder.
  folder.setCurrentIndex(0);
  EXPECT_TRUE(w.Settings().OutputSameAsInput);
  EXPECT_EQ(w.Settings().OutputFolder, "/no/such/folder/yet");

  QComboBox& type = w.OutputTypeBox();
  EXPECT_EQ(type.itemText(1), "JPEG files (*.jpg)");
  type.setCurrentIndex(5);  // PCX
  EXPECT_FALSE(w.Action("actEncoderSettings")->isEnabled());
  // The type combo's index is the stored OutputFormat number; PCX offers no encoder settings.
  EXPECT_EQ(w.Settings().OutputFormat, 5);
  type.setCurrentIndex(2);  // PNG
  EXPECT_TRUE(w.Action("actEncoderSettings")->isEnabled());
}

// The settings file after the first start holds every key at its default; closing maximised in the
// black scheme with touch mode and the mini toolbar starts the next window the same way.
TEST(MainWindow, SettingsAndRibbonStateSurviveARestart) {
  const std::string name = "Restart Test";
  std::string path;
  {
    // The inner scope makes the first window close and be destroyed before the file is read again.
    TFormMain w(Startup(name));
    path = w.SettingsPath();
    // No file existed under this product name, so the first start writes every key at its default:
    // output format 1, which is JPEG in the type list, and the White scheme. No Form section
    // exists until the window closes.
    EXPECT_FALSE(w.SettingsFileExisted());
    TIniDocument ini;
    ASSERT_TRUE(ini.LoadFromFile(path));
    EXPECT_EQ(ini.ReadString("System", "OutputFormat", ""), "1");
    EXPECT_EQ(ini.ReadString("System", "JPGQualityIndex", ""), "22");
    EXPECT_EQ(ini.ReadString("System", "ASkinName", ""), "White");
    EXPECT_FALSE(ini.HasSection("Form"));

    w.show();
    w.ApplyScheme("Black");
    w.Action("actTouchMode")->trigger();
    // The ribbon scrolls rather than make the window wider than a small screen.
    EXPECT_LT(w.minimumSizeHint().width(), 1000);
    w.Action("actMiniToolbar")->trigger();
    w.Action("acQATBelowRibbon")->trigger();
    w.showMaximized();
    // The wait lets the maximised state take effect before close records it.
    QTest::qWait(50);
    w.close();
  }
  TIniDocument ini;
  ASSERT_TRUE(ini.LoadFromFile(path));
  EXPECT_EQ(ini.ReadString("System", "ASkinName", ""), "Black");
  EXPECT_EQ(ini.ReadString("System", "TouchMode", ""), "1");
  // With the mini toolbar chosen, RadialMenu is stored as 0.
  EXPECT_EQ(ini.ReadString("System", "RadialMenu", ""), "0");
  EXPECT_EQ(ini.ReadString("Form", "maximized", ""), "1");

  // A second window under the same name reads the file the close wrote.
  TFormMain again(Startup(name));
  EXPECT_TRUE(again.SettingsFileExisted());
  // The scheme and touch mode are process-wide, which is why the test resets them at its end for
  // later tests.
  EXPECT_EQ(CurrentSchemeName(), "Black");
  EXPECT_TRUE(again.Action("actSchemeBlack")->isChecked());
  EXPECT_TRUE(again.Action("actTouchMode")->isChecked());
  EXPECT_TRUE(TouchModeOn());
  EXPECT_TRUE(again.Action("actMiniToolbar")->isChecked());
  EXPECT_FALSE(again.Action("actRadialMenu")->isChecked());
  // Position 1 is below the ribbon; the two check marks follow it once UpdateCommands runs.
  EXPECT_EQ(again.Ribbon().QuickAccessPosition(), 1);
  again.UpdateCommands();
  EXPECT_TRUE(again.Action("acQATBelowRibbon")->isChecked());
  EXPECT_FALSE(again.Action("acQATAboveRibbon")->isChecked());
  again.show();
  QTest::qWait(50);
  EXPECT_TRUE(again.isMaximized());

  // The right click opens the chosen kind of menu.
  QWidget* menu = again.ShowContextMenu(QPoint(100, 100));
  EXPECT_NE(qobject_cast<TMiniToolbarMenu*>(menu), nullptr);
  menu->close();
  // Checking the radial menu switches which kind of context menu opens.
  again.Action("actRadialMenu")->trigger();
  menu = again.ShowContextMenu(QPoint(100, 100));
  EXPECT_NE(qobject_cast<TRadialMenu*>(menu), nullptr);
  menu->close();
  again.ApplyScheme("White");
  again.SetTouchMode(false);
}

// Converting from the window gives the log of a direct run, line for line; a cancel stops the run
// with nothing half-written and the window ready again.
TEST(MainWindow, ConvertRunsOffTheWindowAndCancels) {
  testutil::TempDir tmp;
  const fs::path in = tmp.path() / "in";
  // Six PPMs, 40 to 45 pixels wide, so each output differs.
  for (int i = 0; i < 6; ++i) MakeImage(in / ("img" + std::to_string(i) + ".ppm"), 40 + i, 30);
  TFormMain w(Startup("Convert Test"));
  // PNG output (type 2) goes into out, with the open-folder prompt and the sound off, so no modal
  // box waits at the end.
  w.Settings().OutputSameAsInput = false;
  w.Settings().OutputFolder = (tmp.path() / "out").string();
  w.Settings().OutputFormat = 2;
  w.Settings().PromptOpenOuput = false;
  w.Settings().PlayASoundWhenFinished = false;
  for (int i = 0; i < 6; ++i) w.AddFileToList(QString::fromStdString((in / ("img" + std::to_string(i) + ".ppm")).string()));
  QSignalSpy finished(&w, &TFormMain::ConversionFinished);
  w.UpdateCommands();
  w.Action("actConvert")->trigger();
  // The run continues without blocking the window: right after the trigger it is still converting,
  // and the status button reads Cancel.
  EXPECT_TRUE(w.Converting());
  EXPECT_EQ(w.Status().OKBtn()->text(), "Cancel");
  WaitFor([&] { return finished.count() == 1; });
  ASSERT_EQ(finished.count(), 1);
  // The signal's argument is false for a run that was not cancelled.
  EXPECT_FALSE(finished.at(0).at(0).toBool());
  EXPECT_EQ(w.Status().OKBtn()->text(), "&OK");
  EXPECT_EQ(w.Status().ProgressBar()->value(), 6);

  // The same list through the engine on this thread, into a second folder.
  class Lines : public TStatusSink {
   public:
    // Only the lines are collected; progress and visibility calls are ignored.
    QStringList lines;
    void Clear() override {}
    void AddLine(const std::string& l) override { lines << QString::fromStdString(l); }
    void Refresh() override {}
    void SetProgressMax(int) override {}
    void SetProgressPosition(int) override {}
    void Show() override {}
    void Hide() override {}
  } direct;
  // The window's settings and effects are run again through RunConversion on the test's thread,
  // with output into out2 and two jobs.
  TAppSettings s = w.Settings();
  s.OutputFolder = (tmp.path() / "out2").string();
  fs::create_directories(s.OutputFolder);
  TConversionStages stages;
  TImageView source;
  TImageVect dest;
  TRunOptions options;
  options.Jobs = 2;
  TEffectSettings fx = w.Effects();
  // fx is captured by reference and lives until the end of the test.
  stages.Effects = [&fx](TImageView& src, TImageVect& dst) { ApplyEffects(fx, src, dst); };
  stages.Format = PrepareForOutputFormat;
  RunConversion(w.Files().Rows(), s, source, dest, stages, direct, options);
  QStringList shown = w.Status().Lines();
  // Both output folders are replaced with one token so the paths compare equal.
  for (QString& l : shown) l.replace("/out/", "/OUT/");
  for (QString& l : direct.lines) l.replace("/out2/", "/OUT/");
  while (!shown.isEmpty() && shown.last().isEmpty() && shown.size() > direct.lines.size()) shown.removeLast();
  // The summary lines differ only in the time each run took.
  for (QStringList* lines : {&shown, &direct.lines})
    if (!lines->isEmpty()) lines->last() = lines->last().left(lines->last().lastIndexOf(" in "));
  // Trailing blank lines beyond the direct run's count are gone and both summaries end before
  // their timings, so the two logs must match line for line.
  EXPECT_EQ(shown, direct.lines);

  // Cancel at the first file read: the run stops, nothing partial stays.
  for (int i = 0; i < 60; ++i) MakeImage(in / ("big" + std::to_string(i) + ".ppm"), 900, 700);
  w.Files().Clear();
  w.AddFolderToList(QString::fromStdString(in.string()));
  WaitFor([&] { return !w.Busy(); });
  // out is emptied so only this run's files are counted.
  fs::remove_all(tmp.path() / "out");
  w.UpdateCommands();
  w.Action("actConvert")->trigger();
  // More than three lines means the run has started its log.
  WaitFor([&] { return w.Status().Lines().size() > 3; });
  w.Status().OKBtn()->click();  // "Cancel"
  WaitFor([&] { return finished.count() == 2; });
  ASSERT_EQ(finished.count(), 2);
  // This time the argument is true: the run was cancelled.
  EXPECT_TRUE(finished.at(1).at(0).toBool());
  int outputs = 0;
  for (auto& e : fs::directory_iterator(tmp.path() / "out")) {
    // No temporary ".part-" file may remain, and fewer than all 66 outputs may exist.
    EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos);
    ++outputs;
  }
  EXPECT_LT(outputs, 66);
  const QStringList after = w.Status().Lines();
  ASSERT_GE(after.size(), 2);
  // The line before the summary reports the cancel with the number of outputs found in the folder.
  EXPECT_EQ(after[after.size() - 2].toStdString(), CancelledLine(outputs));
  EXPECT_TRUE(after.last().startsWith("Summary: ")) << after.last().toStdString();
  w.UpdateCommands();
  // After a cancel, Convert is enabled again.
  EXPECT_TRUE(w.Action("actConvert")->isEnabled());
}

// The desktop's "store JPEG whole" setting gives back the very JPEG through djxl, as imgconv's flag does.
TEST(MainWindow, ConvertStoresJpegWholeInJpegXl) {
  // The test needs both command-line tools and is skipped without them.
  if (!testutil::HaveTool("djxl") || !testutil::HaveTool("cjpeg")) GTEST_SKIP() << "djxl or cjpeg missing";
  testutil::TempDir tmp;
  const fs::path ppm = tmp.path() / "src.ppm", jpg = tmp.path() / "in" / "photo.jpg";
  MakeImage(ppm, 320, 240);
  fs::create_directories(jpg.parent_path());
  // cjpeg turns the PPM into a real JPEG to use as the input.
  ASSERT_EQ(testutil::Run("cjpeg -quality 85 " + testutil::Shell(ppm.string()) + " > " + testutil::Shell(jpg.string())), 0);
  TFormMain w(Startup("Jxl Whole Test"));
  w.Settings().OutputSameAsInput = false;
  w.Settings().OutputFolder = (tmp.path() / "out").string();
  // Type 8 writes photo.jxl, as the path given to djxl below shows; JXLFromJPEG is the setting
  // under test.
  w.Settings().OutputFormat = 8;
  w.Settings().JXLFromJPEG = true;
  w.Settings().PromptOpenOuput = false;
  w.Settings().PlayASoundWhenFinished = false;
  w.AddFileToList(QString::fromStdString(jpg.string()));
  QSignalSpy finished(&w, &TFormMain::ConversionFinished);
  w.UpdateCommands();
  w.Action("actConvert")->trigger();
  WaitFor([&] { return finished.count() == 1; });
  ASSERT_EQ(finished.count(), 1);
  const fs::path back = tmp.path() / "back.jpg";
  // djxl rebuilds a JPEG from the JPEG XL file, and the result must equal the input byte for byte.
  ASSERT_EQ(testutil::Run("djxl " + testutil::Shell((tmp.path() / "out" / "photo.jxl").string()) + " " +
                          testutil::Shell(back.string()) + " >/dev/null 2>&1"),
            0);
  auto bytes = [](const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes(back), bytes(jpg));
}

// After a run the list shows what became of each file: failed rows are marked with their reason,
// found one after another, converted again once mended, and converted rows can be taken away. The
// status window ends with the summary, and the preview shows the selected row again.
TEST(MainWindow, FailedRowsAreMarkedFoundAndRetried) {
  testutil::TempDir tmp;
  const fs::path in = tmp.path() / "in";
  MakeImage(in / "a.ppm", 30, 20);
  MakeImage(in / "b.ppm", 10, 10);
  // bad.ppm's header promises 40 by 40 pixels but holds only five bytes, so reading it fails.
  std::ofstream(in / "bad.ppm") << "P6\n40 40\n255\nshort";
  MakeImage(in / "c.ppm", 50, 40);
  TFormMain w(Startup("Retry Test"));
  w.Settings().OutputSameAsInput = false;
  w.Settings().OutputFolder = (tmp.path() / "out").string();
  w.Settings().OutputFormat = 2;
  w.Settings().PromptOpenOuput = false;
  w.Settings().PlayASoundWhenFinished = false;
  for (const char* n : {"a.ppm", "b.ppm", "bad.ppm", "c.ppm"}) w.AddFileToList(QString::fromStdString((in / n).string()));
  w.show();
  w.SelectRow(0);
  // The preview shows row 0 before the run starts.
  w.ShowSelectedFile();
  QSignalSpy finished(&w, &TFormMain::ConversionFinished);
  w.UpdateCommands();
  // Retry stays disabled until a run has a failed row.
  EXPECT_FALSE(w.Action("acRetryFailed")->isEnabled());
  w.Action("actConvert")->trigger();
  WaitFor([&] { return finished.count() == 1; });
  ASSERT_EQ(finished.count(), 1);
  // mark reads the run mark stored on a row's first cell.
  auto mark = [&](int row) { return TRunMark(w.Files().data(w.Files().index(row, 0), TFileListModel::MarkRole).toInt()); };
  EXPECT_EQ(mark(0), TRunMark::Converted);
  EXPECT_EQ(mark(2), TRunMark::Failed);
  EXPECT_TRUE(w.Files().At(2).MarkText.startsWith("Error reading bad.ppm: ")) << w.Files().At(2).MarkText.toStdString();
  EXPECT_TRUE(w.Files().data(w.Files().index(2, 0), Qt::ToolTipRole).toString().contains("Failed: Error reading"));
  // Three of the four files are written and one fails.
  EXPECT_TRUE(w.Status().Lines().last().startsWith("Summary: 3 files written, 1 failed, 0 skipped in "))
      << w.Status().Lines().last().toStdString();
  // The preview followed the run to its last file; now it shows the selected row again.
  WaitFor([&] { return w.Preview().ImagePath().endsWith("a.ppm"); }, 5000);
  EXPECT_TRUE(w.Preview().ImagePath().endsWith("a.ppm")) << w.Preview().ImagePath().toStdString();

  w.UpdateCommands();
  ASSERT_TRUE(w.Action("acSelectFailed")->isEnabled());
  w.Action("acSelectFailed")->trigger();
  // Select Failed selects the one failed row, 2.
  EXPECT_EQ(w.SelectedRow(), 2);

  MakeImage(in / "bad.ppm", 40, 40);  // mended
  w.UpdateCommands();
  ASSERT_TRUE(w.Action("acRetryFailed")->isEnabled());
  // Retry converts only the failed rows, so its summary counts one file, in the singular.
  w.Action("acRetryFailed")->trigger();
  WaitFor([&] { return finished.count() == 2; });
  EXPECT_EQ(mark(2), TRunMark::Converted);
  EXPECT_EQ(mark(0), TRunMark::Converted) << "rows outside the retry keep their marks";
  EXPECT_TRUE(fs::exists(tmp.path() / "out" / "bad.png"));
  EXPECT_TRUE(w.Status().Lines().last().startsWith("Summary: 1 file written, 0 failed")) << w.Status().Lines().last().toStdString();

  // A 1 by 1 PPM whose three bytes are its one pixel, added after the runs so it has no mark.
  std::ofstream(tmp.path() / "new.ppm") << "P6\n1 1\n255\nabc";
  w.AddFileToList(QString::fromStdString((tmp.path() / "new.ppm").string()));
  w.UpdateCommands();
  // Remove Converted takes away every converted row, leaving only the new, unconverted one.
  w.Action("acRemoveConverted")->trigger();
  EXPECT_EQ(Names(w), QStringList{"new.ppm"});
}

// Watch Folder: what is there is converted, then each file that arrives; outputs already there are
// left alone, and an output folder inside the watched one is refused.
TEST(MainWindow, WatchFolderConvertsWhatArrives) {
  testutil::TempDir tmp;
  const fs::path in = tmp.path() / "in", out = tmp.path() / "out";
  // first.ppm is present before the watch starts.
  MakeImage(in / "first.ppm", 12, 8);
  fs::create_directories(out);
  MakeImage(out / "done.png", 2, 2);  // the output of done.ppm, there before
  MakeImage(in / "done.ppm", 5, 5);
  TFormMain w(Startup("Watch Test"));
  w.Settings().OutputSameAsInput = false;
  w.Settings().OutputFolder = out.string();
  w.Settings().OutputFormat = 2;
  w.Settings().PromptOpenOuput = true;  // a watched folder never asks
  w.Settings().PlayASoundWhenFinished = false;
  // StartWatching returns true once the watch runs, and the action shows it checked.
  ASSERT_TRUE(w.StartWatching(QString::fromStdString(in.string())));
  EXPECT_TRUE(w.Action("actWatchFolder")->isChecked());
  // Files already in the folder are converted first.
  WaitFor([&] { return fs::exists(out / "first.png") && !w.Converting(); });
  EXPECT_TRUE(fs::exists(out / "first.png"));
  // A file arriving in a subfolder is picked up too.
  MakeImage(in / "sub" / "later.ppm", 7, 7);
  WaitFor([&] { return fs::exists(out / "later.png"); });
  EXPECT_TRUE(fs::exists(out / "later.png"));
  WaitFor([&] { return !w.Converting(); });
  // done.ppm already had an output, so it is listed but not converted again.
  EXPECT_FALSE(fs::exists(out / "done(1).png")) << "an output there already counts as done";
  EXPECT_FALSE(fs::exists(out / "first(1).png"));
  // The three input files, first, done and later, are listed.
  EXPECT_EQ(w.Files().Count(), 3);
  w.StopWatching();
  EXPECT_FALSE(w.Action("actWatchFolder")->isChecked());
  MakeImage(in / "after.ppm", 3, 3);
  // Waiting 1.8 seconds would give a running watch time to react; nothing may appear.
  QTest::qWait(1800);
  EXPECT_FALSE(fs::exists(out / "after.png")) << "nothing after the watch stopped";

  QString message;
  // The answer is armed before the refusal message opens.
  AnswerNextMessageBox(QMessageBox::Ok, &message);
  w.Settings().OutputFolder = (in / "converted").string();
  // An output folder inside the watched folder makes StartWatching refuse with a message and
  // return false.
  EXPECT_FALSE(w.StartWatching(QString::fromStdString(in.string())));
  EXPECT_TRUE(message.contains("outside the watched folder")) << message.toStdString();
  EXPECT_FALSE(w.Watching());
}

// Presets saved by either program load into the window; files found by searching a folder keep their
// place below it, so a run with the folder tree kept writes the same tree.
TEST(MainWindow, PresetsAndFolderTrees) {
  testutil::TempDir tmp;
  TFormMain w(Startup("Preset Test"));
  // The preset is built from the window's current settings, with type 3 and a resize to 25 per
  // cent.
  TAppSettings s = w.Settings();
  TEffectSettings fx = w.Effects();
  s.OutputFormat = 3;
  fx.ResizeEnabled = true;
  fx.Percentage = 25;
  // It is saved into the preset folder for this product name, where the window looks for it.
  SavePreset(PresetFolder("Preset Test"), "tiff quarter", s, fx);
  EXPECT_FALSE(w.ApplyPreset("no such preset"));
  EXPECT_TRUE(w.ApplyPreset("tiff quarter"));
  // Applying a preset updates the type combo as well as the settings and effects.
  EXPECT_EQ(w.OutputTypeBox().currentIndex(), 3);
  EXPECT_EQ(w.Settings().OutputFormat, 3);
  EXPECT_TRUE(w.Effects().ResizeEnabled);
  EXPECT_EQ(w.Effects().Percentage, 25);

  const fs::path root = tmp.path() / "photos";
  MakeImage(root / "2019" / "a.jpg");
  MakeImage(root / "2020" / "a.jpg");
  MakeImage(tmp.path() / "alone.jpg");
  w.AddFolderToList(QString::fromStdString(root.string()));
  WaitFor([&] { return !w.Busy(); });
  w.AddFileToList(QString::fromStdString((tmp.path() / "alone.jpg").string()));
  // Rows found by searching the folder carry their path below it, with a trailing slash; a file
  // added on its own has none.
  const std::vector<TFileRow> rows = w.Files().Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Subfolder, "2019/");
  EXPECT_EQ(rows[1].Subfolder, "2020/");
  EXPECT_EQ(rows[2].Subfolder, "");
}

// Presets checked to run together each write one output of every file, named by their patterns:
// the files the engine writes for the same variants (imgconv's plan and workers), and a file with
// one failed output stays marked failed. A retried row keeps its counter.
TEST(MainWindow, PresetsConvertTogetherAsTheEngineDoes) {
  testutil::TempDir tmp;
  const fs::path in = tmp.path() / "in";
  MakeImage(in / "a.ppm", 30, 20);
  MakeImage(in / "b.ppm", 16, 40);
  std::ofstream(in / "bad.ppm") << "P6\n40 40\n255\nshort";
  TFormMain w(Startup("Together Test"));
  w.Settings().OutputSameAsInput = false;
  w.Settings().OutputFolder = (tmp.path() / "out").string();
  w.Settings().PromptOpenOuput = false;
  w.Settings().PlayASoundWhenFinished = false;
  // Two variants: PNG at half size, and BMP without effects into the small subfolder under a name
  // pattern. The third preset is saved but never checked.
  TAppSettings png = w.Settings(), bmp = w.Settings();
  TEffectSettings half = w.Effects(), none = w.Effects();
  png.OutputFormat = 2;
  half.ResizeEnabled = true;
  half.ResizeMode = TResizeMode::InPercentage;
  half.Percentage = 50;
  bmp.OutputFormat = 0;
  bmp.OutputOptions.Subfolder = "small";
  bmp.OutputOptions.NamePattern = "{name}_{n:01}_{w}x{h}";
  const std::string folder = PresetFolder("Together Test");
  SavePreset(folder, "half png", png, half);
  SavePreset(folder, "named bmp", bmp, none);
  SavePreset(folder, "unused", bmp, none);
  w.SetPresetRunsTogether("named bmp", true);
  w.SetPresetRunsTogether("half png", true);
  // PresetsRunTogether gives menu order, while the stored string lists named bmp first, as it was
  // checked first.
  EXPECT_EQ(w.PresetsRunTogether(), (std::vector<std::string>{"half png", "named bmp"}));  // menu order
  EXPECT_EQ(w.Settings().PresetsRunTogether, "named bmp/half png");

  auto* menu = w.findChild<QMenu*>("PresetMenu");
  ASSERT_NE(menu, nullptr);
  // aboutToShow fills the submenu, whose check marks must show the same two presets.
  emit menu->aboutToShow();
  auto* together = menu->findChild<QMenu*>("PresetTogetherMenu");
  ASSERT_NE(together, nullptr);
  QStringList checked;
  for (QAction* a : together->actions())
    if (a->isChecked()) checked << a->text();
  EXPECT_EQ(checked, (QStringList{"half png", "named bmp"}));

  // The rows are a, bad, b, in that order; the counter in the output names follows it.
  for (const char* n : {"a.ppm", "bad.ppm", "b.ppm"}) w.AddFileToList(QString::fromStdString((in / n).string()));
  QSignalSpy finished(&w, &TFormMain::ConversionFinished);
  w.UpdateCommands();
  w.Action("actConvert")->trigger();
  WaitFor([&] { return finished.count() == 1; });
  ASSERT_EQ(finished.count(), 1);
  auto mark = [&](int row) { return TRunMark(w.Files().data(w.Files().index(row, 0), TFileListModel::MarkRole).toInt()); };
  EXPECT_EQ(mark(0), TRunMark::Converted);
  EXPECT_EQ(mark(1), TRunMark::Failed);
  EXPECT_EQ(mark(2), TRunMark::Converted);
  // The status log names each variant as it runs.
  EXPECT_TRUE(w.Status().Lines().contains("Variant: named bmp ..."));

  // The engine, as imgconv runs it, into a second folder.
  std::vector<TAppSettings> settings{png, bmp};
  std::vector<TEffectSettings> effects{half, none};
  std::vector<TOutputVariant> variants;
  for (size_t k = 0; k < 2; ++k) {
    // Each variant writes into the engine folder and takes its effects from its own settings.
    settings[k].OutputFolder = (tmp.path() / "engine").string();
    TConversionStages stages;
    const TEffectSettings* fx = &effects[k];
    stages.Effects = [fx](TImageView& s, TImageVect& d) { ApplyEffects(*fx, s, d); };
    stages.Format = PrepareForOutputFormat;
    // OutputSize reports the size a variant's effects produce from a source width and height.
    stages.OutputSize = [fx](int32_t ww, int32_t hh) { return EffectOutputSize(*fx, ww, hh); };
    variants.push_back({k ? "named bmp" : "half png", settings[k], stages});
  }
  fs::create_directories(tmp.path() / "engine");
  const std::vector<TFileRow> rows = w.Files().Rows();
  // Names for every row and variant are planned once before the run, with existing outputs counted
  // as taken.
  const auto plan = PlanOutputNames(rows, variants, TExistingOutputs::Taken);
  class Quiet : public TStatusSink {
    void Clear() override {}
    void AddLine(const std::string&) override {}
    void Refresh() override {}
    void SetProgressMax(int) override {}
    void SetProgressPosition(int) override {}
    void Show() override {}
    void Hide() override {}
  } quiet;
  TImageView source;
  TImageVect dest;
  TRunOptions options;
  options.Jobs = 2;
  // Continuing after errors keeps the bad row from stopping a and b.
  options.ContinueAfterErrors = options.FreshParamsPerRow = options.HandOverImage = true;
  options.Outputs = &plan;
  RunConversion(rows, variants, source, dest, quiet, options);
  // snapshot maps each file's path relative to the folder to its bytes, recursing into small.
  auto snapshot = [](const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) {
        std::ifstream f(e.path(), std::ios::binary);
        files[fs::relative(e.path(), dir).string()] = std::string(std::istreambuf_iterator<char>(f), {});
      }
    return files;
  };
  const auto desktop = snapshot(tmp.path() / "out");
  // The window and the engine must write the same files with the same bytes.
  EXPECT_TRUE(desktop == snapshot(tmp.path() / "engine"));
  std::vector<std::string> names;
  for (const auto& [name, bytes] : desktop) names.push_back(name);
  // The counter is the row's place in the list: a is 01, and b is 03 because bad took 02 though it
  // failed. {w}x{h} is the unresized size, 30x20 and 16x40, and the half-size PNGs keep plain
  // names.
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "b.png", "small/a_01_30x20.bmp", "small/b_03_16x40.bmp"}));

  // The broken file mended and retried alone: its outputs take its place in the list.
  MakeImage(in / "bad.ppm", 12, 12);
  w.UpdateCommands();
  w.Action("acRetryFailed")->trigger();
  WaitFor([&] { return finished.count() == 2; });
  EXPECT_EQ(mark(1), TRunMark::Converted);
  // The retried row keeps its counter, 02, and its 12 by 12 size goes into the name.
  EXPECT_TRUE(fs::exists(tmp.path() / "out/small/bad_02_12x12.bmp"));
  EXPECT_TRUE(fs::exists(tmp.path() / "out/bad.png"));
}
