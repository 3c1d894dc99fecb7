// The size target of the Output Format Settings: every JPEG, WebP, JPEG XL and AVIF file at most so
// many KB, the quality searched for each file.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "engine/settings.h"
#include "ui/dialogs/formatsettingsdialog.h"
#include "ui/theme/colorscheme.h"

namespace {

constexpr int kMaxKb = 2097151;  // the settings hold up to 2 GB

// The lossless switch of a later type's tab, or null for JPEG (the tab without one).
QCheckBox* LosslessOf(QTabWidget* tabs, int tab) {
  if (tab < 5) return nullptr;
  for (QCheckBox* box : tabs->widget(tab)->findChildren<QCheckBox*>())
    if (box->objectName().endsWith("_Lossless")) return box;
  return nullptr;
}

}  // namespace

void TFormFormatsettings::AddSizeTarget(QVBoxLayout* layout) {
  const int tab = TabOf(settings_.OutputFormat);
  const bool lossy = tab == 1 || tab >= 5;
  sizeRow_ = new QWidget(this);
  sizeRow_->setObjectName("PanelSizeTarget");
  auto* row = new QHBoxLayout(sizeRow_);
  row->setContentsMargins(4, 0, 4, 0);
  sizeOn_ = new QCheckBox(tr("&Keep every file under"), sizeRow_);
  sizeOn_->setObjectName("chkSizeTarget");
  sizeOn_->setToolTip(tr("The quality of each file is chosen (a few trial encodes) for the largest file under the size"));
  sizeKb_ = new QSpinBox(sizeRow_);
  sizeKb_->setObjectName("spinSizeTarget");
  sizeKb_->setRange(1, kMaxKb);
  sizeKb_->setSuffix(tr(" KB"));
  sizeKb_->setMinimumWidth(int(110 * TouchScale()));
  const int64_t bytes = settings_.OutputOptions.MaxSize;
  sizeOn_->setChecked(bytes > 0);
  sizeKb_->setValue(bytes > 0 ? int(std::min<int64_t>((bytes + 512) / 1024, kMaxKb)) : 500);
  sizeKb_->setEnabled(sizeOn_->isChecked());
  connect(sizeOn_, &QCheckBox::toggled, sizeKb_, &QWidget::setEnabled);
  row->addWidget(sizeOn_);
  row->addWidget(sizeKb_);
  row->addStretch(1);
  layout->addWidget(sizeRow_);
  // Only the lossy types have a quality to choose; lossless output has none.
  sizeRow_->setVisible(lossy);
  if (QCheckBox* lossless = lossy ? LosslessOf(tabs_, tab) : nullptr) {
    sizeRow_->setEnabled(!lossless->isChecked());
    connect(lossless, &QCheckBox::toggled, sizeRow_, [this](bool on) { sizeRow_->setEnabled(!on); });
  }
}

void TFormFormatsettings::StoreSizeTarget() {
  int64_t& bytes = settings_.OutputOptions.MaxSize;
  if (!sizeOn_->isChecked()) {
    bytes = 0;
    return;
  }
  // A limit of bytes that is no whole number of KB (from imgconv) stays as it is unless changed.
  if (bytes > 0 && sizeKb_->value() == int(std::min<int64_t>((bytes + 512) / 1024, kMaxKb))) return;
  bytes = int64_t(sizeKb_->value()) * 1024;
}
