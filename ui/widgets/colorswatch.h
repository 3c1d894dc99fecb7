// A button that shows a colour and, when clicked, lets the user pick another in the colour dialog.
#pragma once

#include <QColor>
#include <QToolButton>

class TColorSwatch : public QToolButton {
  Q_OBJECT

 public:
  explicit TColorSwatch(QWidget* parent = nullptr);
  QColor Color() const { return color_; }
  void SetColor(const QColor& c);

 signals:
  // The user chose a colour in the dialog.
  void ColorChosen(const QColor& c);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  void Choose();
  QColor color_ = Qt::red;
};
