/*
 * Gives every message box in this program one caption and builds two pieces of dialog furniture: a
 * centring move and an OK/Cancel button box. The title lives in a function-local static that
 * SetAppTitle writes and AppTitle reads; the three message helpers read it on each call, so a
 * title set later shows from then on.
 */
#include "ui/common/dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace {
QString& Title() {
  // A function-local static is created on first use, whichever file calls first.
  static QString t;
  return t;
}
}  // namespace

QString AppTitle() { return Title(); }
void SetAppTitle(const QString& title) { Title() = title; }

void ShowInformation(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, AppTitle(), text);
}

bool AskYesNo(QWidget* parent, const QString& text) {
  // No is the default button; any answer but Yes, including closing the box, gives false.
  return QMessageBox::question(parent, AppTitle(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

void ShowError(QWidget* parent, const QString& text) { QMessageBox::critical(parent, AppTitle(), text); }

void CenterOver(QWidget* dialog, const QWidget* owner) {
  if (!dialog || !owner) return;
  const QRect o = owner->frameGeometry();
  const QRect d = dialog->frameGeometry();
  // Owner top 100 and height 600 with a dialog height of 201: 100 + 399 / 2 = 299, the odd pixel
  // dropped by integer division.
  const int top = o.top() + (o.height() - d.height()) / 2;
  const int left = o.left() + (o.width() - d.width()) / 2;
  dialog->move(left, top);
}

QDialogButtonBox* OkCancelButtons(QDialog* dialog) {
  // The button box is a child of the dialog, so the dialog owns and deletes it.
  auto* buttons = new QDialogButtonBox(dialog);
  buttons->addButton(QObject::tr("&OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
  buttons->addButton(QObject::tr("&Cancel"), QDialogButtonBox::RejectRole);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}
