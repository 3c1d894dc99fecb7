// The Effects dialog's text watermark tab: its controls and the preview holding one text object,
// built with the same object settings the conversion uses, which the mouse can move and resize.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTextOption>
#include <QToolButton>
#include <QVBoxLayout>

#include "imaging/proc/imagevect.h"
#include "ui/dialogs/effectsdialog.h"
#include "ui/dialogs/effectsdialog_internal.h"
#include "ui/dialogs/fontdialog.h"
#include "ui/theme/colorscheme.h"
#include "ui/widgets/colorswatch.h"
#include "ui/widgets/imageviewwidget.h"
#include "ui/widgets/numberedit.h"

namespace {

// Sets the flag for the guard's lifetime and clears it on leaving scope. It resets to false rather
// than to the earlier value, which matches its use: each handler creates it only after returning
// early when updating_ is already set.
struct TUpdating {
  explicit TUpdating(bool& flag) : flag_(flag) { flag_ = true; }
  ~TUpdating() { flag_ = false; }
  bool& flag_;
};

// RebuildTextPreview adds exactly one object after clearing all of them, so that object always has
// index 0; HasTextObject checks that the count exceeds this index.
constexpr int kText = 0;  // handle of the preview's only object

// Draws four horizontal strokes shaped like text lines; which is 0 for left, 1 for centre, 2 for
// right. At a side of 16, the lines are 13.44, 8, 13.44 and 9.92 long, at y 3.7, 6.9, 10.1 and
// 13.3. Left-aligned lines start at 1.28 and right-aligned ones end at 14.72. The pen width is
// side/12, at least 1, in the scheme's text colour at the time of the call.
QIcon AlignmentIcon(int which) {
  const int side = int(16 * TouchScale());
  QPixmap pm(side, side);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(QPen(CurrentSchemeColors().Text, std::max(1, side / 12)));
  const double widths[4] = {0.84, 0.5, 0.84, 0.62};
  for (int i = 0; i < 4; ++i) {
    const double w = side * widths[i];
    const double left = which == 0 ? side * 0.08 : which == 1 ? (side - w) / 2 : side * 0.92 - w;
    const double y = side * (0.2 + 0.2 * i) + 0.5;
    p.drawLine(QPointF(left, y), QPointF(left + w, y));
  }
  return QIcon(pm);
}

}  // namespace

QWidget* TFormEffects::BuildTextTab() {
  // Index 4 is swText in the TSwitch order.
  QWidget* page = TabPage(switches_[4], tabBodies_[4], tr("Add watermark Text"), "CheckBoxAddWatermarkText");
  QWidget* body = tabBodies_[4];
  memo_ = new QPlainTextEdit(body);
  memo_->setObjectName("MemoText");
  // Tab moves the focus on instead of typing a tab into the text.
  memo_->setTabChangesFocus(true);
  memo_->setFixedHeight(int(64 * TouchScale()));

  // The button ids 0..2 equal the align_ indexes that Alignment() and AlignmentIcon() use;
  // exclusivity keeps at most one button checked.
  auto* alignGroup = new QButtonGroup(body);
  alignGroup->setExclusive(true);
  const char* alignNames[3] = {"SpeedButtonLeftAlign", "SpeedButtonCenterAlign", "SpeedButtonRightAlign"};
  const char* alignTips[3] = {"Align Left", "Center", "Align Right"};
  for (int i = 0; i < 3; ++i) {
    align_[i] = new QToolButton(body);
    align_[i]->setObjectName(alignNames[i]);
    align_[i]->setCheckable(true);
    align_[i]->setAutoRaise(true);
    align_[i]->setIcon(AlignmentIcon(i));
    align_[i]->setToolTip(tr(alignTips[i]));
    alignGroup->addButton(align_[i], i);
  }
  shadow_ = new QCheckBox(tr("Shadow"), body);
  shadow_->setObjectName("CheckBoxTextShadow");
  background_ = new QCheckBox(tr("Background"), body);
  background_->setObjectName("CheckBoxBackground");
  swatch_ = new TColorSwatch(body);
  swatch_->setObjectName("ColorSelect");
  swatch_->setToolTip(tr("Select Color"));
  auto* fontButton = new QPushButton(tr("Font"), body);
  fontButton->setObjectName("ButtonFont");
  fontButton->setAutoDefault(false);
  currentFont_ = new QLabel(body);
  currentFont_->setObjectName("LabelCurrentFont");
  txtPosition_ = MakeList(body, "cmbPositionTxt", EffectsPositionNames());
  txtX_ = MakeNumberEdit(body, "EditTextXOffset", -32766, 32767, false);
  txtY_ = MakeNumberEdit(body, "EditTextYOffset", -32766, 32767, false);
  boxWidth_ = MakeNumberEdit(body, "EditTextWidth", -32766, 32767, false);
  boxHeight_ = MakeNumberEdit(body, "EditTextHeight", -32766, 32767, false);
  txtTrack_ = new QSlider(Qt::Horizontal, body);
  txtTrack_->setObjectName("TrackBarTextTransparency");
  // Transparency runs from 0 to 255 on both the slider and the edit; TextTransparencyMoved and
  // TextTransparencyTyped keep them equal.
  txtTrack_->setRange(0, 255);
  txtTrack_->setPageStep(16);
  txtTransparency_ = MakeNumberEdit(body, "EditTextTransparency", 0, 255, true);
  txtTransparency_->setButtonSymbols(QAbstractSpinBox::NoButtons);
  auto* variable = new QPushButton(tr("Insert a Variable"), body);
  variable->setObjectName("ButtonInsertVariable");
  variable->setAutoDefault(false);
  // The conversion writes the text as it is: there are no variables to insert yet.
  variable->setEnabled(false);
  variable->setToolTip(tr("The text is written as it is typed; no variables are available."));

  txtImage_ = std::make_unique<TImageVect>();
  // AutoUndo is turned off for the preview's image.
  txtImage_->Proc().AutoUndo = false;
  const QSize size = EffectsPreviewSize();
  txtView_ = new TImageViewWidget(body);
  txtView_->setObjectName("ImageVectWatermarkText");
  txtView_->setFixedSize(size);
  txtView_->SetScrollBarsVisible(false);
  // No scrolling, wheel zoom or panning, so the preview shows the background at a fixed place;
  // objects stay editable, so the mouse can move and resize the text box, and TextObjectReleased
  // reads the result.
  txtView_->SetCenterImage(false);
  txtView_->SetWheelZoomStep(0);
  txtView_->SetMousePan(false);
  txtView_->SetObjectsEditable(true);
  // The same colour that RebuildTextPreview fills the background bitmap with
  // (kEffectsPreviewBackground), so the widget and the bitmap look alike.
  txtView_->SetBackgroundColor(QColor(43, 48, 64));
  txtView_->SetHolder(txtImage_.get());

  auto* styleRow = new QHBoxLayout;
  for (QToolButton* b : align_) styleRow->addWidget(b);
  styleRow->addSpacing(8);
  styleRow->addWidget(shadow_);
  styleRow->addWidget(background_);
  styleRow->addWidget(swatch_);
  styleRow->addStretch(1);
  auto* fontRow = new QHBoxLayout;
  fontRow->addWidget(fontButton);
  fontRow->addWidget(currentFont_, 1);
  fontRow->addWidget(variable);

  auto* grid = new QGridLayout(body);
  grid->setContentsMargins(20, 4, 6, 4);
  grid->setVerticalSpacing(5);
  grid->addWidget(memo_, 0, 0, 1, 5);
  grid->addLayout(styleRow, 1, 0, 1, 5);
  grid->addLayout(fontRow, 2, 0, 1, 5);
  grid->addWidget(new QLabel(tr("Position:"), body), 3, 0);
  grid->addWidget(txtPosition_, 3, 1, 1, 2);
  grid->addWidget(new QLabel(tr("Transparency:"), body), 3, 3);
  auto* transparencyRow = new QHBoxLayout;
  transparencyRow->addWidget(txtTrack_, 1);
  transparencyRow->addWidget(txtTransparency_);
  grid->addLayout(transparencyRow, 3, 4);
  grid->addWidget(new QLabel(tr("XY Offset:"), body), 4, 0);
  grid->addWidget(txtX_, 4, 1);
  grid->addWidget(txtY_, 4, 2);
  grid->addWidget(new QLabel(tr("Memo Width & Height:"), body), 4, 3);
  auto* sizeRow = new QHBoxLayout;
  sizeRow->addWidget(boxWidth_);
  sizeRow->addWidget(boxHeight_);
  sizeRow->addStretch(1);
  grid->addLayout(sizeRow, 4, 4);
  grid->addWidget(txtView_, 5, 0, 1, 5, Qt::AlignHCenter | Qt::AlignTop);
  grid->setColumnStretch(4, 1);
  grid->setRowStretch(6, 1);

  connect(memo_, &QPlainTextEdit::textChanged, this, &TFormEffects::TextChanged);
  connect(alignGroup, &QButtonGroup::idClicked, this, &TFormEffects::AlignmentChanged);
  connect(shadow_, &QCheckBox::toggled, this, &TFormEffects::ShadowToggled);
  connect(background_, &QCheckBox::toggled, this, &TFormEffects::BackgroundToggled);
  connect(swatch_, &TColorSwatch::ColorChosen, this, &TFormEffects::BackgroundColorChosen);
  connect(fontButton, &QPushButton::clicked, this, &TFormEffects::ChooseFont);
  connect(txtPosition_, &QComboBox::currentIndexChanged, this, &TFormEffects::TextPositionChanged);
  connect(txtX_, &QSpinBox::valueChanged, this, &TFormEffects::TextOffsetChanged);
  connect(txtY_, &QSpinBox::valueChanged, this, &TFormEffects::TextOffsetChanged);
  connect(boxWidth_, &QSpinBox::valueChanged, this, &TFormEffects::TextBoxSizeChanged);
  connect(boxHeight_, &QSpinBox::valueChanged, this, &TFormEffects::TextBoxSizeChanged);
  // A mouse edit ends in TextObjectReleased, which writes the box's size and offsets back into the
  // edits.
  connect(txtView_, &TImageViewWidget::ObjectReleased, this, &TFormEffects::TextObjectReleased);
  connect(txtTrack_, &QSlider::valueChanged, this, &TFormEffects::TextTransparencyMoved);
  connect(txtTransparency_, &QSpinBox::valueChanged, this, &TFormEffects::TextTransparencyTyped);
  return page;
}

// True once RebuildTextPreview has added the object. Each handler that touches object kText checks
// this first.
bool TFormEffects::HasTextObject() const { return txtImage_->ObjectsCount() > kText; }

TTextAlignment TFormEffects::Alignment() const {
  // Centre is tested before right; with no button checked the result is left.
  return align_[1]->isChecked() ? TTextAlignment::Center : align_[2]->isChecked() ? TTextAlignment::Right
                                                                                   : TTextAlignment::Left;
}

void TFormEffects::ShowCurrentFont() {
  currentFont_->setText(QString("%1, %2").arg(font_.family()).arg(font_.pointSize()));
}

// Rebuilds everything from the controls, which must already hold the loaded values. Objects are
// cleared, layer 0 is reallocated at the preview size as a 24-bit bitmap without alpha and filled
// with the background, and then the template is filled, added and placed.
void TFormEffects::RebuildTextPreview() {
  TImageVect& v = *txtImage_;
  v.ClearObjects();
  const QSize size = EffectsPreviewSize();
  v.LayerAt(0).Bitmap->Allocate(size.width(), size.height(), ie24RGB);
  v.LayerAt(0).Bitmap->Fill(kEffectsPreviewBackground);
  v.LayerAt(0).Bitmap->RemoveAlphaChannel(false);

  // The template as the conversion fills it (the position follows below).
  const int t = TImageVect::NewObjectTemplate;
  v.ObjectKind(t, IEObjectBoxedText);
  // Placed at 0,0 for now, because the anchored position depends on the object's final size;
  // PlaceTextObject moves it after AddObject.
  v.ObjectLeft(t, 0);
  v.ObjectTop(t, 0);
  v.ObjectWidth(t, boxWidth_->value());
  v.ObjectHeight(t, boxHeight_->value());
  v.ObjectText(t, memo_->toPlainText().toStdString());
  v.ObjectBorderStyle(t, IEPenClear);
  v.ObjectAlignment(t, Alignment() == TTextAlignment::Center  ? IEAlignCenter
                       : Alignment() == TTextAlignment::Right ? IEAlignRight
                                                              : IEAlignLeft);
  v.ShadowsEnabled(shadow_->isChecked());
  v.ObjectShadow(t).Enabled = shadow_->isChecked();
  const QColor bg = swatch_->Color();
  // The brush colour is written in both branches, so the swatch's colour is already on the object
  // when the background is switched on.
  if (background_->isChecked()) {
    v.ObjectBrushStyle(t, IEBrushSolid);
    v.ObjectBrushColor(t, RGBColor(uint8_t(bg.red()), uint8_t(bg.green()), uint8_t(bg.blue())));
    v.ObjectTextBackgroundStyle(t, IEBrushSolid);
  } else {
    v.ObjectBrushColor(t, RGBColor(uint8_t(bg.red()), uint8_t(bg.green()), uint8_t(bg.blue())));
    v.ObjectBrushStyle(t, IEBrushClear);
    v.ObjectTextBackgroundStyle(t, IEBrushClear);
  }
  // The same style bits are built in ChooseFont; the two must stay in step, or a font change would
  // render differently from a rebuild.
  const uint8_t styles = uint8_t((font_.bold() ? iefsBold : 0) | (font_.italic() ? iefsItalic : 0) |
                                 (font_.underline() ? iefsUnderline : 0) | (font_.strikeOut() ? iefsStrikeOut : 0));
  v.ObjectFont(t, IEMakeFont(font_.family().toStdString(), font_.pointSize(), fontColor_, styles));
  v.ObjectTransparency(t, txtTrack_->value());
  // Adds the template as the single object at index kText.
  v.AddObject(false);
  ShowCurrentFont();
  PlaceTextObject();
}

// Offsets are passed as 0 here, so callers add txtX_ and txtY_ themselves.
TIEPoint TFormEffects::TextCorner(int boxWidth, int boxHeight) const {
  const QSize size = EffectsPreviewSize();
  return ComputePlacement(txtPosition_->currentIndex(), size.width(), size.height(), boxWidth, boxHeight, 0, 0);
}

// Each placement starts again from the anchor corner for the object's current size and then adds
// the typed offsets.
void TFormEffects::PlaceTextObject() {
  if (!HasTextObject()) return;
  TImageVect& v = *txtImage_;
  const TIEPoint corner = TextCorner(v.ObjectWidth(kText), v.ObjectHeight(kText));
  v.ObjectLeft(kText, corner.X + txtX_->value());
  v.ObjectTop(kText, corner.Y + txtY_->value());
}

// A new position resets both offsets to 0. The guard stops each setValue from triggering
// TextOffsetChanged, so the object is placed only once, at the end.
void TFormEffects::TextPositionChanged() {
  if (updating_) return;
  TUpdating guard(updating_);
  txtX_->setValue(0);
  txtY_->setValue(0);
  PlaceTextObject();
}

void TFormEffects::TextOffsetChanged() {
  // Skipped while TextObjectReleased writes back offsets taken from where the mouse left the
  // object; placing it again would be redundant.
  if (updating_) return;
  PlaceTextObject();
}

void TFormEffects::TextBoxSizeChanged() {
  // The preview follows the typed size at once, anchored as the conversion anchors it, so that what
  // it shows stays what will be drawn.
  if (updating_ || !HasTextObject()) return;
  txtImage_->ObjectWidth(kText, boxWidth_->value());
  txtImage_->ObjectHeight(kText, boxHeight_->value());
  PlaceTextObject();
}

// Turns a mouse move or resize into control values. The guard keeps TextBoxSizeChanged and
// TextOffsetChanged from re-placing the object while the edits are filled. The offset is the box's
// leftmost or topmost edge minus the anchor corner for the new size; min with x2 and y2 picks that
// edge whichever way the corners are ordered. With a corner X of 100 and the box at 130, txtX_
// becomes 30.
void TFormEffects::TextObjectReleased() {
  if (updating_ || !HasTextObject()) return;
  TUpdating guard(updating_);
  TImageVect& v = *txtImage_;
  const int w = v.ObjectWidth(kText), h = v.ObjectHeight(kText);
  boxWidth_->setValue(w);
  boxHeight_->setValue(h);
  const TIEPoint corner = TextCorner(w, h);
  txtX_->setValue(std::min(v.ObjectLeft(kText), v.Object(kText).x2) - corner.X);
  txtY_->setValue(std::min(v.ObjectTop(kText), v.Object(kText).y2) - corner.Y);
}

void TFormEffects::TextChanged() {
  // Only the live object is updated; the template takes the text again on the next rebuild.
  if (HasTextObject()) txtImage_->ObjectText(kText, memo_->toPlainText().toStdString());
}

void TFormEffects::AlignmentChanged() {
  const TTextAlignment a = Alignment();
  // The memo shows the text with the same alignment the preview object uses.
  QTextOption option = memo_->document()->defaultTextOption();
  option.setAlignment(a == TTextAlignment::Center ? Qt::AlignHCenter
                      : a == TTextAlignment::Right ? Qt::AlignRight
                                                   : Qt::AlignLeft);
  memo_->document()->setDefaultTextOption(option);
  if (HasTextObject())
    txtImage_->ObjectAlignment(kText, a == TTextAlignment::Center  ? IEAlignCenter
                                      : a == TTextAlignment::Right ? IEAlignRight
                                                                   : IEAlignLeft);
}

void TFormEffects::ChooseFont() {
  QFont font = font_;
  QColor color(GetRValue(fontColor_), GetGValue(fontColor_), GetBValue(fontColor_));
  // The dialog edits copies of the font and colour; when it returns false, nothing changes.
  if (!TFontColorDialog::Choose(this, font, color)) return;
  font_ = font;
  // Qt tells faces of the same name apart by their foundry ("Sans [Foundry]"); the text renderer
  // matches the family name alone.
  if (const int foundry = font_.family().indexOf(" ["); foundry > 0) font_.setFamily(font_.family().left(foundry));
  // Fonts sized in pixels report a point size of -1, so the rounded pointSizeF is used, at least
  // 1: 10.6 becomes 11, and -1 gives int(-0.5) = 0, raised to 1.
  if (font_.pointSize() <= 0) font_.setPointSize(std::max(1, int(font.pointSizeF() + 0.5)));
  fontColor_ = RGBColor(uint8_t(color.red()), uint8_t(color.green()), uint8_t(color.blue()));
  ShowCurrentFont();
  // The font label is refreshed even before the preview holds an object; the object's font follows
  // only when it exists.
  if (!HasTextObject()) return;
  const uint8_t styles = uint8_t((font_.bold() ? iefsBold : 0) | (font_.italic() ? iefsItalic : 0) |
                                 (font_.underline() ? iefsUnderline : 0) | (font_.strikeOut() ? iefsStrikeOut : 0));
  txtImage_->ObjectFont(kText, IEMakeFont(font_.family().toStdString(), font_.pointSize(), fontColor_, styles));
}

void TFormEffects::BackgroundToggled() {
  // The swatch is shown only while a background is asked for.
  swatch_->setVisible(background_->isChecked());
  if (!HasTextObject()) return;
  // The swatch colour is written before the style, so a background that turns solid uses the
  // colour currently shown.
  BackgroundColorChosen();
  const uint8_t style = background_->isChecked() ? IEBrushSolid : IEBrushClear;
  txtImage_->ObjectBrushStyle(kText, style);
  txtImage_->ObjectTextBackgroundStyle(kText, style);
}

void TFormEffects::BackgroundColorChosen() {
  if (!HasTextObject()) return;
  const QColor c = swatch_->Color();
  txtImage_->ObjectBrushColor(kText, RGBColor(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())));
}

void TFormEffects::ShadowToggled() {
  // Shadows are switched on the image even when no object exists yet; RebuildTextPreview sets both
  // values again from the checkbox.
  txtImage_->ShadowsEnabled(shadow_->isChecked());
  if (HasTextObject()) {
    txtImage_->ObjectShadow(kText).Enabled = shadow_->isChecked();
    // Update is called after the object's shadow flag changes, so the preview redraws the new
    // state.
    txtImage_->Update();
  }
}

void TFormEffects::TextTransparencyMoved(int value) {
  if (updating_) return;
  // The guard stops the echo: setting the edit fires TextTransparencyTyped, which returns because
  // updating_ is set.
  TUpdating guard(updating_);
  txtTransparency_->setValue(value);
  if (HasTextObject()) txtImage_->ObjectTransparency(kText, value);
}

void TFormEffects::TextTransparencyTyped(int value) {
  if (updating_) return;
  // The mirror of TextTransparencyMoved: the guard keeps the slider's valueChanged from coming
  // back here.
  TUpdating guard(updating_);
  txtTrack_->setValue(value);
  if (HasTextObject()) txtImage_->ObjectTransparency(kText, value);
}
