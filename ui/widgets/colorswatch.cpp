/*
 * A button painted with a filled colour box. A click opens the colour dialog, and a valid choice
 * is stored, repainted and reported through ColorChosen.
 */
#include "ui/widgets/colorswatch.h"

#include <QColorDialog>
#include <QPainter>
#include <QStyleOptionToolButton>

#include "ui/theme/colorscheme.h"

TColorSwatch::TColorSwatch(QWidget* parent) : QToolButton(parent) {
  setCursor(Qt::PointingHandCursor);
  // The swatch is six pixels wider than it is tall and grows with touch scaling.
  const int side = int(22 * TouchScale());
  setFixedSize(side + 6, side);
  connect(this, &QToolButton::clicked, this, &TColorSwatch::Choose);
}

void TColorSwatch::SetColor(const QColor& c) {
  color_ = c;
  update();
}

void TColorSwatch::Choose() {
  const QColor c = QColorDialog::getColor(color_, this, tr("Select Color"));
  // A cancelled dialog returns an invalid colour, which leaves the stored colour alone and emits
  // nothing.
  if (!c.isValid()) return;
  SetColor(c);
  emit ColorChosen(c);
}

void TColorSwatch::paintEvent(QPaintEvent* e) {
  QToolButton::paintEvent(e);
  QPainter p(this);
  const QRect r = rect().adjusted(4, 4, -5, -5);
  p.fillRect(r, color_);
  p.setPen(CurrentSchemeColors().Text);
  p.drawRect(r);
}
