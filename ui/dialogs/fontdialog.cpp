/*
 * Presents the text watermark's font choice as one dialog: an embedded Qt font chooser offering
 * only scalable faces, with a colour swatch below it and OK and Cancel buttons. The static Choose
 * runs it modally and writes both choices back only when the dialog is accepted.
 */
#include "ui/dialogs/fontdialog.h"

#include <QDialogButtonBox>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/dialogs.h"
#include "ui/widgets/colorswatch.h"

TFontColorDialog::TFontColorDialog(const QFont& font, const QColor& color, QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Font"));
  setObjectName("FontDialog");
  fonts_ = new QFontDialog(this);
  fonts_->setObjectName("FontChooser");
  // The Qt::Widget flag makes the font chooser a child widget laid out inside this dialog instead
  // of a window of its own.
  fonts_->setWindowFlags(Qt::Widget);
  // Text is drawn by the image library from outline faces, so only scalable ones are offered.
  fonts_->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog | QFontDialog::ScalableFonts);
  fonts_->setCurrentFont(font);

  color_ = new TColorSwatch(this);
  color_->setObjectName("FontColor");
  color_->SetColor(color);
  auto* colorRow = new QHBoxLayout;
  colorRow->addWidget(new QLabel(tr("Color:"), this));
  colorRow->addWidget(color_);
  colorRow->addStretch(1);

  auto* buttons = OkCancelButtons(this);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fonts_);
  layout->addLayout(colorRow);
  layout->addWidget(buttons);
}

QFont TFontColorDialog::SelectedFont() const { return fonts_->currentFont(); }
QColor TFontColorDialog::SelectedColor() const { return color_->Color(); }

bool TFontColorDialog::Choose(QWidget* parent, QFont& font, QColor& color) {
  TFontColorDialog d(font, color, parent);
  // On cancel, font and color are left exactly as passed in.
  if (d.exec() != QDialog::Accepted) return false;
  font = d.SelectedFont();
  color = d.SelectedColor();
  return true;
}
