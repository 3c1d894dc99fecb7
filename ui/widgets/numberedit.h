// An integer edit with up-down arrows over a range. With digits only set, typed characters other
// than the digits are dropped (Backspace, Enter and the arrows still work, so the arrows can still
// reach negative values).
#pragma once

#include <QSpinBox>

class TNumberEdit : public QSpinBox {
  Q_OBJECT

 public:
  TNumberEdit(int minimum, int maximum, bool digitsOnly, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  bool digitsOnly_;
};
