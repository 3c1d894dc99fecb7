/*
 * A spin box that, when digitsOnly is set, drops typed printable keys other than single digits
 * before the spin box sees them.
 */
#include "ui/widgets/numberedit.h"

#include <QKeyEvent>

TNumberEdit::TNumberEdit(int minimum, int maximum, bool digitsOnly, QWidget* parent)
    : QSpinBox(parent), digitsOnly_(digitsOnly) {
  setRange(minimum, maximum);
  setAccelerated(true);
}

void TNumberEdit::keyPressEvent(QKeyEvent* e) {
  if (digitsOnly_) {
    const QString text = e->text();
    const bool printable = !text.isEmpty() && text.at(0).isPrint();
    // Arrows, Backspace and Enter carry empty or non-printable text, so they reach the spin box.
    if (printable && !(text.size() == 1 && text.at(0).isDigit())) {
      e->accept();  // dropped
      return;
    }
  }
  QSpinBox::keyPressEvent(e);
}
