// TFormMain: the main window. The file list with its commands, the preview and details of the selected
// file, the output controls, the ribbon with its chrome, and the Convert command, which runs the
// conversion on worker threads while the window stays responsive.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "engine/conversion.h"
#include "engine/effects.h"
#include "engine/settings.h"

class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class TApplicationMenu;
class TFileGrid;
class TFileListModel;
class TFolderSearch;
class TfrmStatus;
class TPreviewLoader;
class TPreviewPane;
class TQueuedStatusSink;
class TRadialMenu;
class TRibbon;
class TThumbnailer;
struct TListedFile;
struct TPreviewResult;
struct TRunSummary;

// What start-up hands the window.
struct TStartup {
  TProductInfo Product;
  std::string ProgramFolder;  // with its trailing separator
  // Windows the window opens; empty hooks fall back to simple stand-ins.
  std::function<void(QWidget* owner, const QString& file)> ShowView;
  std::function<void(QWidget* owner)> ShowAbout;
  std::function<void(QWidget* owner)> ShowEffects;
  std::function<void(QWidget* owner)> ShowEncoderSettings;
  std::function<void(QWidget* owner)> ShowOptions;
  std::function<void(QWidget* owner)> ShowOutputNames;
  std::function<bool(QWidget* owner, bool& dontAskAgain)> ConfirmOpenOutput;
};

class TFormMain : public QMainWindow {
  Q_OBJECT
 public:
  explicit TFormMain(TStartup startup, QWidget* parent = nullptr);
  ~TFormMain() override;

  // ---- what the dialogs edit (single records for the program's whole run)
  TAppSettings& Settings() { return settings_; }
  TEffectSettings& Effects() { return effects_; }
  const TProductInfo& Product() const { return startup_.Product; }
  const std::string& ProgramFolder() const { return startup_.ProgramFolder; }
  std::string SettingsPath() const { return settingsPath_; }
  bool SettingsFileExisted() const { return settingsExisted_; }

  // ---- the list
  void AddFileToList(const QString& path);
  void AddFolderToList(const QString& folder);
  // Files and folders in the given order: folders are searched, files added (start-up arguments).
  void AddPaths(const QStringList& paths);
  // Dropped items: folders searched at once, readable files added after all items were seen.
  void DropItems(const QStringList& paths);
  void ShowSelectedFile();
  TFileListModel& Files() { return *files_; }
  TFileGrid& Grid() { return *grid_; }
  int SelectedRow() const;
  void SelectRow(int row);
  // The file the preview of the Effects dialog uses: the selected row, else the first, else "".
  QString PreviewSourceFile() const;

  // ---- state
  bool Busy() const;  // a folder search runs
  bool Converting() const { return converting_; }
  bool NothingToPaste() const { return nothingToPaste_; }
  void RecomputePasteFlag();
  // Evaluates the enabling rules and the status bar count (runs whenever the application is idle).
  void UpdateCommands();
  QString SearchStatusText() const;
  QString CountStatusText() const;

  // ---- commands (actions of alActions, by their names: "acAddFiles", "actConvert", ...)
  QAction* Action(const QString& name) const;
  TRibbon& Ribbon() { return *ribbon_; }
  QComboBox& OutputFolderBox() { return *outputFolder_; }
  QComboBox& OutputTypeBox() { return *outputType_; }
  TfrmStatus& Status() { return *status_; }
  TPreviewPane& Preview() { return *preview_; }
  QLabel* DetailLabel(int index) const { return details_[index]; }

  // Runs a conversion of the whole list; returns at once. Finished follows on the GUI thread.
  void Convert();
  // The same for the rows the last run marked failed.
  void RetryFailed();
  // Selects the next row the last run marked failed (after the selected one, wrapping round).
  void SelectNextFailed();
  // Takes the rows the last run converted off the list.
  void RemoveConverted();
  // Watch Folder: the images in folder and its subfolders, then each one that arrives there once
  // it is completely written, are listed and converted with the settings in force; outputs already
  // there are left alone. False (after a message) when the folder cannot be watched or the output
  // would land inside it.
  bool StartWatching(const QString& folder);
  void StopWatching();
  bool Watching() const { return watcher_.joinable(); }
  void CancelConversion();
  // Waits (letting events run) until a running conversion has ended.
  void WaitForConversion();

  // Loads a preset's output type, encoder settings and effects; false when there is none of that name.
  bool ApplyPreset(const std::string& name);
  // The presets converted together (each one output of every file), in menu order; empty: the
  // settings in force make the one output.
  std::vector<std::string> PresetsRunTogether() const;
  void SetPresetRunsTogether(const std::string& name, bool on);
  // The rows whose output names the Output Names dialog shows: the selected one and those after
  // it (else the first ones), with their places in the list.
  std::vector<TFileRow> NamePreviewRows() const;

  // ---- chrome
  void ApplyScheme(const QString& name);
  void SetTouchMode(bool on);
  void SetRibbonForm(bool on);
  // The right-click menu of the list: radial or mini toolbar, by the Radial Menu button.
  QWidget* ShowContextMenu(const QPoint& globalPos);
  // Ribbon state into the settings, then the settings file and the placement. Errors are shown and
  // the window closes all the same (returns the error text, empty when none).
  QString SaveOnClose();

 signals:
  void ConversionFinished(bool cancelled);
  void SearchComplete();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* e) override;

 private:
  void CreateActions();
  void CreateRibbon();
  void CreateCentral();
  void FitRibbonWidth();
  void LoadStartupState();
  void ApplyRibbonState();
  void OnOutputFolderText(const QString& text);
  void OnOutputType(int index);
  void BrowseOutputFolder();
  void AddFilesDialog();
  void AddFolderDialog();
  void Paste();
  void Remove();
  void RemoveAll();
  void MoveSelected(int delta);
  void OpenSourceFolder();
  void OpenOutputFolder();
  void ViewSelected();
  void FilesFound(const QVector<TListedFile>& files);
  void PreviewLoaded(const TPreviewResult& r);
  void ConversionDone(const TRunSummary& summary, const QString& error);
  void ConvertRows(const QVector<int>& rows, bool fromWatch = false);
  void WatchedFilesArrived(const QStringList& files);
  void ConvertWatchQueue();
  void ClearDetails();
  void RestyleAll();
  void SaveBarLayout();
  void LoadBarLayout();
  bool HandleFramelessResize(QEvent* event);
  void FillPresetMenu(class QMenu& menu);
  // The outputs of a run: the settings in force, or one per preset run together.
  std::vector<TOutputVariant> RunVariants(const TAppSettings& settings, const TEffectSettings& effects,
                                          std::vector<TEffectSettings>& keep) const;

  TStartup startup_;
  TAppSettings settings_;
  TEffectSettings effects_;
  std::string settingsPath_;
  bool settingsExisted_ = false;
  bool nothingToPaste_ = true;
  bool converting_ = false;
  bool altAlone_ = false;

  QHash<QString, QAction*> actions_;
  QActionGroup* qatPosition_ = nullptr;
  QActionGroup* menuStyle_ = nullptr;
  QVector<QAction*> schemeActions_;
  TRibbon* ribbon_ = nullptr;
  TApplicationMenu* appMenu_ = nullptr;
  TFileListModel* files_ = nullptr;
  TFileGrid* grid_ = nullptr;
  TPreviewPane* preview_ = nullptr;
  QLabel* previewHint_ = nullptr;
  QLabel* details_[5] = {};
  QComboBox* outputFolder_ = nullptr;
  QComboBox* outputType_ = nullptr;
  QPushButton* convertButton_ = nullptr;
  QLabel* statusSearch_ = nullptr;
  QLabel* statusCount_ = nullptr;
  TFolderSearch* search_ = nullptr;
  TThumbnailer* thumbnailer_ = nullptr;
  TPreviewLoader* previewLoader_ = nullptr;
  TfrmStatus* status_ = nullptr;
  TQueuedStatusSink* sink_ = nullptr;
  QPointer<QWidget> contextMenu_;
  int previewRow_ = -1;

  std::vector<TFileRow> runRows_;  // the list and the settings as the last run took them
  TAppSettings runSettings_;
  std::atomic<bool> stop_{false};
  std::thread runner_;
  bool runFromWatch_ = false;  // the run converts arrivals of the watched folder: no completion prompt
  std::thread watcher_;
  std::atomic<bool> watchStop_{false};
  QString watchFolder_;
  QStringList watchQueue_;  // arrived while a run was on
};
