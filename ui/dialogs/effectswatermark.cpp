// The Effects dialog's image watermark tab: its controls and the preview in which the watermark is a
// layer the mouse can move. Offsets are always relative to the corner that the chosen position gives
// in the preview, the same arithmetic the conversion uses on each image.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QToolButton>
#include <exception>

#include "imaging/proc/imageview.h"
#include "ui/common/dialogs.h"
#include "ui/common/imagefilter.h"
#include "ui/dialogs/effectsdialog.h"
#include "ui/dialogs/effectsdialog_internal.h"
#include "ui/theme/colorscheme.h"
#include "ui/widgets/imageviewwidget.h"
#include "ui/widgets/numberedit.h"

namespace {

// Guards the handlers that update each other.
struct TUpdating {
  // Sets the shared flag for as long as the guard lives and clears it when the guard is destroyed.
  // While it is set, a handler's setValue calls that fire the other handlers return at once
  // instead of moving the layer or echoing the value back.
  explicit TUpdating(bool& flag) : flag_(flag) { flag_ = true; }
  ~TUpdating() { flag_ = false; }
  bool& flag_;
};

}  // namespace

// Fills tab 3's body with the controls and builds a preview holder whose layer 0 is a plain
// background of the preview size; a loaded watermark becomes layer 1. It then connects the
// handlers below and returns the page TabPage made.
QWidget* TFormEffects::BuildWatermarkTab() {
  QWidget* page = TabPage(switches_[3], tabBodies_[3], tr("Add Watermark"), "CheckBoxAddWatermark");
  QWidget* body = tabBodies_[3];
  wmFile_ = new QLineEdit(body);
  wmFile_->setObjectName("EditWatermark");
  auto* browse = new QToolButton(body);
  browse->setObjectName("ButtonBrowseWatermark");
  browse->setText("...");
  wmTrack_ = new QSlider(Qt::Horizontal, body);
  wmTrack_->setObjectName("TrackBarTransparency");
  // Both the track bar and the number edit span 0 to 255, so a value copied from one to the other
  // is never clamped.
  wmTrack_->setRange(0, 255);
  wmTrack_->setPageStep(16);
  wmTransparency_ = MakeNumberEdit(body, "EditTransparency", 0, 255, true);
  wmTransparency_->setButtonSymbols(QAbstractSpinBox::NoButtons);
  wmPosition_ = MakeList(body, "cmbPosition", EffectsPositionNames());
  wmX_ = MakeNumberEdit(body, "EditXOffset", -32766, 32767, true);
  wmY_ = MakeNumberEdit(body, "EditYOffset", -32766, 32767, true);

  wmImage_ = std::make_unique<TImageView>();
  wmImage_->Proc().AutoUndo = false;
  const QSize size = EffectsPreviewSize();
  // The background is exactly the preview size that WatermarkCorner places against, so layer
  // coordinates are preview pixels.
  wmImage_->LayerAt(0).Bitmap->Allocate(size.width(), size.height(), ie24RGB);
  wmImage_->LayerAt(0).Bitmap->Fill(kEffectsPreviewBackground);
  wmView_ = new TImageViewWidget(body);
  wmView_->setObjectName("ImageViewWatermark");
  // The view is fixed to the bitmap's size, with scroll bars hidden, centering off and mouse
  // panning off. The LayerLeft and LayerTop values the handlers write and read are then positions
  // in that bitmap.
  wmView_->setFixedSize(size);
  wmView_->SetScrollBarsVisible(false);
  wmView_->SetCenterImage(false);
  wmView_->SetWheelZoomStep(0);
  wmView_->SetMousePan(false);
  wmView_->SetLayersMovable(true);
  wmView_->SetBackgroundColor(QColor(43, 48, 64));
  wmView_->SetHolder(wmImage_.get());

  auto* grid = new QGridLayout(body);
  grid->setContentsMargins(20, 6, 6, 6);
  grid->addWidget(new QLabel(tr("Watermark Image:"), body), 0, 0);
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(wmFile_, 1);
  fileRow->addWidget(browse);
  grid->addLayout(fileRow, 0, 1, 1, 3);
  grid->addWidget(new QLabel(tr("Transparency:"), body), 1, 0);
  grid->addWidget(wmTrack_, 1, 1, 1, 2);
  grid->addWidget(wmTransparency_, 1, 3);
  grid->addWidget(new QLabel(tr("Position:"), body), 2, 0);
  grid->addWidget(wmPosition_, 2, 1, 1, 2);
  grid->addWidget(new QLabel(tr("XY Offset:"), body), 3, 0);
  auto* offsets = new QHBoxLayout;
  offsets->addWidget(wmX_);
  offsets->addWidget(wmY_);
  offsets->addStretch(1);
  grid->addLayout(offsets, 3, 1, 1, 2);
  grid->addWidget(wmView_, 4, 0, 1, 4, Qt::AlignHCenter | Qt::AlignTop);
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(5, 1);

  connect(browse, &QToolButton::clicked, this, &TFormEffects::BrowseWatermark);
  // A typed path is loaded too, so the size the conversion places the stamp with is that file's.
  connect(wmFile_, &QLineEdit::editingFinished, this, [this] {
    // editingFinished also fires when the field merely loses focus; the modified test limits
    // reloading to text the user changed, and only while the tab's switch is on.
    if (switches_[3]->isChecked() && wmFile_->isModified()) LoadWatermark(wmFile_->text());
    // Cleared so a later focus loss without typing does not load the same file again.
    wmFile_->setModified(false);
  });
  connect(wmPosition_, &QComboBox::currentIndexChanged, this, &TFormEffects::WatermarkPositionChanged);
  connect(wmX_, &QSpinBox::valueChanged, this, &TFormEffects::WatermarkOffsetChanged);
  connect(wmY_, &QSpinBox::valueChanged, this, &TFormEffects::WatermarkOffsetChanged);
  // After a drag, the offsets are worked back from where the layer was dropped.
  connect(wmView_, &TImageViewWidget::LayerReleased, this, &TFormEffects::WatermarkLayerReleased);
  connect(wmTrack_, &QSlider::valueChanged, this, &TFormEffects::WatermarkTransparencyMoved);
  connect(wmTransparency_, &QSpinBox::valueChanged, this, &TFormEffects::WatermarkTransparencyTyped);
  return page;
}

// Index 1 when a watermark layer exists beside the background, otherwise -1; every handler tests
// for the negative case first.
int TFormEffects::WatermarkLayer() const { return wmImage_->LayersCount() > 1 ? 1 : -1; }

void TFormEffects::LoadWatermark(const QString& fileName) {
  // A file that is not there is not loaded: the preview keeps what it shows.
  if (fileName.isEmpty() || !QFileInfo(fileName).isFile()) return;
  while (wmImage_->LayersCount() > 1) wmImage_->RemoveLayer(1);
  // The field shows the chosen path even if loading then fails.
  wmFile_->setText(fileName);
  // Layer 1 is added before loading so that the load has a layer to fill.
  wmImage_->AddLayer(0, 0, ie24RGB, 0, 0);
  try {
    wmImage_->IO().LoadFile(fileName.toStdString());
  } catch (const std::exception& e) {
    // Any earlier watermark was already removed above, so after a failed load the preview shows
    // only the background.
    wmImage_->RemoveLayer(1);
    wmImage_->SetCurrentLayerIndex(0);
    wmImage_->Update();
    ShowError(this, QString::fromUtf8(e.what()));
    return;
  }
  TIELayer& layer = wmImage_->LayerAt(1);
  // The track bar's value is the stored transparency, so a new watermark takes it at once.
  layer.Transparency = wmTrack_->value();
  // The size the conversion places the watermark with, remembered at once.
  fx_.WatermarkWidth = layer.Bitmap->Width();
  fx_.WatermarkHeight = layer.Bitmap->Height();
  wmImage_->SetCurrentLayerIndex(0);
  // Places the new layer at the corner for the current position plus the current offsets, computed
  // with the new layer's drawn size.
  WatermarkOffsetChanged();
  wmImage_->Update();
}

void TFormEffects::BrowseWatermark() {
  const QString start = QFileInfo(wmFile_->text()).absolutePath();
  const QString file = QFileDialog::getOpenFileName(this, tr("Watermark Image"), start, ImageOpenFilter(), nullptr,
                                                    QFileDialog::HideNameFilterDetails);
  // A cancelled dialog returns an empty name and nothing changes.
  if (!file.isEmpty()) LoadWatermark(file);
}

// The layer's top-left for the chosen position with zero offsets, from the preview size and the
// layer's drawn size; (0,0) when no watermark is loaded.
TIEPoint TFormEffects::WatermarkCorner() const {
  const int layer = WatermarkLayer();
  if (layer < 0) return {};
  TIELayer& l = wmImage_->LayerAt(layer);
  const QSize size = EffectsPreviewSize();
  return ComputePlacement(wmPosition_->currentIndex(), size.width(), size.height(), l.DrawnWidth(), l.DrawnHeight(),
                          0, 0);
}

void TFormEffects::WatermarkPositionChanged() {
  if (updating_) return;
  // The guard keeps the two setValue calls from each running WatermarkOffsetChanged; the layer is
  // then placed once at the new corner. The offsets are zeroed even when no watermark is loaded.
  TUpdating guard(updating_);
  wmX_->setValue(0);
  wmY_->setValue(0);
  const int layer = WatermarkLayer();
  if (layer < 0) return;
  const TIEPoint corner = WatermarkCorner();
  wmImage_->LayerAt(layer).LayerLeft = corner.X;
  wmImage_->LayerAt(layer).LayerTop = corner.Y;
  wmView_->LayersMoved();
}

// No guard is needed here: it only moves the layer and writes to no control. For example, a corner
// of (400,300) with X 10 and Y -5 puts the layer at (410,295).
void TFormEffects::WatermarkOffsetChanged() {
  if (updating_) return;
  const int layer = WatermarkLayer();
  if (layer < 0) return;
  const TIEPoint corner = WatermarkCorner();
  wmImage_->LayerAt(layer).LayerLeft = corner.X + wmX_->value();
  wmImage_->LayerAt(layer).LayerTop = corner.Y + wmY_->value();
  wmView_->LayersMoved();
}

void TFormEffects::WatermarkLayerReleased() {
  const int layer = WatermarkLayer();
  // This is the reverse of WatermarkOffsetChanged. A layer dropped at (380,290) with its corner at
  // (400,300) sets the offsets to -20 and -10, and the guard stops those setValue calls from
  // placing the layer again.
  if (layer < 0 || updating_) return;
  TUpdating guard(updating_);
  const TIEPoint corner = WatermarkCorner();
  wmX_->setValue(wmImage_->LayerAt(layer).LayerLeft - corner.X);
  wmY_->setValue(wmImage_->LayerAt(layer).LayerTop - corner.Y);
}

// Mirrors WatermarkTransparencyTyped. The guard stops the edit's valueChanged from calling back
// into the track bar, and the layer and view change only when a watermark is loaded.
void TFormEffects::WatermarkTransparencyMoved(int value) {
  if (updating_) return;
  TUpdating guard(updating_);
  // The edit follows the track bar even before a watermark is loaded: the track bar's value is the
  // one stored.
  wmTransparency_->setValue(value);
  if (const int layer = WatermarkLayer(); layer >= 0) {
    wmImage_->LayerAt(layer).Transparency = value;
    wmView_->LayersMoved();
  }
}

void TFormEffects::WatermarkTransparencyTyped(int value) {
  if (updating_) return;
  TUpdating guard(updating_);
  wmTrack_->setValue(value);
  if (const int layer = WatermarkLayer(); layer >= 0) {
    wmImage_->LayerAt(layer).Transparency = value;
    wmView_->LayersMoved();
  }
}
