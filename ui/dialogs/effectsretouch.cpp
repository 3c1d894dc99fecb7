// The Effects dialog's later effects: sharpen (on the Resize tab), crop, colour adjustments and
// canvas, with their loading, storing and checks.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/dialogs/effectsdialog.h"
#include "ui/dialogs/effectsdialog_internal.h"
#include "ui/theme/colorscheme.h"
#include "ui/widgets/colorswatch.h"
#include "ui/widgets/numberedit.h"

namespace {

// Shared by the crop and canvas ratio lists. Item 0 is only a prompt, which PickCropAspect and
// PickCanvasAspect skip; every other item is a "W:H" text that PickRatio splits, so "16:9" fills
// the edits with 16 and 9.
const QStringList kAspects = {"<Pick a Standard Ratio>", "16:9", "4:3", "3:2", "1:1", "5:4",
                              "21:9",                    "9:16", "3:4", "2:3", "4:5"};
// StoreRetouch reads index 1 of these lists as "per cent" (CropInPercent, BorderInPercent), and
// the unit handlers lower the edits' maxima at that index.
const QStringList kUnits = {"pixels", "per cent"};

// Returns value when it lies in 0..count-1, else 0, so a stored anchor outside the nine positions
// falls back to the first one: Clamped(12, 9) and Clamped(-1, 9) both give 0, while Clamped(4, 9)
// gives 4.
int Clamped(int value, int count) { return value >= 0 && value < count ? value : 0; }

// Two decimals, with a minimum width scaled by TouchScale(), so at a scale of 1.5 the edit is at
// least 114 pixels wide.
QDoubleSpinBox* MakeDecimalEdit(QWidget* parent, const char* name, double minimum, double maximum, double step) {
  auto* e = new QDoubleSpinBox(parent);
  e->setObjectName(name);
  e->setRange(minimum, maximum);
  e->setDecimals(2);
  e->setSingleStep(step);
  e->setMinimumWidth(int(76 * TouchScale()));
  return e;
}

QRadioButton* MakeRadio(QWidget* parent, const QString& caption, const char* name) {
  auto* r = new QRadioButton(caption, parent);
  r->setObjectName(name);
  return r;
}

// A slider and an edit of -100..100 that follow each other.
void LinkSlider(QSlider*& track, TNumberEdit*& edit, QWidget* parent, const char* trackName, const char* editName) {
  // Both directions are connected, yet no endless loop follows: QSlider and QSpinBox emit
  // valueChanged only when the value really changes, so the echoed setValue does nothing. The
  // track and the edit share the -100..100 range, so neither clamps the other.
  track = new QSlider(Qt::Horizontal, parent);
  track->setObjectName(trackName);
  track->setRange(-100, 100);
  track->setPageStep(10);
  // Not digits-only, so a minus sign can be typed for the negative half of the range.
  edit = MakeNumberEdit(parent, editName, -100, 100, false);
  QObject::connect(track, &QSlider::valueChanged, edit, &QSpinBox::setValue);
  QObject::connect(edit, &QSpinBox::valueChanged, track, &QSlider::setValue);
}

// "W:H" of a pick list into two edits.
void PickRatio(const QString& item, TNumberEdit* w, TNumberEdit* h) {
  // A colon at index 0 or no colon at all leaves both edits untouched. For "21:9" the colon is at
  // 2, giving 21 and 9; a non-numeric side would turn into 0 through toInt.
  const int colon = item.indexOf(':');
  if (colon <= 0) return;
  w->setValue(item.left(colon).toInt());
  h->setValue(item.mid(colon + 1).toInt());
}

}  // namespace

// ------------------------------------------------------------------------------------ sharpen

QWidget* TFormEffects::BuildSharpenGroup(QWidget* page) {
  // The cast is unchecked, so the page passed in must already have a QVBoxLayout. The stretch of
  // its second item is set to 0 so that the spare height goes to the stretch added at the end, and
  // the sharpen group sits right below the resize controls.
  auto* layout = static_cast<QVBoxLayout*>(page->layout());
  layout->setStretch(1, 0);
  // Built by hand rather than through TabPage because it shares the Resize tab. It is stored under
  // swSharpen in switches_ and tabBodies_, so LoadRetouch and StoreRetouch reach it through the
  // same arrays as the tab switches.
  auto* sw = new QCheckBox(tr("Sharpen after resizing"), page);
  sw->setObjectName("CheckBoxSharpen");
  QFont bold = sw->font();
  bold.setBold(true);
  sw->setFont(bold);
  auto* body = new QWidget(page);
  switches_[swSharpen] = sw;
  tabBodies_[swSharpen] = body;
  // Amount 0..500 per cent, radius 0.1..10 pixels in steps of 0.05, threshold 0..255 levels. The
  // ranges clamp whatever LoadRetouch sets.
  sharpenAmount_ = MakeNumberEdit(body, "EditSharpenAmount", 0, 500, true);
  sharpenRadius_ = MakeDecimalEdit(body, "EditSharpenRadius", 0.1, 10, 0.05);
  sharpenThreshold_ = MakeNumberEdit(body, "EditSharpenThreshold", 0, 255, true);
  auto* grid = new QGridLayout(body);
  // The left margin of 20 indents the body under its switch.
  grid->setContentsMargins(20, 6, 6, 6);
  grid->addWidget(new QLabel(tr("Amount:"), body), 0, 0);
  grid->addWidget(sharpenAmount_, 0, 1);
  grid->addWidget(new QLabel("%", body), 0, 2);
  grid->addWidget(new QLabel(tr("Radius:"), body), 0, 3);
  grid->addWidget(sharpenRadius_, 0, 4);
  grid->addWidget(new QLabel(tr("pixels"), body), 0, 5);
  grid->addWidget(new QLabel(tr("Threshold:"), body), 1, 0);
  grid->addWidget(sharpenThreshold_, 1, 1);
  grid->addWidget(new QLabel(tr("levels"), body), 1, 2);
  // The empty column 6 takes all the spare width and keeps the controls packed to the left.
  grid->setColumnStretch(6, 1);
  grid->setColumnMinimumWidth(2, 24);
  layout->addSpacing(6);
  layout->addWidget(sw);
  layout->addWidget(body);
  layout->addStretch(1);
  return body;
}

// ------------------------------------------------------------------------------------ crop

QWidget* TFormEffects::BuildCropTab() {
  // TabPage fills switches_[swCrop] and tabBodies_[swCrop] through its reference parameters, so
  // the body can only be read after this call.
  QWidget* page = TabPage(switches_[swCrop], tabBodies_[swCrop], tr("Crop"), "CheckBoxCrop");
  QWidget* body = tabBodies_[swCrop];
  cropRect_ = MakeRadio(body, tr("Rectangle"), "RadioButtonCropRectangle");
  cropAspect_ = MakeRadio(body, tr("Aspect ratio"), "RadioButtonCropAspect");
  cropTrim_ = MakeRadio(body, tr("Trim a uniform border"), "RadioButtonCropTrim");
  cropPages_ = new QStackedWidget(body);
  cropPages_->setObjectName("PageControlCrop");

  // Created without a parent; addWidget on cropPages_ below reparents it.
  auto* rect = new QWidget;
  // These maxima hold for pixels; the cropUnit_ handler lowers them to 100 when per cent is
  // chosen.
  cropX_ = MakeNumberEdit(rect, "EditCropX", 0, 32767, true);
  cropY_ = MakeNumberEdit(rect, "EditCropY", 0, 32767, true);
  cropW_ = MakeNumberEdit(rect, "EditCropWidth", 0, 32767, true);
  cropH_ = MakeNumberEdit(rect, "EditCropHeight", 0, 32767, true);
  cropUnit_ = MakeList(rect, "ComboBoxCropUnit", kUnits);
  auto* rectGrid = new QGridLayout(rect);
  rectGrid->addWidget(new QLabel(tr("Left:"), rect), 0, 0);
  rectGrid->addWidget(cropX_, 0, 1);
  rectGrid->addWidget(new QLabel(tr("Top:"), rect), 0, 2);
  rectGrid->addWidget(cropY_, 0, 3);
  rectGrid->addWidget(new QLabel(tr("Width:"), rect), 1, 0);
  rectGrid->addWidget(cropW_, 1, 1);
  rectGrid->addWidget(new QLabel(tr("Height:"), rect), 1, 2);
  rectGrid->addWidget(cropH_, 1, 3);
  rectGrid->addWidget(new QLabel(tr("In:"), rect), 2, 0);
  rectGrid->addWidget(cropUnit_, 2, 1, 1, 3);
  auto* rectHint = new QLabel(tr("A width or height of 0 reaches the edge of the picture."), rect);
  rectHint->setWordWrap(true);
  rectGrid->addWidget(rectHint, 3, 0, 1, 5);
  rectGrid->setColumnStretch(4, 1);
  rectGrid->setRowStretch(4, 1);

  auto* aspect = new QWidget;
  pickCropAspect_ = MakeList(aspect, "ComboBoxCropAspect", kAspects);
  cropAspectW_ = MakeNumberEdit(aspect, "EditCropAspectWidth", 0, 32767, true);
  cropAspectH_ = MakeNumberEdit(aspect, "EditCropAspectHeight", 0, 32767, true);
  cropAnchor_ = MakeList(aspect, "ComboBoxCropAnchor", EffectsPositionNames());
  auto* aspectGrid = new QGridLayout(aspect);
  aspectGrid->addWidget(new QLabel(tr("Ratio:"), aspect), 0, 0);
  aspectGrid->addWidget(cropAspectW_, 0, 1);
  aspectGrid->addWidget(new QLabel(":", aspect), 0, 2);
  aspectGrid->addWidget(cropAspectH_, 0, 3);
  aspectGrid->addWidget(pickCropAspect_, 1, 0, 1, 4);
  aspectGrid->addWidget(new QLabel(tr("Position:"), aspect), 2, 0);
  aspectGrid->addWidget(cropAnchor_, 2, 1, 1, 3);
  aspectGrid->setColumnStretch(4, 1);
  aspectGrid->setRowStretch(3, 1);

  auto* trim = new QWidget;
  trimTolerance_ = MakeDecimalEdit(trim, "EditTrimTolerance", 0, 100, 1);
  auto* trimGrid = new QGridLayout(trim);
  trimGrid->addWidget(new QLabel(tr("Tolerance:"), trim), 0, 0);
  trimGrid->addWidget(trimTolerance_, 0, 1);
  trimGrid->addWidget(new QLabel("%", trim), 0, 2);
  auto* trimHint =
      new QLabel(tr("Rows and columns at the edges in the color of the top left pixel, or this close to it, are cut."),
                 trim);
  trimHint->setWordWrap(true);
  trimGrid->addWidget(trimHint, 1, 0, 1, 4);
  trimGrid->setColumnStretch(3, 1);
  trimGrid->setRowStretch(2, 1);

  // The order of the pages must match the indexes CropModeChanged picks: 0 rectangle, 1 aspect
  // ratio, 2 trim.
  cropPages_->addWidget(rect);
  cropPages_->addWidget(aspect);
  cropPages_->addWidget(trim);

  auto* grid = new QGridLayout(body);
  grid->setContentsMargins(20, 6, 6, 6);
  auto* modes = new QVBoxLayout;
  for (QRadioButton* r : {cropRect_, cropAspect_, cropTrim_}) modes->addWidget(r);
  modes->addStretch(1);
  grid->addLayout(modes, 0, 0, Qt::AlignTop);
  grid->addWidget(cropPages_, 0, 1, Qt::AlignTop);
  auto* first = new QLabel(tr("The crop is made on the picture as read, before every other effect."), body);
  first->setWordWrap(true);
  grid->addWidget(first, 1, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(2, 1);
  grid->setHorizontalSpacing(14);

  // toggled fires both for the button that unchecks and for the one that checks. CropModeChanged
  // reads the buttons' state rather than the signal's argument, so both calls end on the same
  // page.
  for (QRadioButton* r : {cropRect_, cropAspect_, cropTrim_})
    connect(r, &QRadioButton::toggled, this, &TFormEffects::CropModeChanged);
  connect(pickCropAspect_, &QComboBox::activated, this, &TFormEffects::PickCropAspect);
  // QSpinBox::setMaximum also clamps the current value. A left edge of 250 pixels therefore
  // becomes 100 when per cent is picked, and it stays 100 after pixels is picked again.
  connect(cropUnit_, &QComboBox::currentIndexChanged, this, [this](int unit) {
    for (TNumberEdit* e : {cropX_, cropY_, cropW_, cropH_}) e->setMaximum(unit == 1 ? 100 : 32767);
  });
  return page;
}

void TFormEffects::CropModeChanged() {
  // Trim is tested after aspect ratio; when no button is checked, the rectangle page (0) is shown.
  cropPages_->setCurrentIndex(cropAspect_->isChecked() ? 1 : cropTrim_->isChecked() ? 2 : 0);
}

void TFormEffects::PickCropAspect(int index) {
  // activated fires only on a user's pick, never on setCurrentIndex. Index 0 is the prompt and
  // changes nothing; the list keeps showing the picked ratio afterwards.
  if (index > 0) PickRatio(pickCropAspect_->itemText(index), cropAspectW_, cropAspectH_);
}

// ------------------------------------------------------------------------------------ adjustments

QWidget* TFormEffects::BuildAdjustTab() {
  QWidget* page = TabPage(switches_[swAdjust], tabBodies_[swAdjust], tr("Adjust colors"), "CheckBoxAdjust");
  QWidget* body = tabBodies_[swAdjust];
  // Each slider is created with its edit and linked to it, so LoadRetouch only needs to set the
  // edit.
  LinkSlider(brightnessTrack_, brightness_, body, "TrackBarBrightness", "EditBrightness");
  LinkSlider(contrastTrack_, contrast_, body, "TrackBarContrast", "EditContrast");
  LinkSlider(saturationTrack_, saturation_, body, "TrackBarSaturation", "EditSaturation");
  // Gamma ranges from 0.1 to 10 in steps of 0.05.
  gamma_ = MakeDecimalEdit(body, "EditGamma", 0.1, 10, 0.05);
  autoLevels_ = new QCheckBox(tr("Auto levels (stretch to the full range)"), body);
  autoLevels_->setObjectName("CheckBoxAutoLevels");
  autoLevelsPerChannel_ = new QCheckBox(tr("Each channel on its own"), body);
  autoLevelsPerChannel_->setObjectName("CheckBoxAutoLevelsPerChannel");
  toneNone_ = MakeRadio(body, tr("Color"), "RadioButtonToneNone");
  toneGray_ = MakeRadio(body, tr("Grayscale"), "RadioButtonToneGrayscale");
  toneSepia_ = MakeRadio(body, tr("Sepia"), "RadioButtonToneSepia");

  auto* grid = new QGridLayout(body);
  grid->setContentsMargins(20, 6, 6, 6);
  int row = 0;
  grid->addWidget(autoLevels_, row, 0, 1, 2);
  // row++ comes only after the second widget, because both auto-levels boxes share row 0.
  grid->addWidget(autoLevelsPerChannel_, row++, 2);
  // The tuples copy the widget pointers, which are already built by LinkSlider above. Saturation
  // is laid out after Gamma, outside this loop, so that the rows read in the order the note below
  // says they apply.
  for (auto [caption, track, edit] : {std::tuple{tr("Brightness:"), brightnessTrack_, brightness_},
                                      std::tuple{tr("Contrast:"), contrastTrack_, contrast_}}) {
    grid->addWidget(new QLabel(caption, body), row, 0);
    grid->addWidget(track, row, 1, 1, 2);
    grid->addWidget(edit, row++, 3);
  }
  grid->addWidget(new QLabel(tr("Gamma:"), body), row, 0);
  grid->addWidget(gamma_, row++, 1);
  grid->addWidget(new QLabel(tr("Saturation:"), body), row, 0);
  grid->addWidget(saturationTrack_, row, 1, 1, 2);
  grid->addWidget(saturation_, row++, 3);
  auto* tones = new QHBoxLayout;
  for (QRadioButton* r : {toneNone_, toneGray_, toneSepia_}) tones->addWidget(r);
  tones->addStretch(1);
  grid->addWidget(new QLabel(tr("Tone:"), body), row, 0);
  grid->addLayout(tones, row++, 1, 1, 3);
  auto* order = new QLabel(tr("Applied from top to bottom, after flip and rotate."), body);
  order->setWordWrap(true);
  grid->addWidget(order, row++, 0, 1, 4);
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(row, 1);
  // LoadRetouch also sets the enabled state directly, because toggled does not fire when the
  // loaded value equals the current one.
  connect(autoLevels_, &QCheckBox::toggled, autoLevelsPerChannel_, &QWidget::setEnabled);
  return page;
}

// ------------------------------------------------------------------------------------ canvas

QWidget* TFormEffects::BuildCanvasTab() {
  QWidget* page = TabPage(switches_[swCanvas], tabBodies_[swCanvas], tr("Canvas"), "CheckBoxCanvas");
  QWidget* body = tabBodies_[swCanvas];
  canvasBorder_ = MakeRadio(body, tr("Add a border"), "RadioButtonCanvasBorder");
  canvasSize_ = MakeRadio(body, tr("Extend to a size"), "RadioButtonCanvasSize");
  canvasAspect_ = MakeRadio(body, tr("Extend to an aspect ratio"), "RadioButtonCanvasAspect");
  canvasPages_ = new QStackedWidget(body);
  canvasPages_->setObjectName("PageControlCanvas");

  auto* border = new QWidget;
  // These maxima hold for pixels; the borderUnit_ handler caps them at 1000 in per cent mode.
  borderLeft_ = MakeNumberEdit(border, "EditBorderLeft", 0, 32767, true);
  borderTop_ = MakeNumberEdit(border, "EditBorderTop", 0, 32767, true);
  borderRight_ = MakeNumberEdit(border, "EditBorderRight", 0, 32767, true);
  borderBottom_ = MakeNumberEdit(border, "EditBorderBottom", 0, 32767, true);
  borderUnit_ = MakeList(border, "ComboBoxBorderUnit", kUnits);
  auto* borderGrid = new QGridLayout(border);
  borderGrid->addWidget(new QLabel(tr("Left:"), border), 0, 0);
  borderGrid->addWidget(borderLeft_, 0, 1);
  borderGrid->addWidget(new QLabel(tr("Top:"), border), 0, 2);
  borderGrid->addWidget(borderTop_, 0, 3);
  borderGrid->addWidget(new QLabel(tr("Right:"), border), 1, 0);
  borderGrid->addWidget(borderRight_, 1, 1);
  borderGrid->addWidget(new QLabel(tr("Bottom:"), border), 1, 2);
  borderGrid->addWidget(borderBottom_, 1, 3);
  borderGrid->addWidget(new QLabel(tr("In:"), border), 2, 0);
  borderGrid->addWidget(borderUnit_, 2, 1, 1, 3);
  borderGrid->setColumnStretch(4, 1);
  borderGrid->setRowStretch(3, 1);

  auto* size = new QWidget;
  canvasW_ = MakeNumberEdit(size, "EditCanvasWidth", 0, 32767, true);
  canvasH_ = MakeNumberEdit(size, "EditCanvasHeight", 0, 32767, true);
  auto* sizeGrid = new QGridLayout(size);
  sizeGrid->addWidget(new QLabel(tr("Width:"), size), 0, 0);
  sizeGrid->addWidget(canvasW_, 0, 1);
  sizeGrid->addWidget(new QLabel(tr("Height:"), size), 1, 0);
  sizeGrid->addWidget(canvasH_, 1, 1);
  auto* sizeHint = new QLabel(tr("A larger picture is cut to this size."), size);
  sizeHint->setWordWrap(true);
  sizeGrid->addWidget(sizeHint, 2, 0, 1, 3);
  sizeGrid->setColumnStretch(2, 1);
  sizeGrid->setRowStretch(3, 1);

  auto* aspect = new QWidget;
  pickCanvasAspect_ = MakeList(aspect, "ComboBoxCanvasAspect", kAspects);
  canvasAspectW_ = MakeNumberEdit(aspect, "EditCanvasAspectWidth", 0, 32767, true);
  canvasAspectH_ = MakeNumberEdit(aspect, "EditCanvasAspectHeight", 0, 32767, true);
  auto* aspectGrid = new QGridLayout(aspect);
  aspectGrid->addWidget(new QLabel(tr("Ratio:"), aspect), 0, 0);
  aspectGrid->addWidget(canvasAspectW_, 0, 1);
  aspectGrid->addWidget(new QLabel(":", aspect), 0, 2);
  aspectGrid->addWidget(canvasAspectH_, 0, 3);
  aspectGrid->addWidget(pickCanvasAspect_, 1, 0, 1, 4);
  aspectGrid->setColumnStretch(4, 1);
  aspectGrid->setRowStretch(2, 1);

  // The order of the pages must match CanvasModeChanged's indexes: 0 border, 1 size, 2 aspect
  // ratio.
  canvasPages_->addWidget(border);
  canvasPages_->addWidget(size);
  canvasPages_->addWidget(aspect);

  // A single anchor list, outside the stacked pages, serves both the size mode and the aspect
  // mode.
  canvasAnchor_ = MakeList(body, "ComboBoxCanvasAnchor", EffectsPositionNames());
  canvasColor_ = new TColorSwatch(body);
  canvasColor_->setObjectName("ColorSelectCanvas");
  canvasColor_->setToolTip(tr("Select Color"));

  auto* grid = new QGridLayout(body);
  grid->setContentsMargins(20, 6, 6, 6);
  auto* modes = new QVBoxLayout;
  for (QRadioButton* r : {canvasBorder_, canvasSize_, canvasAspect_}) modes->addWidget(r);
  modes->addStretch(1);
  grid->addLayout(modes, 0, 0, 1, 2, Qt::AlignTop);
  grid->addWidget(canvasPages_, 0, 2, Qt::AlignTop);
  grid->addWidget(new QLabel(tr("Position:"), body), 1, 0);
  grid->addWidget(canvasAnchor_, 1, 1, 1, 2, Qt::AlignLeft);
  grid->addWidget(new QLabel(tr("Color:"), body), 2, 0);
  grid->addWidget(canvasColor_, 2, 1, Qt::AlignLeft);
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(3, 1);
  grid->setHorizontalSpacing(14);

  for (QRadioButton* r : {canvasBorder_, canvasSize_, canvasAspect_})
    connect(r, &QRadioButton::toggled, this, &TFormEffects::CanvasModeChanged);
  connect(pickCanvasAspect_, &QComboBox::activated, this, &TFormEffects::PickCanvasAspect);
  // In per cent mode a border may reach 1000. As with crop, setMaximum clamps the current values:
  // a left border of 2000 pixels becomes 1000 and stays so when pixels is picked again.
  connect(borderUnit_, &QComboBox::currentIndexChanged, this, [this](int unit) {
    for (TNumberEdit* e : {borderLeft_, borderTop_, borderRight_, borderBottom_}) e->setMaximum(unit == 1 ? 1000 : 32767);
  });
  return page;
}

void TFormEffects::CanvasModeChanged() {
  // When no button is checked, the border page (0) is shown.
  canvasPages_->setCurrentIndex(canvasSize_->isChecked() ? 1 : canvasAspect_->isChecked() ? 2 : 0);
  // The position list is usable only in the size and aspect modes; in border mode it is greyed
  // out.
  canvasAnchor_->setEnabled(!canvasBorder_->isChecked());
}

void TFormEffects::PickCanvasAspect(int index) {
  if (index > 0) PickRatio(pickCanvasAspect_->itemText(index), canvasAspectW_, canvasAspectH_);
}

// ------------------------------------------------------------------------------------ load, store, check

void TFormEffects::LoadRetouch() {
  // Mirrors StoreRetouch field by field; every control is set whether or not its effect is
  // switched on.
  switches_[swSharpen]->setChecked(fx_.SharpenEnabled);
  sharpenAmount_->setValue(fx_.SharpenAmount);
  sharpenRadius_->setValue(fx_.SharpenRadius);
  sharpenThreshold_->setValue(fx_.SharpenThreshold);

  switches_[swCrop]->setChecked(fx_.CropEnabled);
  (fx_.CropMode == TCropMode::AspectRatio ? cropAspect_ : fx_.CropMode == TCropMode::Trim ? cropTrim_ : cropRect_)
      ->setChecked(true);
  // Called directly because toggled does not fire when the chosen button was already checked,
  // which would leave the stacked page out of step.
  CropModeChanged();
  // The unit is set before the four values on purpose. If the previous state was per cent (maximum
  // 100) and a stored CropX of 500 pixels were set first, it would be clamped to 100.
  cropUnit_->setCurrentIndex(fx_.CropInPercent ? 1 : 0);
  cropX_->setValue(fx_.CropX);
  cropY_->setValue(fx_.CropY);
  cropW_->setValue(fx_.CropWidth);
  cropH_->setValue(fx_.CropHeight);
  cropAspectW_->setValue(fx_.CropAspectWidth);
  cropAspectH_->setValue(fx_.CropAspectHeight);
  // Stored anchors outside 0..8 load as position 0.
  cropAnchor_->setCurrentIndex(Clamped(fx_.CropAnchor, 9));
  trimTolerance_->setValue(fx_.TrimTolerance);

  switches_[swAdjust]->setChecked(fx_.AdjustEnabled);
  brightness_->setValue(fx_.Brightness);
  contrast_->setValue(fx_.Contrast);
  saturation_->setValue(fx_.Saturation);
  gamma_->setValue(fx_.Gamma);
  autoLevels_->setChecked(fx_.AutoLevels);
  autoLevelsPerChannel_->setChecked(fx_.AutoLevelsPerChannel);
  // Set directly, because the toggled link does not fire when the checked state does not change.
  autoLevelsPerChannel_->setEnabled(fx_.AutoLevels);
  (fx_.ColorTone == TColorTone::Grayscale ? toneGray_ : fx_.ColorTone == TColorTone::Sepia ? toneSepia_ : toneNone_)
      ->setChecked(true);

  switches_[swCanvas]->setChecked(fx_.CanvasEnabled);
  (fx_.CanvasMode == TCanvasMode::Size          ? canvasSize_
   : fx_.CanvasMode == TCanvasMode::AspectRatio ? canvasAspect_
                                                : canvasBorder_)
      ->setChecked(true);
  CanvasModeChanged();
  // The unit is set before the border values for the same clamping reason as the crop unit: a
  // BorderLeft of 2000 pixels set while the per cent maximum of 1000 is still active would be cut
  // to 1000.
  borderUnit_->setCurrentIndex(fx_.BorderInPercent ? 1 : 0);
  borderLeft_->setValue(fx_.BorderLeft);
  borderTop_->setValue(fx_.BorderTop);
  borderRight_->setValue(fx_.BorderRight);
  borderBottom_->setValue(fx_.BorderBottom);
  canvasW_->setValue(fx_.CanvasWidth);
  canvasH_->setValue(fx_.CanvasHeight);
  canvasAspectW_->setValue(fx_.CanvasAspectWidth);
  canvasAspectH_->setValue(fx_.CanvasAspectHeight);
  canvasAnchor_->setCurrentIndex(Clamped(fx_.CanvasAnchor, 9));
  // CanvasColor holds packed red, green and blue, which are split out here and packed again with
  // RGBColor in StoreRetouch.
  canvasColor_->SetColor(QColor(GetRValue(fx_.CanvasColor), GetGValue(fx_.CanvasColor), GetBValue(fx_.CanvasColor)));
}

void TFormEffects::StoreRetouch() {
  // Every field is written, even those of switched-off effects, so their values come back on the
  // next load.
  fx_.SharpenEnabled = switches_[swSharpen]->isChecked();
  fx_.SharpenAmount = sharpenAmount_->value();
  fx_.SharpenRadius = sharpenRadius_->value();
  fx_.SharpenThreshold = sharpenThreshold_->value();

  fx_.CropEnabled = switches_[swCrop]->isChecked();
  // The same precedence as CropModeChanged: aspect ratio first, then trim, else rectangle.
  fx_.CropMode = cropAspect_->isChecked() ? TCropMode::AspectRatio
                 : cropTrim_->isChecked() ? TCropMode::Trim
                                          : TCropMode::Rectangle;
  // Index 1 of kUnits is "per cent".
  fx_.CropInPercent = cropUnit_->currentIndex() == 1;
  fx_.CropX = cropX_->value();
  fx_.CropY = cropY_->value();
  fx_.CropWidth = cropW_->value();
  fx_.CropHeight = cropH_->value();
  fx_.CropAspectWidth = cropAspectW_->value();
  fx_.CropAspectHeight = cropAspectH_->value();
  fx_.CropAnchor = cropAnchor_->currentIndex();
  fx_.TrimTolerance = trimTolerance_->value();

  fx_.AdjustEnabled = switches_[swAdjust]->isChecked();
  fx_.Brightness = brightness_->value();
  fx_.Contrast = contrast_->value();
  fx_.Saturation = saturation_->value();
  fx_.Gamma = gamma_->value();
  fx_.AutoLevels = autoLevels_->isChecked();
  fx_.AutoLevelsPerChannel = autoLevelsPerChannel_->isChecked();
  fx_.ColorTone = toneGray_->isChecked() ? TColorTone::Grayscale : toneSepia_->isChecked() ? TColorTone::Sepia
                                                                                           : TColorTone::None;

  fx_.CanvasEnabled = switches_[swCanvas]->isChecked();
  // Size is tested first, then aspect ratio; otherwise the mode is border.
  fx_.CanvasMode = canvasSize_->isChecked()     ? TCanvasMode::Size
                   : canvasAspect_->isChecked() ? TCanvasMode::AspectRatio
                                                : TCanvasMode::Border;
  fx_.BorderInPercent = borderUnit_->currentIndex() == 1;
  fx_.BorderLeft = borderLeft_->value();
  fx_.BorderTop = borderTop_->value();
  fx_.BorderRight = borderRight_->value();
  fx_.BorderBottom = borderBottom_->value();
  fx_.CanvasWidth = canvasW_->value();
  fx_.CanvasHeight = canvasH_->value();
  fx_.CanvasAspectWidth = canvasAspectW_->value();
  fx_.CanvasAspectHeight = canvasAspectH_->value();
  fx_.CanvasAnchor = canvasAnchor_->currentIndex();
  const QColor c = canvasColor_->Color();
  fx_.CanvasColor = RGBColor(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
}

// Returns the first failing rule's message, or an empty string when all pass. Only enabled effects
// are checked, and only in the mode actually chosen: a crop ratio of 0:9 passes while crop is off
// or in rectangle mode. Rectangle sizes of 0 are always accepted, because 0 means "to the edge".
QString TFormEffects::ValidateRetouch() const {
  if (switches_[swCrop]->isChecked() && cropAspect_->isChecked() &&
      (cropAspectW_->value() <= 0 || cropAspectH_->value() <= 0))
    return tr("The aspect ratio in Crop tab must be greater than 0.");
  if (switches_[swCanvas]->isChecked() && canvasSize_->isChecked() && (canvasW_->value() <= 0 || canvasH_->value() <= 0))
    return tr("The size in Canvas tab must be greater than 0.");
  if (switches_[swCanvas]->isChecked() && canvasAspect_->isChecked() &&
      (canvasAspectW_->value() <= 0 || canvasAspectH_->value() <= 0))
    return tr("The aspect ratio in Canvas tab must be greater than 0.");
  return {};
}
