#include "ui/dialogs/formatsettingsdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "engine/settings.h"
#include "ui/common/dialogs.h"
#include "ui/theme/colorscheme.h"

namespace {

struct TTab {
  const char* Caption;
  const char* Label;
  const char* ListName;
  const char* Hint;
  QStringList Items;
};

QStringList Numbers(std::initializer_list<int> values) {
  QStringList out;
  for (int v : values) out << QString::number(v);
  return out;
}

}  // namespace

TFormFormatsettings::TFormFormatsettings(TAppSettings& settings, QWidget* parent)
    : TCenteredDialog(parent), settings_(settings) {
  setWindowTitle(tr("Output Format Settings"));
  setObjectName("FormFormatsettings");
  const TTab tabs[5] = {
      {"BMP", "Colors:", "cmbOutputColor", "Destination file color", {"24 Bit", "65536", "256", "16", "B/W"}},
      {"JPG", "JPEG Quality:", "cmbJPEG_Quality", "",
       Numbers({0, 5, 6, 7, 8, 9, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100})},
      {"PNG", "PNG Compression:", "cmbPNG_Compression", "", {"None", "1", "2", "3", "4", "5", "6", "7", "8", "Max"}},
      {"TIF", "Tiff Compression:", "cmbTIFF_Compression", "",
       {"UNCOMPRESSED", "CCITT1D", "G3FAX1D", "G3FAX2D", "G4FAX", "LZW", "PACKBITS"}},
      {"GIF", "Colors:", "ComboBoxGIFColors", "Destination file color", {"256", "128", "64", "32", "16", "8", "4", "B/W"}},
  };
  const int32_t values[5] = {settings.BMPColorIndex, settings.JPGQualityIndex, settings.PNGCompressionIndex,
                             settings.TIFFCompressionIndex, settings.GIFColorIndex};

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("PageControl");
  for (int i = 0; i < 5; ++i) {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    form->setContentsMargins(14, 16, 14, 16);
    auto* list = new QComboBox(page);
    list->setObjectName(tabs[i].ListName);
    list->addItems(tabs[i].Items);
    list->setMaxVisibleItems(12);
    list->setMinimumWidth(int(150 * TouchScale()));
    if (*tabs[i].Hint) list->setToolTip(tr(tabs[i].Hint));
    list->setCurrentIndex(values[i] >= 0 && values[i] < list->count() ? values[i] : -1);
    form->addRow(tr(tabs[i].Label), list);
    lists_[i] = list;
    tabs_->addTab(page, tabs[i].Caption);
    tabs_->setTabVisible(i, false);
  }
  if (settings.OutputFormat >= 0 && settings.OutputFormat < 5) {
    tabs_->setTabVisible(settings.OutputFormat, true);
    tabs_->setCurrentIndex(settings.OutputFormat);
  }

  auto* buttons = OkCancelButtons(this);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons);
  setMinimumWidth(int(320 * TouchScale()));
  setSizeGripEnabled(false);
}

void TFormFormatsettings::accept() {
  int32_t* fields[5] = {&settings_.BMPColorIndex, &settings_.JPGQualityIndex, &settings_.PNGCompressionIndex,
                        &settings_.TIFFCompressionIndex, &settings_.GIFColorIndex};
  // A list without a choice (its stored index was outside the list) leaves its field alone.
  for (int i = 0; i < 5; ++i)
    if (lists_[i]->currentIndex() >= 0) *fields[i] = lists_[i]->currentIndex();
  QDialog::accept();
}
