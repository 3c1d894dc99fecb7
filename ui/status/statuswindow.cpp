#include "ui/status/statuswindow.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/common/dialogs.h"
#include "ui/status/queuedsink.h"
#include "ui/theme/colorscheme.h"

TfrmStatus::TfrmStatus(QWidget* mainWindow) : QDialog(mainWindow) {
  setObjectName("frmStatus");
  setWindowTitle("Status");
  setModal(false);
  UseHintFontFace(this);
  auto* v = new QVBoxLayout(this);
  group_ = new QGroupBox("Progress", this);
  auto* g = new QVBoxLayout(group_);
  memo_ = new QPlainTextEdit(group_);
  memo_->setObjectName("Memo");
  memo_->setReadOnly(true);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setMaximumBlockCount(0);
  g->addWidget(memo_);
  bar_ = new QProgressBar(group_);
  bar_->setObjectName("ProgressBar");
  bar_->setRange(0, 1);
  bar_->setValue(0);
  bar_->setTextVisible(true);
  g->addWidget(bar_);
  v->addWidget(group_);
  auto* h = new QHBoxLayout;
  h->addStretch();
  button_ = new QPushButton("&OK", this);
  button_->setObjectName("OKBtn");
  button_->setDefault(true);
  button_->setMinimumWidth(90);
  connect(button_, &QPushButton::clicked, this, [this] {
    if (running_) {
      button_->setEnabled(false);
      button_->setText("Stopping...");
      emit CancelRequested();
    } else {
      hide();
    }
  });
  h->addWidget(button_);
  v->addLayout(h);
  resize(640, 460);
}

void TfrmStatus::Attach(TQueuedStatusSink& sink) {
  connect(&sink, &TQueuedStatusSink::Cleared, memo_, &QPlainTextEdit::clear);
  connect(&sink, &TQueuedStatusSink::LinesAdded, this, [this](const QStringList& lines) {
    // Follow the end only while the user has not scrolled up to read.
    QScrollBar* sb = memo_->verticalScrollBar();
    const bool atEnd = sb->value() >= sb->maximum() - 2;
    memo_->appendPlainText(lines.join('\n'));
    if (atEnd) sb->setValue(sb->maximum());
  });
  connect(&sink, &TQueuedStatusSink::ProgressMaxChanged, this, &TfrmStatus::SetProgressMax);
  connect(&sink, &TQueuedStatusSink::ProgressPositionChanged, this, [this](int position) {
    // The run resets the bar when it ends; the window keeps showing how far it got.
    if (position == 0 && lastPosition_ > 0) return;
    lastPosition_ = position;
    bar_->setValue(position);
  });
  connect(&sink, &TQueuedStatusSink::Shown, this, [this] {
    if (!isVisible()) {
      CenterOver(this, parentWidget());
      show();
    }
    raise();
  });
  // The run ends with a hide; the window stays with its log and its button turns to OK.
}

void TfrmStatus::SetProgressMax(int max) {
  // An empty list still shows a bar, not a busy indicator.
  bar_->setRange(0, std::max(1, max));
}

void TfrmStatus::BeginRun() {
  running_ = true;
  lastPosition_ = 0;
  bar_->setValue(0);
  button_->setEnabled(true);
  button_->setText("Cancel");
  button_->setObjectName("OKBtn");
}

void TfrmStatus::EndRun() {
  running_ = false;
  button_->setEnabled(true);
  button_->setText("&OK");
}

QStringList TfrmStatus::Lines() const { return memo_->toPlainText().split('\n'); }

void TfrmStatus::closeEvent(QCloseEvent* e) {
  // Closing the window never stops a run; it only hides the log.
  e->accept();
}

void TfrmStatus::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && running_) {
    button_->click();
    return;
  }
  QDialog::keyPressEvent(e);
}
