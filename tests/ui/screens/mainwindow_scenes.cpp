// The main window's popups, which only show while the mouse or the keyboard holds them open.
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

#include "engine/paths.h"
#include "engine/presets.h"
#include "tests/ui/screens/scene.h"
#include "ui/mainwindow/filelistmodel.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/ribbon/ribbon.h"
#include "ui/theme/colorscheme.h"

namespace {

// Builds the main window for one scene. The product name becomes the window's product name, which
// PresetsTogether below also uses to pick its preset folder. The scheme is read before
// construction and applied again afterwards. The bundled samples are added so that the scenes
// which select or mark rows have rows to work on.
std::unique_ptr<QWidget> Window(const std::string& name) {
  // The window applies its own saved scheme; the scene's scheme wins.
  const QString scheme = CurrentSchemeName();
  TStartup s;
  s.Product.Name = name;
  s.ProgramFolder = ProgramFolder();
  auto w = std::make_unique<TFormMain>(s);
  w->ApplyScheme(scheme);
  w->AddPaths({QString::fromStdString(SourceSamples())});
  return w;
}

}  // namespace

// IE_SOURCE_DIR is fixed at build time, so the samples are read from the source tree rather than
// from an installed copy.
std::string SourceSamples() { return std::string(IE_SOURCE_DIR) + "/samples"; }

// Checks actRadialMenu, selects row 1 so the menu has a file to act on, then opens the context
// menu at one third of the width and half the height. For a 900×600 window that is (300, 300).
// ShowContextMenu is given the point after mapToGlobal, in screen coordinates.
static TSceneRegistration radial({"radial-menu", {"White", "Black"}, false, [] { return Window("Scene Radial"); },
                                  [](QWidget& w) {
                                    auto& m = static_cast<TFormMain&>(w);
                                    m.Action("actRadialMenu")->setChecked(true);
                                    m.SelectRow(1);
                                    m.ShowContextMenu(m.mapToGlobal(QPoint(m.width() / 3, m.height() / 2)));
                                  }});
// Same steps as the radial scene, with actMiniToolbar checked instead of actRadialMenu.
static TSceneRegistration mini({"mini-toolbar", {"White", "Black"}, false, [] { return Window("Scene Mini"); },
                                [](QWidget& w) {
                                  auto& m = static_cast<TFormMain&>(w);
                                  m.Action("actMiniToolbar")->setChecked(true);
                                  m.SelectRow(1);
                                  m.ShowContextMenu(m.mapToGlobal(QPoint(m.width() / 3, m.height() / 2)));
                                }});
// Clicking the ribbon's application button opens the application menu; this scene is shot only in
// Blue and DarkGray.
static TSceneRegistration appMenu({"application-menu", {"Blue", "DarkGray"}, false, [] { return Window("Scene AppMenu"); },
                                   [](QWidget& w) {
                                     auto& m = static_cast<TFormMain&>(w);
                                     m.Ribbon().ApplicationButton()->click();
                                   }});
// After a run: converted rows with a green stripe, failed ones in red with their reason.
static TSceneRegistration afterRun({"list-after-run", {"White", "Black", "Blue"}, false,
                                    [] { return Window("Scene After Run"); },
                                    [](QWidget& w) {
                                      auto& m = static_cast<TFormMain&>(w);
                                      // The size is set here, after the window was built and
                                      // shown, so every scheme of this scene is shot at 1200×760.
                                      m.resize(1200, 760);
                                      TFileListModel& files = m.Files();
                                      // Marks every row by its path: index 2 (the third row) as
                                      // Failed with an error text, every other row as Converted
                                      // with "out.png".
                                      for (int i = 0; i < files.Count(); ++i)
                                        files.SetMark(files.At(i).Path(), i == 2 ? TRunMark::Failed : TRunMark::Converted,
                                                      i == 2 ? "Error writing file: No space left on device" : "out.png");
                                      // Selects the row right after the failed one.
                                      m.SelectRow(3);
                                      // Runs after the marks and the selection, so the command
                                      // states are refreshed for both.
                                      m.UpdateCommands();
                                    }});

// The Presets menu with Convert Together open: two presets checked, which each write one output.
static void PresetsTogether(QWidget& w) {
  auto& m = static_cast<TFormMain&>(w);
  // The menu and its submenu inside the window, which is what the shot holds.
  m.move(0, 0);
  m.resize(1600, 780);
  QApplication::processEvents();
  // Saves three presets into the folder for this window's product name, all from the window's
  // current settings and effects.
  const std::string folder = PresetFolder(m.Product().Name);
  for (const char* name : {"archive png", "thumbnails", "web 2048"}) SavePreset(folder, name, m.Settings(), m.Effects());
  // Two of the three preset names joined by '/': "thumbnails" and "web 2048" checked, "archive
  // png" not.
  m.Settings().PresetsRunTogether = "thumbnails/web 2048";
  auto* menu = m.findChild<QMenu*>("PresetMenu");
  QToolButton* button = nullptr;
  // The Presets button is the tool button whose default action is actPresets; the last match wins.
  for (QToolButton* b : m.findChildren<QToolButton*>())
    if (b->defaultAction() == m.Action("actPresets")) button = b;
  // Without the menu or the button nothing opens, and the shot shows the bare window.
  if (!menu || !button) return;
  // Opens the menu just under the button's bottom-left corner, in screen coordinates.
  menu->popup(button->mapToGlobal(QPoint(0, button->height())));
  // Lets the menu show before it gets keys.
  QApplication::processEvents();
  for (QAction* a : menu->actions())
    if (a->menu() && a->menu()->objectName() == "PresetTogetherMenu") {
      // Makes the Convert Together item active and sends Right, which opens the active item's
      // submenu in a QMenu.
      menu->setActiveAction(a);
      QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
      QApplication::sendEvent(menu, &right);
    }
}
// All six schemes, for both presets-together scenes.
static const std::vector<std::string> kEverySchemes = {"Blue", "Black", "Silver", "DarkGray", "LightGray", "White"};
static TSceneRegistration together({"presets-together", kEverySchemes, false, [] { return Window("Scene Presets"); },
                                    PresetsTogether});
// Same name and steps as the scene above, with Touch set. The screenshot program adds "-touch" to
// the file name, so the two scenes write different files.
static TSceneRegistration togetherTouch({"presets-together", kEverySchemes, true,
                                         [] {
                                           // The window restores its own touch mode; the scene's wins.
                                           auto w = Window("Scene Presets Touch");
                                           // Touch mode is set after construction, once the window
                                           // has restored its own.
                                           static_cast<TFormMain&>(*w).SetTouchMode(true);
                                           return w;
                                         },
                                         PresetsTogether});
