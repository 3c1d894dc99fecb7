/*
 * Runs a stored preset over files outside the main window. The constructor turns the given paths
 * into file rows, lists the presets, and builds the choice of preset and output folder, with the
 * status window and a queued sink made up front. Run loads the preset into copies of the settings,
 * starts a worker thread for the conversion, and pumps the GUI event loop until the worker posts
 * that it is done; it then joins the thread and flushes the log. RunConvertWithPreset joins the
 * dialog, the run and the closing message box, and turns the summary into the exit status.
 */
#include "ui/dialogs/presetrun.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "engine/filelist.h"
#include "engine/formatstage.h"
#include "engine/paths.h"
#include "engine/presets.h"
#include "engine/shell.h"
#include "imaging/core/globals.h"
#include "imaging/proc/imagevect.h"
#include "ui/common/dialogs.h"
#include "ui/platform/desktopservices.h"
#include "ui/status/queuedsink.h"
#include "ui/status/statuswindow.h"
#include "ui/theme/colorscheme.h"

TFormPresetRun::TFormPresetRun(QStringList files, TAppSettings settings, TEffectSettings effects,
                               std::string presetFolder, const QString& preset, QWidget* parent)
    : QDialog(parent), files_(std::move(files)), settings_(std::move(settings)), effects_(std::move(effects)),
      presetFolder_(std::move(presetFolder)) {
  setObjectName("FormPresetRun");
  setWindowTitle("Convert with Preset");
  // The files as imgconv lists them: folders searched, each file once.
  TFileListBuilder list;
  for (const QString& f : files_) {
    const QFileInfo info(f);
    const std::string path = info.absoluteFilePath().toStdString();
    // A folder adds every listable file found in it, each with the folder as the second argument;
    // a plain file is added only when it is listable, and anything else is dropped.
    if (info.isDir()) {
      for (const std::string& found : FindFiles(path, IsListableExt)) list.Add(found, path);
    } else if (info.isFile() && IsListableFile(path)) {
      list.Add(path);
    }
  }
  rows_ = list.Rows();

  auto* form = new QFormLayout;
  preset_ = new QComboBox(this);
  preset_->setObjectName("ComboBoxPreset");
  for (const std::string& name : ListPresets(presetFolder_)) preset_->addItem(QString::fromStdString(name));
  // findText gives -1 for a name that is not in the list, and max turns that into the first
  // preset; an empty name keeps the combo's default.
  if (!preset.isEmpty()) preset_->setCurrentIndex(std::max(0, preset_->findText(preset)));
  form->addRow("&Preset:", preset_);
  auto* outRow = new QHBoxLayout;
  output_ = new QLineEdit(this);
  output_->setObjectName("EditOutputFolder");
  // An empty field means output beside each image, so settings that use the source folder start
  // with the field blank.
  output_->setText(settings_.OutputSameAsInput ? QString() : QString::fromStdString(settings_.OutputFolder));
  output_->setPlaceholderText("beside each image");
  auto* browse = new QPushButton("&Browse...", this);
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString dir = QFileDialog::getExistingDirectory(this, "Output folder", output_->text());
    if (!dir.isEmpty()) output_->setText(dir);
  });
  outRow->addWidget(output_, 1);
  outRow->addWidget(browse);
  auto* outLabel = new QLabel("&Output folder:", this);
  outLabel->setBuddy(output_);
  form->addRow(outLabel, outRow);
  // The text reads, for example, "1 image to convert" or "3 images to convert".
  count_ = new QLabel(QString("%1 image%2 to convert").arg(rows_.size()).arg(rows_.size() == 1 ? "" : "s"), this);
  count_->setObjectName("LabelFileCount");
  form->addRow(QString(), count_);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* convert = buttons->addButton("&Convert", QDialogButtonBox::AcceptRole);
  convert->setObjectName("ButtonConvert");
  // Convert stays disabled without a preset or without a file, so accept is only reached with
  // both.
  convert->setEnabled(preset_->count() > 0 && !rows_.empty());
  buttons->addButton(QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* v = new QVBoxLayout(this);
  if (preset_->count() == 0) {
    auto* none = new QLabel("There are no presets yet. Save one in the desktop program (Presets) or with imgconv "
                            "--save-preset NAME.",
                            this);
    none->setWordWrap(true);
    v->addWidget(none);
  }
  v->addLayout(form);
  v->addWidget(buttons);
  setMinimumWidth(520);

  status_ = new TfrmStatus(this);
  sink_ = new TQueuedStatusSink(this);
  status_->Attach(*sink_);
  // Cancel in the status window only raises stop_, which Run passes to the conversion as its
  // cancel flag.
  connect(status_, &TfrmStatus::CancelRequested, this, [this] { stop_ = true; });
}

TFormPresetRun::~TFormPresetRun() {
  // Stops any run still going and waits for its thread, so the worker never outlives the members
  // it uses.
  stop_ = true;
  if (runner_.joinable()) runner_.join();
}

bool TFormPresetRun::Run() {
  // Copies, so a preset that fails to load leaves settings_ untouched.
  TAppSettings settings = settings_;
  TEffectSettings effects = effects_;
  try {
    if (preset_->currentText().isEmpty() ||
        !LoadPreset(presetFolder_, preset_->currentText().toStdString(), settings, effects))
      return false;
  } catch (const std::exception& e) {
    ShowError(this, QString::fromStdString(e.what()));
    return false;
  }
  // The output field is read after the preset and overrides it: blank means beside each image, and
  // anything else is the folder.
  settings.OutputSameAsInput = output_->text().trimmed().isEmpty();
  if (!settings.OutputSameAsInput) settings.OutputFolder = output_->text().trimmed().toStdString();
  settings_ = settings;
  TConvertCallbacks cb;
  cb.ShowMessage = [this](const std::string& text) { ShowError(this, QString::fromStdString(text)); };
  // Messages from preparing the folder go to an error box; when preparing fails, no thread is
  // started.
  if (!PrepareOutputFolder(settings, cb)) return false;

  status_->BeginRun();
  status_->show();
  bool done = false;
  // settings and effects are copied into the lambda, and the stages capture that copy of effects
  // by reference, which lives until the thread ends; done lives on this stack frame, which waits
  // below until it is set.
  runner_ = std::thread([this, settings, effects, &done] {
    try {
      TConversionStages stages;
      stages.Effects = [&effects](TImageView& source, TImageVect& dest) { ApplyEffects(effects, source, dest); };
      stages.Format = PrepareForOutputFormat;
      if (settings.ShrinkOnLoad)
        stages.ReadTarget = [&effects](int32_t w, int32_t h) { return ShrinkOnLoadTarget(effects, w, h); };
      TRunOptions options;
      // One job per processor; after an error the run goes on to the next row, and stop_ serves as
      // the cancel flag.
      options.Jobs = IEGlobalSettings().ProcessorCount();
      options.ContinueAfterErrors = true;
      options.FreshParamsPerRow = true;
      options.ReportMissingFiles = true;
      options.Cancel = &stop_;
      options.HandOverImage = true;
      TImageView source;
      TImageVect dest;
      summary_ = RunConversion(rows_, settings, source, dest, stages, *sink_, options);
    } catch (const std::exception& e) {
      sink_->AddLine(std::string(e.what()) + " ...");
    }
    // done is set through a queued call, so it only changes on the GUI thread, inside the
    // processEvents loop below.
    QMetaObject::invokeMethod(this, [&done] { done = true; }, Qt::QueuedConnection);
  });
  while (!done) {
    // Keeps the status window and its Cancel button working while waiting, waking at least every
    // 50 ms.
    QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  }
  runner_.join();
  // After the join no more lines can arrive, so the flush hands the last ones to the status
  // window.
  sink_->Flush();
  status_->EndRun();
  return true;
}

int RunConvertWithPreset(const QStringList& files, const std::string& productName, const std::string& programFolder,
                         const QString& preset) {
  TAppSettings settings;
  SetAppDefaults(settings);
  LoadSettings(settings, SettingsFolderFor(productName, false) + SettingsFileName(productName));
  TEffectSettings effects;
  SetEffectDefaults(effects, programFolder);
  ApplyColorScheme(QString::fromStdString(settings.ASkinName), settings.TouchMode);
  TFormPresetRun dialog(files, settings, effects, PresetFolder(productName), preset);
  // Exit status 2 when the dialog is cancelled or the run cannot start.
  if (dialog.exec() != QDialog::Accepted) return 2;
  if (!dialog.Run()) return 2;
  const TRunSummary& s = dialog.Summary();
  // Failed counts every row that was not written: 10 rows with 8 written give "8 of 10 images
  // converted, 2 failed: ...".
  const int written = s.Count(TRowOutcome::Written), failed = int(s.Rows.size()) - written;
  QString text = QString("%1 of %2 images converted").arg(written).arg(s.Rows.size());
  if (failed) text += QString(", %1 failed: the status window says why").arg(failed);
  QMessageBox box(failed ? QMessageBox::Warning : QMessageBox::Information, dialog.windowTitle(), text + ".");
  QPushButton* open = nullptr;
  // The open button is offered only when something was written.
  if (written) open = box.addButton("&Open output folder", QMessageBox::AcceptRole);
  box.addButton(QMessageBox::Close);
  box.exec();
  if (open && box.clickedButton() == static_cast<QAbstractButton*>(open)) {
    // A blank output field opens the last row's Path with a trailing backslash; this branch is
    // only reached when something was written, so the rows are not empty.
    const std::string folder = dialog.OutputBox().text().trimmed().isEmpty()
                                   ? AddTrailingBackslash(dialog.Rows().back().Path)  // beside the images
                                   : dialog.OutputBox().text().trimmed().toStdString();
    if (!folder.empty()) OpenDocument(folder);
  }
  // The log stays readable until its window is closed.
  if (dialog.Status().isVisible()) dialog.Status().exec();
  // 1 when any row was not written or the run was cancelled.
  return failed || s.Cancelled ? 1 : 0;
}
