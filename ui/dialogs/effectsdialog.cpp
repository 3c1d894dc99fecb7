// The Effects dialog: its tabs, loading and storing the settings, the switches, the pick lists and
// Preview. The two watermark previews live in effectswatermark.cpp and effectstext.cpp, sharpen,
// crop, adjustments and canvas in effectsretouch.cpp.
#include "ui/dialogs/effectsdialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "imaging/proc/imagevect.h"
#include "ui/common/dialogs.h"
#include "ui/dialogs/conversionpreview.h"
#include "ui/dialogs/effectsdialog_internal.h"
#include "ui/theme/colorscheme.h"
#include "ui/widgets/colorswatch.h"
#include "ui/widgets/imageviewwidget.h"
#include "ui/widgets/numberedit.h"

namespace {

// The position of each name is what gets stored as ResampleFilter, so the order must not change;
// an index outside the list loads as no selection.
const QStringList kFilters = {"None",     "Triangle", "Hermite",    "Bell",   "Spline",   "Lanczos3 (Default)",
                              "Mitchell", "Nearest",  "Linear",     "FastLinear", "Bilinear", "Bicubic"};
// Item 0 is a prompt that PickSize ignores; every other item must keep the "W x H" form, with
// spaces round the x, for PickSize to split it.
const QStringList kSizes = {"<Pick a Standard Size>", "120 x 90",   "160 x 120",   "200 x 150",  "320 x 240",
                            "400 x 300",              "640 x 480",  "800 x 600",   "1024 x 600", "1024 x 768",
                            "1200 x 900",             "1280 x 800", "1280 x 1024", "1366 x 768", "1440 x 900",
                            "1600 x 1200",            "1920 x 1080"};
// PickPercentage reads only the digits before the first '%', so the words in brackets do not
// matter: "300% (Triple Size)" gives 300.
const QStringList kPercentages = {"<Pick a Standard Size>", "25%", "50% (Half Size)", "150%", "200% (Double Size)",
                                  "250%", "300% (Triple Size)", "400%", "500%"};
// The index in this list is stored as PredefinedSide: 0 Width, 1 Height, 2 Long Side, 3 Short
// Side.
const QStringList kSides = {"Width", "Height", "Long Side", "Short Side"};
const QStringList kMegapixels = {"<Pick a Standard Size>", "0.3", "0.5", "1", "2", "3", "5", "8", "12", "16", "24"};
// Each item after the prompt must be a bare integer, because PickSide reads it with toInt.
const QStringList kSideLengths = {"<Pick a Standard Size>", "100", "120", "160", "200", "320", "400", "480", "600",
                                  "640", "768", "800", "900", "1024", "1200", "1280", "1600", "2000"};

// The "on" mark of a tab whose effect is switched on.
QIcon OnIcon() {
  // The mark grows with the touch scale: at scale 1 it is 16 pixels wide and its tick is drawn 2
  // pixels thick.
  const int side = int(16 * TouchScale());
  QPixmap pm(side, side);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(46, 160, 67));
  // The circle is inset by half a pixel on each side, so its antialiased edge stays inside the
  // pixmap.
  p.drawEllipse(QRectF(0.5, 0.5, side - 1, side - 1));
  p.setPen(QPen(Qt::white, side / 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The tick points are fractions of the side: at 16 pixels they fall at about (4.3, 8.3), (7.0,
  // 11.0) and (11.8, 5.4).
  p.drawPolyline(QPolygonF({QPointF(side * 0.27, side * 0.52), QPointF(side * 0.44, side * 0.69),
                            QPointF(side * 0.74, side * 0.34)}));
  return QIcon(pm);
}

// Returns -1 for a stored value out of range. setCurrentIndex(-1) then leaves the list empty, and
// Store skips negative indexes, so the old stored value is kept. For example, ClampIndex(9, 9)
// gives -1 and ClampIndex(8, 9) gives 8.
int ClampIndex(int value, int count) { return value >= 0 && value < count ? value : -1; }

}  // namespace

// The nine positions run row by row over a 3 x 3 grid. Their indexes are stored as positions and
// anchors, which is why those lists are clamped with a count of 9.
const QStringList& EffectsPositionNames() {
  static const QStringList names = {"Top Left",    "Top Center", "Top Right",     "Center Left", "Center",
                                    "Center Right", "Bottom Left", "Bottom Center", "Bottom Right"};
  return names;
}

// The size of a watermark preview: 360 x 200 at touch scale 1, and larger in proportion on touch
// screens.
QSize EffectsPreviewSize() { return QSize(int(360 * TouchScale()), int(200 * TouchScale())); }

// Hands the new switch and body back through the reference arguments, so the caller can store them
// in switches_ and tabBodies_. The body gets all the spare height, and UpdateSwitches hides it
// while the switch is off.
QWidget* TabPage(QCheckBox*& sw, QWidget*& body, const QString& caption, const char* name) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  sw = new QCheckBox(caption, page);
  sw->setObjectName(name);
  QFont bold = sw->font();
  bold.setBold(true);
  sw->setFont(bold);
  body = new QWidget(page);
  layout->addWidget(sw);
  layout->addWidget(body, 1);
  return page;
}

// Eighteen visible rows fit the longest list here, the side lengths, so it opens without a scroll
// bar.
QComboBox* MakeList(QWidget* parent, const char* name, const QStringList& items) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->addItems(items);
  c->setMaxVisibleItems(18);
  return c;
}

// Width is set only as a minimum, so a layout may still widen the edit.
TNumberEdit* MakeNumberEdit(QWidget* parent, const char* name, int minimum, int maximum, bool digitsOnly) {
  auto* e = new TNumberEdit(minimum, maximum, digitsOnly, parent);
  e->setObjectName(name);
  e->setMinimumWidth(int(76 * TouchScale()));
  return e;
}

// fx_ is a reference to the caller's settings: Store writes straight into them. source_ is asked
// for the file to preview only when Preview is pressed.
TFormEffects::TFormEffects(TEffectSettings& fx, TConversionPreviewSource source, TFormConversionPreview& preview,
                           QWidget* parent)
    : TCenteredDialog(parent), fx_(fx), source_(std::move(source)), preview_(preview) {
  setWindowTitle(tr("Effects"));
  setObjectName("FormEffects");
  // Window-modal blocks input only to the parent window, not to the whole application.
  setWindowModality(Qt::WindowModal);
  UseHintFontFace(this);

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("PageControl");
  // In the order the effects apply.
  auto add = [this](QWidget* page, const QString& caption, std::initializer_list<TSwitch> on) {
    tabs_->addTab(page, caption);
    for (TSwitch sw : on) switchPage_[sw] = page;
  };
  add(BuildCropTab(), tr("Crop"), {swCrop});
  add(BuildResizeTab(), tr("Resize"), {swResize, swSharpen});
  add(BuildFlipTab(), tr("Flip"), {swFlip});
  add(BuildRotateTab(), tr("Rotate"), {swRotate});
  add(BuildAdjustTab(), tr("Adjust"), {swAdjust});
  add(BuildCanvasTab(), tr("Canvas"), {swCanvas});
  add(BuildWatermarkTab(), tr("Watermark Image"), {swWatermark});
  // Kept in a member so the currentChanged handler below can tell when the text tab is opened.
  textPage_ = BuildTextTab();
  add(textPage_, tr("Watermark Text"), {swText});
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    // The text preview is rebuilt each time its tab is opened, not only when a control on it
    // changes.
    if (tabs_->widget(index) == textPage_) RebuildTextPreview();
  });

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName("ButtonOK");
  // Only OK is the default button; Preview and Cancel have auto-default turned off, so Enter in an
  // edit presses OK.
  ok->setDefault(true);
  QPushButton* previewButton = buttons->addButton(tr("&Preview"), QDialogButtonBox::ActionRole);
  previewButton->setObjectName("ButtonPreview");
  previewButton->setAutoDefault(false);
  QPushButton* cancel = buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName("ButtonCancel");
  cancel->setAutoDefault(false);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Preview is an action-role button, so pressing it leaves the dialog open.
  connect(previewButton, &QPushButton::clicked, this, &TFormEffects::Preview);

  auto* order = new QLabel(tr("Effects apply from the first tab to the last."), this);
  order->setObjectName("LabelEffectOrder");
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(order, 1);
  bottom->addWidget(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addLayout(bottom);

  // This loop needs every Build*Tab call above to have filled switches_ and tabBodies_, including
  // the switches built in the other dialog files.
  for (int i = 0; i < swCount; ++i) {
    connect(switches_[i], &QCheckBox::toggled, this, &TFormEffects::UpdateSwitches);
    // A switched-off tab keeps the room of its controls: the dialog keeps one size and every tab shows.
    QSizePolicy policy = tabBodies_[i]->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    tabBodies_[i]->setSizePolicy(policy);
  }
  // With scroll buttons off, the tab bar has to fit all eight tabs, which widens the dialog.
  tabs_->setUsesScrollButtons(false);
  tabs_->setCurrentWidget(switchPage_[swResize]);  // the effect most runs use
  // Load runs last because it writes to controls on every tab.
  Load();
}

// The two watermark views are given no holder before the dialog's members are destroyed.
TFormEffects::~TFormEffects() {
  wmView_->SetHolder(nullptr);
  txtView_->SetHolder(nullptr);
}

// updating_ is cleared only after the base class has shown the dialog.
void TFormEffects::showEvent(QShowEvent* e) {
  TCenteredDialog::showEvent(e);
  updating_ = false;
}

// ------------------------------------------------------------------------------------ tabs


QWidget* TFormEffects::BuildResizeTab() {
  // The switch and body come back through the TabPage reference arguments; every control below is
  // parented to that body.
  QWidget* page = TabPage(switches_[swResize], tabBodies_[swResize], tr("Resize"), "CheckBoxResize");
  QWidget* body = tabBodies_[swResize];
  filter_ = MakeList(body, "ComboBoxResampleFilter", kFilters);
  filter_->setToolTip(tr("Destination filter"));
  inPixels_ = new QRadioButton(tr("In Pixels"), body);
  inPixels_->setObjectName("RadioButtonInPixels");
  inPercentage_ = new QRadioButton(tr("In Percentage"), body);
  inPercentage_->setObjectName("RadioButtonInPercentage");
  resizeBased_ = new QRadioButton(tr("Resize based on one side"), body);
  resizeBased_->setObjectName("RadioButtonResizeBased");
  fitInside_ = new QRadioButton(tr("Fit inside"), body);
  fitInside_->setObjectName("RadioButtonFitInside");
  fill_ = new QRadioButton(tr("Fill and crop"), body);
  fill_->setObjectName("RadioButtonFill");
  megapixels_ = new QRadioButton(tr("Megapixels"), body);
  megapixels_->setObjectName("RadioButtonMegapixels");
  neverEnlarge_ = new QCheckBox(tr("Only shrink, never enlarge"), body);
  neverEnlarge_->setObjectName("CheckBoxNeverEnlarge");
  resizeHint_ = new QLabel(body);
  resizeHint_->setObjectName("LabelResizeHint");
  resizeHint_->setWordWrap(true);
  resizePages_ = new QStackedWidget(body);
  resizePages_->setObjectName("PageControlResize");

  // Page 0: in pixels, and the box of fit and fill.
  auto* pixels = new QWidget;
  // The edits accept 0 up to 32767, but Validate rejects 0 for the width-and-height modes while
  // Resize is on.
  newWidth_ = MakeNumberEdit(pixels, "EditNewWidth", 0, 32767, true);
  newHeight_ = MakeNumberEdit(pixels, "EditNewHeight", 0, 32767, true);
  pickSize_ = MakeList(pixels, "ComboBoxPickSize", kSizes);
  fillAnchorLabel_ = new QLabel(tr("Keep:"), pixels);
  // The anchor list is built on the pixel page but shown only in Fill mode.
  fillAnchor_ = MakeList(pixels, "ComboBoxFillAnchor", EffectsPositionNames());
  auto* pixelsGrid = new QGridLayout(pixels);
  pixelsGrid->addWidget(new QLabel(tr("New Width:"), pixels), 0, 0);
  pixelsGrid->addWidget(newWidth_, 0, 1);
  pixelsGrid->addWidget(new QLabel(tr("New Height:"), pixels), 1, 0);
  pixelsGrid->addWidget(newHeight_, 1, 1);
  pixelsGrid->addWidget(pickSize_, 2, 0, 1, 3);
  pixelsGrid->addWidget(fillAnchorLabel_, 3, 0);
  pixelsGrid->addWidget(fillAnchor_, 3, 1, 1, 2);
  pixelsGrid->setColumnStretch(2, 1);
  pixelsGrid->setRowStretch(4, 1);

  // Page 1: in percentage.
  auto* percent = new QWidget;
  // Percentages from 0 to 999; Validate rejects 0 when the percentage mode is used.
  percentage_ = MakeNumberEdit(percent, "EditPercentage", 0, 999, true);
  pickPercentage_ = MakeList(percent, "ComboBoxPercentage", kPercentages);
  auto* percentGrid = new QGridLayout(percent);
  percentGrid->addWidget(new QLabel(tr("Percentage:"), percent), 0, 0);
  percentGrid->addWidget(percentage_, 0, 1);
  percentGrid->addWidget(new QLabel("%", percent), 0, 2);
  percentGrid->addWidget(pickPercentage_, 1, 0, 1, 4);
  percentGrid->setColumnStretch(3, 1);
  percentGrid->setRowStretch(2, 1);

  // Page 2: one side.
  auto* side = new QWidget;
  predefinedSide_ = MakeList(side, "ComboBoxPredefined", kSides);
  sideLength_ = MakeNumberEdit(side, "EditResizeBased", 0, 32767, true);
  pickSide_ = MakeList(side, "ComboBoxResizeBased", kSideLengths);
  auto* sideGrid = new QGridLayout(side);
  sideGrid->addWidget(new QLabel(tr("Predefined Side:"), side), 0, 0);
  sideGrid->addWidget(predefinedSide_, 0, 1, 1, 2);
  sideGrid->addWidget(new QLabel(tr("exactly = "), side), 1, 0);
  sideGrid->addWidget(sideLength_, 1, 1);
  sideGrid->addWidget(new QLabel(tr("pixels"), side), 1, 2);
  sideGrid->addWidget(pickSide_, 2, 0, 1, 4);
  sideGrid->setColumnStretch(3, 1);
  sideGrid->setRowStretch(3, 1);

  // Page 3: megapixels.
  auto* area = new QWidget;
  // Up to 2000 million pixels, with two decimals and steps of 0.5.
  megapixelCount_ = new QDoubleSpinBox(area);
  megapixelCount_->setObjectName("EditMegapixels");
  megapixelCount_->setRange(0, 2000);
  megapixelCount_->setDecimals(2);
  megapixelCount_->setSingleStep(0.5);
  megapixelCount_->setMinimumWidth(int(76 * TouchScale()));
  pickMegapixels_ = MakeList(area, "ComboBoxMegapixels", kMegapixels);
  auto* areaGrid = new QGridLayout(area);
  areaGrid->addWidget(new QLabel(tr("At most:"), area), 0, 0);
  areaGrid->addWidget(megapixelCount_, 0, 1);
  areaGrid->addWidget(new QLabel(tr("million pixels"), area), 0, 2);
  areaGrid->addWidget(pickMegapixels_, 1, 0, 1, 4);
  areaGrid->setColumnStretch(3, 1);
  areaGrid->setRowStretch(2, 1);

  // The order in which pages are added is the page index that ResizeModeChanged selects: 0 pixels,
  // 1 percentage, 2 one side, 3 megapixels.
  resizePages_->addWidget(pixels);
  resizePages_->addWidget(percent);
  resizePages_->addWidget(side);
  resizePages_->addWidget(area);

  auto* grid = new QGridLayout(body);
  grid->setContentsMargins(20, 6, 6, 6);
  grid->addWidget(new QLabel(tr("Filter:"), body), 0, 0);
  grid->addWidget(filter_, 0, 1);
  auto* modes = new QVBoxLayout;
  for (QRadioButton* r : {inPixels_, inPercentage_, resizeBased_, fitInside_, fill_, megapixels_}) modes->addWidget(r);
  modes->addStretch(1);
  grid->addLayout(modes, 1, 0, 1, 2, Qt::AlignTop);
  grid->addWidget(resizePages_, 1, 2, Qt::AlignTop);
  grid->addWidget(resizeHint_, 2, 0, 1, 3);
  grid->addWidget(neverEnlarge_, 3, 0, 1, 3);
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(4, 1);
  grid->setHorizontalSpacing(14);

  // Switching modes emits toggled from both the button turned off and the one turned on, so
  // ResizeModeChanged runs twice. Each run reads the current state, so both give the same result.
  for (QRadioButton* r : {inPixels_, inPercentage_, resizeBased_, fitInside_, fill_, megapixels_})
    connect(r, &QRadioButton::toggled, this, &TFormEffects::ResizeModeChanged);
  // activated fires only when the user picks an item, not on setCurrentIndex, so loading values
  // never goes through these handlers.
  connect(pickSize_, &QComboBox::activated, this, &TFormEffects::PickSize);
  connect(pickPercentage_, &QComboBox::activated, this, &TFormEffects::PickPercentage);
  connect(pickSide_, &QComboBox::activated, this, &TFormEffects::PickSide);
  connect(pickMegapixels_, &QComboBox::activated, this, [this](int index) {
    // Index 0 is the prompt and is skipped, as in the other pick handlers.
    if (index > 0) megapixelCount_->setValue(pickMegapixels_->itemText(index).toDouble());
  });
  // The sharpen controls go onto the same page as Resize, below its body, which is why the
  // constructor maps swSharpen to this page.
  BuildSharpenGroup(page);
  return page;
}

// Falls back to InPixels when no mode button is checked.
TResizeMode TFormEffects::ResizeMode() const {
  if (inPercentage_->isChecked()) return TResizeMode::InPercentage;
  if (resizeBased_->isChecked()) return TResizeMode::ResizeBased;
  if (fitInside_->isChecked()) return TResizeMode::FitInside;
  if (fill_->isChecked()) return TResizeMode::Fill;
  if (megapixels_->isChecked()) return TResizeMode::Megapixels;
  return TResizeMode::InPixels;
}

// Fit inside and Fill share page 0 with In Pixels, because they need the same width and height.
// Fill alone shows the anchor list. For example, Megapixels selects page 3 and hides the anchor.
void TFormEffects::ResizeModeChanged() {
  const TResizeMode mode = ResizeMode();
  int pageIndex = 0;
  QString hint;
  switch (mode) {
    case TResizeMode::InPixels: hint = tr("Exactly this size; the aspect ratio may change."); break;
    case TResizeMode::InPercentage: pageIndex = 1; hint = tr("Both sides scaled alike."); break;
    case TResizeMode::ResizeBased: pageIndex = 2; hint = tr("The other side keeps the aspect ratio."); break;
    case TResizeMode::FitInside: hint = tr("As large as fits inside the width and height, aspect ratio kept."); break;
    case TResizeMode::Fill: hint = tr("Covers the width and height, then the part to keep is cut out."); break;
    case TResizeMode::Megapixels: pageIndex = 3; hint = tr("At most this many pixels, aspect ratio kept."); break;
  }
  resizePages_->setCurrentIndex(pageIndex);
  resizeHint_->setText(hint);
  fillAnchorLabel_->setVisible(mode == TResizeMode::Fill);
  fillAnchor_->setVisible(mode == TResizeMode::Fill);
}

// Horizontal and vertical flips are separate check boxes, so both can be on at once.
QWidget* TFormEffects::BuildFlipTab() {
  QWidget* page = TabPage(switches_[swFlip], tabBodies_[swFlip], tr("Flip"), "CheckBoxFlip");
  QWidget* body = tabBodies_[swFlip];
  flipH_ = new QCheckBox(tr("Flip Horizontally"), body);
  flipH_->setObjectName("CheckBoxFlipHorizontally");
  flipV_ = new QCheckBox(tr("Flip Vertically"), body);
  flipV_->setObjectName("CheckBoxFlipVertically");
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(20, 6, 6, 6);
  layout->addWidget(flipH_);
  layout->addWidget(flipV_);
  layout->addStretch(1);
  return page;
}

QWidget* TFormEffects::BuildRotateTab() {
  QWidget* page = TabPage(switches_[swRotate], tabBodies_[swRotate], tr("Rotate"), "CheckBoxRotate");
  QWidget* body = tabBodies_[swRotate];
  // The object names are kept exactly as written, including "Rotatex90" and "Rotatex180".
  rotateMinus90_ = new QRadioButton("-90", body);
  rotateMinus90_->setObjectName("RadioButtonRotatex90");
  rotate90_ = new QRadioButton("90", body);
  rotate90_->setObjectName("RadioButtonRotate90");
  rotate180_ = new QRadioButton("180", body);
  rotate180_->setObjectName("RadioButtonRotatex180");
  // At most one; none at all until the user picks one.
  auto* group = new QButtonGroup(body);
  group->setExclusive(true);
  for (QRadioButton* r : {rotateMinus90_, rotate90_, rotate180_}) group->addButton(r);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(20, 6, 6, 6);
  layout->addWidget(rotateMinus90_);
  layout->addWidget(rotate90_);
  layout->addWidget(rotate180_);
  layout->addStretch(1);
  return page;
}

// ------------------------------------------------------------------------------------ load and store

void TFormEffects::Load() {
  // loading_ makes UpdateSwitches skip the watermark loads it would start when a switch is set.
  // updating_ stays set until the controls hold the stored values.
  loading_ = true;
  updating_ = true;
  switches_[swResize]->setChecked(fx_.ResizeEnabled);
  switches_[swFlip]->setChecked(fx_.FlipEnabled);
  switches_[swRotate]->setChecked(fx_.RotateEnabled);
  switches_[swWatermark]->setChecked(fx_.WatermarkImageEnabled);
  switches_[swText]->setChecked(fx_.WatermarkTextEnabled);

  // An out-of-range stored index clears the selection rather than picking a wrong item.
  filter_->setCurrentIndex(ClampIndex(fx_.ResampleFilter, filter_->count()));
  switch (fx_.ResizeMode) {
    case TResizeMode::InPixels: inPixels_->setChecked(true); break;
    case TResizeMode::InPercentage: inPercentage_->setChecked(true); break;
    case TResizeMode::ResizeBased: resizeBased_->setChecked(true); break;
    case TResizeMode::FitInside: fitInside_->setChecked(true); break;
    case TResizeMode::Fill: fill_->setChecked(true); break;
    case TResizeMode::Megapixels: megapixels_->setChecked(true); break;
  }
  // toggled fires only on a change, so when the stored mode's button was already checked no signal
  // comes; this call brings the page and hint up to date in every case.
  ResizeModeChanged();
  neverEnlarge_->setChecked(fx_.NeverEnlarge);
  fillAnchor_->setCurrentIndex(ClampIndex(fx_.FillAnchor, 9));
  megapixelCount_->setValue(fx_.Megapixels);
  newWidth_->setValue(fx_.NewWidth);
  newHeight_->setValue(fx_.NewHeight);
  percentage_->setValue(fx_.Percentage);
  predefinedSide_->setCurrentIndex(ClampIndex(fx_.PredefinedSide, predefinedSide_->count()));
  sideLength_->setValue(fx_.SideLength);

  flipH_->setChecked(fx_.FlipHorizontally);
  flipV_->setChecked(fx_.FlipVertically);
  rotateMinus90_->setChecked(fx_.RotateMinus90);
  rotate90_->setChecked(fx_.Rotate90);
  rotate180_->setChecked(fx_.Rotate180);

  wmFile_->setText(QString::fromStdString(fx_.WatermarkFile));
  // The slider and the spin box both get the value, but Store reads only the slider.
  wmTrack_->setValue(fx_.WatermarkTransparency);
  wmTransparency_->setValue(fx_.WatermarkTransparency);
  wmPosition_->setCurrentIndex(ClampIndex(fx_.WatermarkPosition, 9));
  wmX_->setValue(fx_.WatermarkXOffset);
  wmY_->setValue(fx_.WatermarkYOffset);

  memo_->setPlainText(QString::fromStdString(fx_.WatermarkText));
  // Left maps to button 0, Center to 1, and any other value to button 2.
  align_[fx_.TextAlignment == TTextAlignment::Left ? 0 : fx_.TextAlignment == TTextAlignment::Center ? 1 : 2]
      ->setChecked(true);
  shadow_->setChecked(fx_.TextShadow);
  background_->setChecked(fx_.TextBackground);
  // The background color is stored packed; its red, green and blue parts are unpacked here and
  // packed again by RGBColor in Store.
  swatch_->SetColor(QColor(GetRValue(fx_.TextBackgroundColor), GetGValue(fx_.TextBackgroundColor),
                           GetBValue(fx_.TextBackgroundColor)));
  font_ = QFont(QString::fromStdString(fx_.TextFontName));
  // A stored size of 0 or less loads as 1 point.
  font_.setPointSize(std::max(1, fx_.TextFontSize));
  // TextFontStyle is a set of bit flags, one per font style, packed back into a byte in Store.
  font_.setBold(fx_.TextFontStyle & fsBold);
  font_.setItalic(fx_.TextFontStyle & fsItalic);
  font_.setUnderline(fx_.TextFontStyle & fsUnderline);
  font_.setStrikeOut(fx_.TextFontStyle & fsStrikeOut);
  fontColor_ = fx_.TextFontColor;
  txtPosition_->setCurrentIndex(ClampIndex(fx_.TextPosition, 9));
  txtX_->setValue(fx_.TextXOffset);
  txtY_->setValue(fx_.TextYOffset);
  boxWidth_->setValue(fx_.TextBoxWidth);
  boxHeight_->setValue(fx_.TextBoxHeight);
  txtTrack_->setValue(fx_.TextTransparency);
  txtTransparency_->setValue(fx_.TextTransparency);
  LoadRetouch();
  updating_ = false;
  loading_ = false;

  // The visibility and preview updates of every tab, once.
  UpdateSwitches();
  ShowCurrentFont();
  AlignmentChanged();
  BackgroundToggled();
  // The watermark image is read from its file only when that effect is on.
  if (fx_.WatermarkImageEnabled) LoadWatermark(wmFile_->text());
  RebuildTextPreview();
}

// Writes every control back into the caller's settings. A list with no selection keeps its earlier
// stored index.
void TFormEffects::Store() {
  fx_.ResizeEnabled = switches_[swResize]->isChecked();
  if (filter_->currentIndex() >= 0) fx_.ResampleFilter = filter_->currentIndex();
  fx_.ResizeMode = ResizeMode();
  fx_.NeverEnlarge = neverEnlarge_->isChecked();
  if (fillAnchor_->currentIndex() >= 0) fx_.FillAnchor = fillAnchor_->currentIndex();
  fx_.Megapixels = megapixelCount_->value();
  fx_.NewWidth = newWidth_->value();
  fx_.NewHeight = newHeight_->value();
  fx_.Percentage = percentage_->value();
  if (predefinedSide_->currentIndex() >= 0) fx_.PredefinedSide = predefinedSide_->currentIndex();
  fx_.SideLength = sideLength_->value();
  fx_.FlipEnabled = switches_[swFlip]->isChecked();
  fx_.FlipHorizontally = flipH_->isChecked();
  fx_.FlipVertically = flipV_->isChecked();
  fx_.RotateEnabled = switches_[swRotate]->isChecked();
  fx_.RotateMinus90 = rotateMinus90_->isChecked();
  fx_.Rotate90 = rotate90_->isChecked();
  fx_.Rotate180 = rotate180_->isChecked();
  fx_.WatermarkImageEnabled = switches_[swWatermark]->isChecked();
  fx_.WatermarkFile = wmFile_->text().toStdString();
  fx_.WatermarkTransparency = wmTrack_->value();
  if (wmPosition_->currentIndex() >= 0) fx_.WatermarkPosition = wmPosition_->currentIndex();
  fx_.WatermarkXOffset = wmX_->value();
  fx_.WatermarkYOffset = wmY_->value();
  fx_.WatermarkTextEnabled = switches_[swText]->isChecked();
  // Line feeds only: the text renderer breaks lines at them.
  fx_.WatermarkText = memo_->toPlainText().toStdString();
  fx_.TextAlignment = Alignment();
  fx_.TextShadow = shadow_->isChecked();
  fx_.TextBackground = background_->isChecked();
  const QColor bg = swatch_->Color();
  fx_.TextBackgroundColor = RGBColor(uint8_t(bg.red()), uint8_t(bg.green()), uint8_t(bg.blue()));
  fx_.TextFontName = font_.family().toStdString();
  // pointSize() is not positive when the font size is not held in whole points; the fractional
  // size is then rounded to the nearest point.
  fx_.TextFontSize = font_.pointSize() > 0 ? font_.pointSize() : int(font_.pointSizeF() + 0.5);
  fx_.TextFontColor = fontColor_;
  fx_.TextFontStyle = uint8_t((font_.bold() ? fsBold : 0) | (font_.italic() ? fsItalic : 0) |
                              (font_.underline() ? fsUnderline : 0) | (font_.strikeOut() ? fsStrikeOut : 0));
  if (txtPosition_->currentIndex() >= 0) fx_.TextPosition = txtPosition_->currentIndex();
  fx_.TextXOffset = txtX_->value();
  fx_.TextYOffset = txtY_->value();
  fx_.TextBoxWidth = boxWidth_->value();
  fx_.TextBoxHeight = boxHeight_->value();
  // Read from the slider, as with the image watermark.
  fx_.TextTransparency = txtTrack_->value();
  StoreRetouch();
}

// Settings reach fx_ through Store here, on OK. Cancel does no storing, but Preview already
// stores, so values sent to a preview stay in fx_ even if the dialog is cancelled afterwards.
void TFormEffects::accept() {
  Store();
  QDialog::accept();
}

// ------------------------------------------------------------------------------------ switches, lists

void TFormEffects::UpdateSwitches() {
  // The icon is built once, on the first call, and then shared by every marked tab.
  static const QIcon on = OnIcon();
  // A hidden body keeps its room, as the constructor set up, so the tab does not change size.
  for (int i = 0; i < swCount; ++i) tabBodies_[i]->setVisible(switches_[i]->isChecked());
  for (int t = 0; t < tabs_->count(); ++t) {
    bool any = false;
    // A tab is marked when any switch mapped to it is on. For example, the Resize tab is marked
    // when only sharpen is switched on.
    for (int i = 0; i < swCount; ++i) any = any || (switchPage_[i] == tabs_->widget(t) && switches_[i]->isChecked());
    tabs_->setTabIcon(t, any ? on : QIcon());
  }
  // While Load runs, it does these updates itself once at the end.
  if (loading_) return;
  // A watermark switched on shows its preview at once.
  QObject* s = sender();
  if (s == switches_[swWatermark] && switches_[swWatermark]->isChecked()) LoadWatermark(wmFile_->text());
  if (s == switches_[swText] && switches_[swText]->isChecked()) RebuildTextPreview();
}

// For "1024 x 768", " x " is found at 4, so the width is left(4) = 1024 and the height is mid(7) =
// 768. A missing separator leaves both edits unchanged.
void TFormEffects::PickSize(int index) {
  if (index <= 0) return;
  const QString item = pickSize_->itemText(index);
  const int x = item.indexOf(" x ");
  if (x < 0) return;
  newWidth_->setValue(item.left(x).toInt());
  newHeight_->setValue(item.mid(x + 3).toInt());
}

// For "50% (Half Size)", '%' is at 2, so left(2) gives 50.
void TFormEffects::PickPercentage(int index) {
  if (index <= 0) return;
  const QString item = pickPercentage_->itemText(index);
  percentage_->setValue(item.left(item.indexOf('%')).toInt());
}

void TFormEffects::PickSide(int index) {
  if (index <= 0) return;
  // A bare number such as "1280" sets the side length to 1280.
  sideLength_->setValue(pickSide_->itemText(index).toInt());
}

// ------------------------------------------------------------------------------------ preview

bool TFormEffects::Validate() {
  QString message;
  if (switches_[swResize]->isChecked()) {
    const TResizeMode mode = ResizeMode();
    // The modes that use the width and height edits need both to be above 0.
    const bool box = mode == TResizeMode::InPixels || mode == TResizeMode::FitInside || mode == TResizeMode::Fill;
    if (box && (newWidth_->value() <= 0 || newHeight_->value() <= 0))
      message = tr("New size in Resize tab must be greater than 0.");
    else if (mode == TResizeMode::InPercentage && percentage_->value() <= 0)
      message = tr("Percentage in Resize tab must be greater than 0.");
    else if (mode == TResizeMode::ResizeBased && sideLength_->value() <= 0)
      message = tr("The number of pixels in Resize tab must be greater than 0.");
    else if (mode == TResizeMode::Megapixels && megapixelCount_->value() <= 0)
      message = tr("Megapixels in Resize tab must be greater than 0.");
  }
  if (message.isEmpty()) message = ValidateRetouch();
  if (message.isEmpty()) return true;
  ShowInformation(this, message);
  return false;
}

// The settings are stored into fx_ before RunPreview, so the preview uses what the dialog shows
// now. Nothing runs if validation fails, or if source_ is empty or returns an empty name.
void TFormEffects::Preview() {
  if (!Validate()) return;
  const std::string file = source_ ? source_() : std::string();
  if (file.empty()) {
    ShowInformation(this, tr("The input file list is empty. There is no image to preview."));
    return;
  }
  Store();
  preview_.RunPreview(file, fx_);
}
