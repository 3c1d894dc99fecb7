// The Convert command of the window: the folder check and the completion on the GUI thread, the run
// itself on workers (as many as the command-line converter uses), reporting through a queue.
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QCheckBox>
#include <QPushButton>
#include <QThread>
#include <algorithm>
#include <memory>
#include <numeric>
#include <stdexcept>

#include "engine/conversion.h"
#include "engine/formatstage.h"
#include "engine/outputnamer.h"
#include "engine/paths.h"
#include "engine/presets.h"
#include "imaging/core/globals.h"
#include "imaging/proc/imagevect.h"
#include "ui/common/dialogs.h"
#include "ui/mainwindow/filegrid.h"
#include "ui/mainwindow/filelistmodel.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/mainwindow/previewpane.h"
#include "ui/platform/desktopservices.h"
#include "ui/status/queuedsink.h"
#include "ui/status/statuswindow.h"

Q_DECLARE_METATYPE(TRunSummary)

namespace {

TConvertCallbacks Callbacks(QWidget* owner, const std::function<bool(QWidget*, bool&)>& confirm) {
  TConvertCallbacks cb;
  cb.ShowMessage = [owner](const std::string& text) { ShowInformation(owner, QString::fromStdString(text)); };
  cb.PlaySound = [](const std::string& file) { PlaySoundAsync(QString::fromStdString(file)); };
  cb.ConfirmOpenOutput = [owner, confirm](bool& dontAskAgain) {
    if (confirm) return confirm(owner, dontAskAgain);
    // Stand-in until the confirmation window is given: the same question, the same box.
    QMessageBox box(QMessageBox::Question, "Conversion is complete",
                    "Conversion is complete. Do you want to open output folder?", QMessageBox::NoButton, owner);
    QPushButton* open = box.addButton("&Open output folder", QMessageBox::AcceptRole);
    box.addButton("&Cancel", QMessageBox::RejectRole);
    auto* check = new QCheckBox("Don't ask me again", &box);
    check->setChecked(dontAskAgain);
    box.setCheckBox(check);
    box.setDefaultButton(open);
    box.exec();
    dontAskAgain = check->isChecked();
    return box.clickedButton() == static_cast<QAbstractButton*>(open);
  };
  return cb;
}

}  // namespace

void TFormMain::Convert() {
  QVector<int> all(files_->Count());
  std::iota(all.begin(), all.end(), 0);
  ConvertRows(all);
}

void TFormMain::RetryFailed() { ConvertRows(files_->RowsMarked(TRunMark::Failed)); }

void TFormMain::SelectNextFailed() {
  const QVector<int> failed = files_->RowsMarked(TRunMark::Failed);
  if (failed.isEmpty()) return;
  const int current = grid_->SelectedRow();
  const auto next = std::upper_bound(failed.begin(), failed.end(), current);
  grid_->SelectRow(next == failed.end() ? failed.first() : *next);
  ShowSelectedFile();
  UpdateCommands();
}

void TFormMain::RemoveConverted() {
  if (converting_ || Busy()) return;
  const QVector<int> done = files_->RowsMarked(TRunMark::Converted);
  for (auto it = done.rbegin(); it != done.rend(); ++it) files_->RemoveAt(*it);
  if (files_->Count() == 0) ClearDetails();
  else if (grid_->SelectedRow() < 0) ClearDetails();
  UpdateCommands();
}

void TFormMain::ConvertRows(const QVector<int>& which, bool fromWatch) {
  if (converting_ || which.isEmpty() || files_->Count() == 0 || Busy()) return;
  const TConvertCallbacks cb = Callbacks(this, startup_.ConfirmOpenOutput);
  if (!PrepareOutputFolder(settings_, cb)) return;

  // The run works on copies: the window may go on editing its settings and its list.
  const std::vector<TFileRow> listed = files_->Rows();
  std::vector<TFileRow> rows;
  rows.reserve(size_t(which.size()));
  for (int i : which) {
    rows.push_back(listed[size_t(i)]);
    rows.back().ListIndex = i;  // a name pattern's counter counts the whole list
  }
  TAppSettings settings = settings_;
  TEffectSettings effects = effects_;
  // The effect settings of every output, kept alive for the run's stages.
  auto keep = std::make_shared<std::vector<TEffectSettings>>();
  std::vector<TOutputVariant> variants;
  try {
    variants = RunVariants(settings, effects, *keep);
  } catch (const std::exception& e) {
    ShowError(this, QString::fromStdString(e.what()));
    return;
  }
  // Arrivals of a watched folder are named from the list alone, as imgconv --watch names them, and
  // an output that is there already is done.
  std::vector<TPlannedOutput> plan;
  if (fromWatch) {
    const size_t count = variants.size();
    const std::vector<TPlannedOutput> all = PlanOutputNames(rows, variants, TExistingOutputs::Ignored);
    std::vector<TFileRow> todo;
    for (size_t i = 0; i < rows.size(); ++i) {
      bool anyLeft = false;
      std::vector<TPlannedOutput> outputs;
      for (size_t v = 0; v < count; ++v) {
        TPlannedOutput out = all[i * count + v];
        if (!out.Path.empty() && !variants[v].Settings.OverwriteFile && FileExists(out.Path)) out.Skip = true;
        else anyLeft = true;
        outputs.push_back(std::move(out));
      }
      if (!anyLeft) {
        files_->SetMark(QString::fromStdString(AddTrailingBackslash(rows[i].Path) + rows[i].FileName),
                        TRunMark::Converted, QString::fromStdString(outputs.front().Path));
        continue;
      }
      todo.push_back(rows[i]);
      plan.insert(plan.end(), outputs.begin(), outputs.end());
    }
    rows = std::move(todo);
    if (rows.empty()) return;
  }
  for (const TFileRow& r : rows)
    files_->SetMark(QString::fromStdString(AddTrailingBackslash(r.Path) + r.FileName), TRunMark::None, {});
  runRows_ = rows;
  runFromWatch_ = fromWatch;
  runSettings_ = settings_;
  converting_ = true;
  stop_ = false;
  status_->BeginRun();
  UpdateCommands();
  if (runner_.joinable()) runner_.join();
  runner_ = std::thread([this, rows = std::move(rows), keep, variants = std::move(variants), plan = std::move(plan)] {
    TRunSummary summary;
    QString error;
    try {
      TRunOptions options;
      // As imgconv runs: the same workers, each file from its own parameters, and a file that raises
      // an error is logged while the others go on, whatever the number of cores.
      options.Jobs = IEGlobalSettings().ProcessorCount();
      options.ContinueAfterErrors = true;
      options.FreshParamsPerRow = true;
      options.Cancel = &stop_;
      options.HandOverImage = true;  // the run's own holders, which nothing shows
      if (!plan.empty()) options.Outputs = &plan;
      TImageView source;
      TImageVect dest;
      summary = RunConversion(rows, variants, source, dest, *sink_, options);
    } catch (const std::exception& e) {
      error = QString::fromStdString(e.what());
    } catch (...) {
      error = "Unknown error";
    }
    QMetaObject::invokeMethod(this, [this, summary, error] { ConversionDone(summary, error); }, Qt::QueuedConnection);
  });
}

std::vector<TOutputVariant> TFormMain::RunVariants(const TAppSettings& settings, const TEffectSettings& effects,
                                                   std::vector<TEffectSettings>& keep) const {
  const std::vector<std::string> presets = PresetsRunTogether();
  std::vector<std::pair<std::string, TAppSettings>> outputs;
  keep.clear();
  keep.reserve(std::max<size_t>(presets.size(), 1));  // the stages point into it
  if (presets.empty()) {
    outputs.emplace_back("", settings);
    keep.push_back(effects);
  }
  for (const std::string& name : presets) {
    TAppSettings s = settings;
    TEffectSettings fx = effects;
    if (!LoadPreset(PresetFolder(startup_.Product.Name), name, s, fx))
      throw std::runtime_error("The preset \"" + name + "\" is no longer there.");
    outputs.emplace_back(presets.size() > 1 ? name : "", s);
    keep.push_back(fx);
  }
  std::vector<TOutputVariant> variants;
  for (size_t k = 0; k < outputs.size(); ++k) {
    const TEffectSettings* fx = &keep[k];
    TConversionStages stages;
    stages.Effects = [fx](TImageView& source, TImageVect& dest) { ApplyEffects(*fx, source, dest); };
    stages.Format = PrepareForOutputFormat;
    if (outputs[k].second.ShrinkOnLoad)
      stages.ReadTarget = [fx](int32_t w, int32_t h) { return ShrinkOnLoadTarget(*fx, w, h); };
    stages.OutputSize = [fx](int32_t w, int32_t h) { return EffectOutputSize(*fx, w, h); };
    variants.push_back({outputs[k].first, outputs[k].second, std::move(stages)});
  }
  return variants;
}

void TFormMain::ConversionDone(const TRunSummary& summary, const QString& error) {
  if (runner_.joinable()) runner_.join();
  sink_->Flush();
  converting_ = false;
  status_->EndRun();
  UpdateCommands();
  // The preview followed the run; it shows the selected row again, as the details below it do.
  if (grid_->SelectedRow() >= 0) ShowSelectedFile();
  else preview_->ClearImage();
  emit ConversionFinished(summary.Cancelled);
  if (!error.isEmpty()) {
    ShowError(this, error);
    return;
  }
  if (summary.Cancelled) return;
  if (runFromWatch_ || Watching()) {
    // A watched folder converts as files come: no prompt after each arrival.
    ConvertWatchQueue();
    return;
  }
  // The folder the run wrote to, whatever was edited since; the prompt's answer goes to the settings.
  CompleteConversion(runRows_, runSettings_, Callbacks(this, startup_.ConfirmOpenOutput), startup_.ProgramFolder);
  settings_.PromptOpenOuput = runSettings_.PromptOpenOuput;
}

void TFormMain::CancelConversion() { stop_ = true; }

void TFormMain::WaitForConversion() {
  while (converting_) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(5);
  }
}
