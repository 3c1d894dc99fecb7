// imgconv-gui: the desktop program. Start-up: the product file gives the title; the main window loads
// the settings and builds itself; files and folders named on the command line start in the list.
#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QVBoxLayout>

#include "engine/inifile.h"
#include "engine/paths.h"
#include "engine/settings.h"
#include "imaging/codecs/builtin.h"
#include "ui/common/dialogs.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/mainwindow/previewpane.h"
#include "ui/platform/desktopservices.h"
#include "ui/theme/glyphs.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  IEInitialize();
  QApplication::setOrganizationName("Korvanto");

  TStartup startup;
  startup.ProgramFolder = ProgramFolder();
  try {
    startup.Product = ReadProductInfo(LoadProductInfo(startup.ProgramFolder + kProductFileName));
  } catch (const std::exception& e) {
    // Nothing can start without the product file: it names the program and its settings.
    QMessageBox::critical(nullptr, "imgconv-gui",
                          QString("Cannot start without the product file: %1").arg(QString::fromStdString(e.what())));
    return 1;
  }
  const QString title = QString::fromStdString(startup.Product.Name);
  SetAppTitle(title);
  QApplication::setApplicationName(title);
  QApplication::setApplicationVersion(QString::fromStdString(startup.Product.Version));
  QApplication::setWindowIcon(AppIcon());
  QApplication::setDesktopFileName("korvanto-imgconv");
  InstallDesktopServices();

  QCommandLineParser args;
  args.setApplicationDescription("Converts lists of images: FILES and FOLDERS start in the list.");
  args.addHelpOption();
  args.addVersionOption();
  args.addPositionalArgument("paths", "Image files and folders to list.", "[FILE|FOLDER...]");
  args.process(app);

  startup.ShowAbout = [product = startup.Product](QWidget* owner) {
    QMessageBox::about(owner, QString("About %1").arg(QString::fromStdString(product.Name)),
                       QString("<b>%1</b><br>Version %2<br>%3")
                           .arg(QString::fromStdString(product.Name), QString::fromStdString(product.Version),
                                QString::fromStdString(product.Copyright)));
  };
  TFormMain window(startup);
  window.show();
  window.AddPaths(args.positionalArguments());
  return app.exec();
}
