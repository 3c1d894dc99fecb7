// The main window's popups, which only show while the mouse or the keyboard holds them open.
#include <QTimer>
#include <QToolButton>

#include "engine/paths.h"
#include "tests/ui/screens/scene.h"
#include "ui/mainwindow/filelistmodel.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/ribbon/ribbon.h"
#include "ui/theme/colorscheme.h"

namespace {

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

std::string SourceSamples() { return std::string(IE_SOURCE_DIR) + "/samples"; }

static TSceneRegistration radial({"radial-menu", {"White", "Black"}, false, [] { return Window("Scene Radial"); },
                                  [](QWidget& w) {
                                    auto& m = static_cast<TFormMain&>(w);
                                    m.Action("actRadialMenu")->setChecked(true);
                                    m.SelectRow(1);
                                    m.ShowContextMenu(m.mapToGlobal(QPoint(m.width() / 3, m.height() / 2)));
                                  }});
static TSceneRegistration mini({"mini-toolbar", {"White", "Black"}, false, [] { return Window("Scene Mini"); },
                                [](QWidget& w) {
                                  auto& m = static_cast<TFormMain&>(w);
                                  m.Action("actMiniToolbar")->setChecked(true);
                                  m.SelectRow(1);
                                  m.ShowContextMenu(m.mapToGlobal(QPoint(m.width() / 3, m.height() / 2)));
                                }});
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
                                      m.resize(1200, 760);
                                      TFileListModel& files = m.Files();
                                      for (int i = 0; i < files.Count(); ++i)
                                        files.SetMark(files.At(i).Path(), i == 2 ? TRunMark::Failed : TRunMark::Converted,
                                                      i == 2 ? "Error writing file: No space left on device" : "out.png");
                                      m.SelectRow(3);
                                      m.UpdateCommands();
                                    }});
