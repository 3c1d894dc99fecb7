/*
 * Builds the fixed-size "Conversion is complete" dialog: a question icon, the message, a "Don't
 * ask me again" box and two buttons, Open for accept and Cancel for reject. The check box writes
 * straight into the caller's settings, which are held by reference, so those settings must outlive
 * the dialog.
 */
#include "ui/dialogs/confirmationdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "engine/settings.h"
#include "ui/theme/colorscheme.h"

TFormOpenOutputConfirmation::TFormOpenOutputConfirmation(TAppSettings& settings, QWidget* parent)
    : TCenteredDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
  setWindowTitle(tr("Conversion is complete"));
  setObjectName("FormOpenOutputConfirmation");
  UseHintFontFace(this);

  auto* icon = new QLabel(this);
  const int side = int(32 * TouchScale());
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(side, side));
  icon->setAlignment(Qt::AlignTop);
  auto* text = new QLabel(tr("Conversion is complete. Do you want to open output folder?"), this);
  text->setObjectName("LabelMessage");
  text->setWordWrap(true);
  text->setMinimumWidth(int(280 * TouchScale()));
  auto* box = new QCheckBox(tr("Don't ask me again"), this);
  box->setObjectName("CheckBoxDontAsk");
  // The box shows the inverse of PromptOpenOuput: checked means no prompt.
  box->setChecked(!settings.PromptOpenOuput);
  // Each toggle writes at once, so Cancel or closing the dialog does not undo it.
  connect(box, &QCheckBox::toggled, this, [&settings](bool on) { settings.PromptOpenOuput = !on; });

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* open = buttons->addButton(tr("&Open output folder"), QDialogButtonBox::AcceptRole);
  open->setObjectName("ButtonOpen");
  // Open is the default button, so Enter opens the folder.
  open->setDefault(true);
  buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole)->setObjectName("ButtonCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* grid = new QGridLayout(this);
  grid->setHorizontalSpacing(14);
  // The icon spans the message and check-box rows.
  grid->addWidget(icon, 0, 0, 2, 1);
  grid->addWidget(text, 0, 1);
  grid->addWidget(box, 1, 1);
  grid->addWidget(buttons, 2, 0, 1, 2);
  grid->setSizeConstraint(QLayout::SetFixedSize);
}
