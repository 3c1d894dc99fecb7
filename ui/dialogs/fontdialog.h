// The font dialog of the text watermark: scalable faces with size, style and effects, plus the colour
// the text is written in.
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>

class QFontDialog;
class TColorSwatch;

class TFontColorDialog : public QDialog {
  Q_OBJECT

 public:
  TFontColorDialog(const QFont& font, const QColor& color, QWidget* parent = nullptr);
  QFont SelectedFont() const;
  QColor SelectedColor() const;

  // Shows the dialog; true (and the choice in font and color) when confirmed.
  static bool Choose(QWidget* parent, QFont& font, QColor& color);

 private:
  QFontDialog* fonts_;
  TColorSwatch* color_;
};
