// TfrmStatus: the log of a conversion with its progress bar. Its button cancels a running conversion
// ("Cancel") and closes the window after it ("&OK"); the log stays readable until the next run.
#pragma once

#include <QDialog>
#include <QStringList>

class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QGroupBox;
class TQueuedStatusSink;

class TfrmStatus : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmStatus(QWidget* mainWindow);

  // Takes its events from the queue a run writes into.
  void Attach(TQueuedStatusSink& sink);
  void BeginRun();
  void EndRun();
  bool Running() const { return running_; }

  QStringList Lines() const;
  QPlainTextEdit* Memo() const { return memo_; }
  QProgressBar* ProgressBar() const { return bar_; }
  QPushButton* OKBtn() const { return button_; }

 signals:
  void CancelRequested();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void SetProgressMax(int max);
  QGroupBox* group_;
  QPlainTextEdit* memo_;
  QProgressBar* bar_;
  QPushButton* button_;
  bool running_ = false;
  int lastPosition_ = 0;
};
