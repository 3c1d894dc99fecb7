// "Convert with Preset": what a file manager's action on selected images opens. A stored preset and
// the output folder are chosen, the files are converted without the main window while the status
// window shows the log, and the end offers the output folder.
#pragma once

#include <QDialog>
#include <QStringList>
#include <atomic>
#include <string>
#include <thread>

#include "engine/conversion.h"
#include "engine/effects.h"
#include "engine/settings.h"

class QComboBox;
class QLineEdit;
class QLabel;
class TfrmStatus;
class TQueuedStatusSink;

class TFormPresetRun : public QDialog {
  Q_OBJECT
 public:
  // files: images and folders (folders are searched with their subfolders). settings: the desktop
  // program's settings (the output folder and what no preset holds); presetFolder: where presets are.
  TFormPresetRun(QStringList files, TAppSettings settings, TEffectSettings effects, std::string presetFolder,
                 const QString& preset = {}, QWidget* parent = nullptr);
  ~TFormPresetRun() override;

  // Converts with the chosen preset; returns when the run has ended. False when nothing could start
  // (no such preset, no output folder). The summary is kept.
  bool Run();
  const TRunSummary& Summary() const { return summary_; }
  TfrmStatus& Status() { return *status_; }
  QComboBox& PresetBox() { return *preset_; }
  QLineEdit& OutputBox() { return *output_; }
  const std::vector<TFileRow>& Rows() const { return rows_; }

 private:
  QStringList files_;
  std::vector<TFileRow> rows_;
  TAppSettings settings_;
  TEffectSettings effects_;
  std::string presetFolder_;
  QComboBox* preset_ = nullptr;
  QLineEdit* output_ = nullptr;
  QLabel* count_ = nullptr;
  TfrmStatus* status_ = nullptr;
  TQueuedStatusSink* sink_ = nullptr;
  TRunSummary summary_;
  std::atomic<bool> stop_{false};
  std::thread runner_;
};

// The whole action: the dialog, the run, the offer to open the output folder. The exit status of
// the program: 0 when every file was converted, 1 when some failed, 2 when nothing ran.
int RunConvertWithPreset(const QStringList& files, const std::string& productName, const std::string& programFolder,
                         const QString& preset);
