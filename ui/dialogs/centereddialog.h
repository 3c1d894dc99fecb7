// A modal dialog that opens over the centre of the window it belongs to (its parent's window).
#pragma once

#include <QDialog>

class TCenteredDialog : public QDialog {
  Q_OBJECT

 public:
  using QDialog::QDialog;

 protected:
  void showEvent(QShowEvent* e) override;
};
