/*
 * Moves the dialog over the centre of its parent's top-level window on every show.
 */
#include "ui/dialogs/centereddialog.h"

#include "ui/common/dialogs.h"

void TCenteredDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (parentWidget()) CenterOver(this, parentWidget()->window());
}
