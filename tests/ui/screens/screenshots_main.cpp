// ui_screenshots OUTDIR [FILTER]: shows every scene on the current X display in its colour schemes and
// saves a screenshot of each into OUTDIR. Run under xvfb-run; the window logic itself is tested elsewhere.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "imaging/codecs/builtin.h"
#include "tests/ui/screens/scene.h"
#include "ui/theme/colorscheme.h"

std::vector<TScene>& Scenes() {
  static std::vector<TScene> s;
  return s;
}

namespace {

void Settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  IEInitialize();
  if (argc < 2) {
    std::fprintf(stderr, "usage: ui_screenshots OUTDIR [FILTER]\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QString filter = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
  QDir().mkpath(out);
  int saved = 0, failed = 0;
  for (const TScene& scene : Scenes()) {
    if (!filter.isEmpty() && !QString::fromStdString(scene.Name).contains(filter)) continue;
    std::vector<std::string> schemes = scene.Schemes;
    if (schemes.empty()) schemes = {"White", "Black"};
    for (const std::string& scheme : schemes) {
      ApplyColorScheme(QString::fromStdString(scheme), scene.Touch);
      std::unique_ptr<QWidget> w = scene.Make();
      if (!w) {
        ++failed;
        continue;
      }
      w->show();
      w->raise();
      w->activateWindow();
      Settle(400);
      if (scene.AfterShow) {
        scene.AfterShow(*w);
        Settle(300);
      }
      // What the X server shows, not a fresh rendering: popups and child windows included.
      QWidget* top = w->window();
      const QRect r = top->frameGeometry();
      const QPixmap shot = top->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
      const QString file = QString("%1/%2-%3%4.png")
                               .arg(out, QString::fromStdString(scene.Name), QString::fromStdString(scheme),
                                    scene.Touch ? "-touch" : "");
      if (shot.save(file)) {
        ++saved;
        std::printf("saved %s\n", qPrintable(file));
      } else {
        ++failed;
        std::fprintf(stderr, "could not save %s\n", qPrintable(file));
      }
      w->close();
      w.reset();
      Settle(50);
    }
  }
  std::printf("%d screenshots saved\n", saved);
  return failed ? 1 : 0;
}
