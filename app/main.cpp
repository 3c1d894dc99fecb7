// imgconv-gui: the desktop program. Start-up: the product file gives the title; the main window loads
// the settings and builds itself; files and folders named on the command line start in the list.
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QScreen>
#include <memory>

#include "engine/inifile.h"
#include "engine/paths.h"
#include "imaging/codecs/builtin.h"
#include "imaging/proc/text.h"
#include "ui/common/dialogs.h"
#include "ui/dialogs/aboutdialog.h"
#include "ui/dialogs/confirmationdialog.h"
#include "ui/dialogs/conversionpreview.h"
#include "ui/dialogs/effectsdialog.h"
#include "ui/dialogs/formatsettingsdialog.h"
#include "ui/dialogs/optionsdialog.h"
#include "ui/dialogs/outputnamesdialog.h"
#include "ui/dialogs/presetrun.h"
#include "ui/dialogs/viewwindow.h"
#include "ui/mainwindow/mainwindow.h"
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
  // Text watermarks take their font sizes in points at the screen's resolution, as the preview shows them.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) IESetScreenPixelsPerInch(int(screen->logicalDotsPerInch() + 0.5));

  QCommandLineParser args;
  args.setApplicationDescription("Converts lists of images: FILES and FOLDERS start in the list.");
  args.addHelpOption();
  args.addVersionOption();
  args.addPositionalArgument("paths", "Image files and folders to list.", "[FILE|FOLDER...]");
  const QCommandLineOption withPreset(
      "convert-with-preset",
      "Convert FILES and FOLDERS with a stored preset, without the main window (the file manager's action); "
      "NAME picks the preset, empty asks.",
      "NAME");
  args.addOption(withPreset);
  args.process(app);
  if (args.isSet(withPreset))
    return RunConvertWithPreset(args.positionalArguments(), startup.Product.Name, startup.ProgramFolder,
                                args.value(withPreset));

  // The windows the main window opens. The view and the conversion preview live for the whole run.
  // The view is the main window's child and goes with it; the preview has no parent, so it stays
  // usable beside the modal Effects dialog, and is ours to delete after the main window.
  TFormMain* main = nullptr;
  TfrmView* view = nullptr;
  std::unique_ptr<TFormConversionPreview> preview;
  startup.ShowAbout = [&main](QWidget* owner) { TFormAbout(main->Product(), owner).exec(); };
  startup.ShowOptions = [&main](QWidget* owner) { TFormOptions(main->Settings(), owner).exec(); };
  startup.ShowOutputNames = [&main](QWidget* owner) {
    TFormOutputNames(main->Settings(), main->Effects(), main->NamePreviewRows(), owner).exec();
  };
  startup.ShowEncoderSettings = [&main](QWidget* owner) { TFormFormatsettings(main->Settings(), owner).exec(); };
  startup.ShowEffects = [&main, &preview](QWidget* owner) {
    TFormEffects dialog(main->Effects(), [&main] { return main->PreviewSourceFile().toStdString(); }, *preview, owner);
    dialog.exec();
  };
  startup.ShowView = [&view](QWidget*, const QString& file) {
    if (!view->LoadFile(file)) {
      ShowError(view->parentWidget(), view->ErrorText());
      return;
    }
    view->exec();
  };
  startup.ConfirmOpenOutput = [&main](QWidget* owner, bool& dontAskAgain) {
    TFormOpenOutputConfirmation dialog(main->Settings(), owner);
    const bool open = dialog.exec() == QDialog::Accepted;
    dontAskAgain = !main->Settings().PromptOpenOuput;
    return open;
  };
  TFormMain window(startup);
  main = &window;
  view = new TfrmView(&window);
  preview = std::make_unique<TFormConversionPreview>();
  window.show();
  window.AddPaths(args.positionalArguments());
  return app.exec();
}
