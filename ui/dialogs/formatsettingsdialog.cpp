/*
 * Shows the per-format output settings as one tab per format, hiding every tab except the one for
 * the current output format. Tabs 0–4 hold a list each (BMP, JPG, PNG, TIF, GIF), with extra PNG
 * and JPG switches; tabs 5–7 hold a quality and a lossless switch for WebP, JPEG XL and AVIF.
 * TabOf maps a format to its tab, and AddSizeTarget uses the same mapping. Nothing is written to
 * the settings until accept copies every control back, including those on hidden tabs.
 */
#include "ui/dialogs/formatsettingsdialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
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

// Formats 0–4 keep their number as tab index; 7–9 map to tabs 5–7, so format 8 opens tab 6, JPEG
// XL. Every other value gives -1.
int TFormFormatsettings::TabOf(int32_t outputFormat) {
  if (outputFormat >= 0 && outputFormat < 5) return outputFormat;
  if (outputFormat >= 7 && outputFormat < 10) return outputFormat - 2;
  return -1;  // PCX and TGA have no setting
}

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
  // These are in the same order as the tabs array, so values[i] selects the item on tab i.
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
    // A stored index outside the list leaves the list with no choice (-1), which accept then
    // treats as "leave the field alone".
    list->setCurrentIndex(values[i] >= 0 && values[i] < list->count() ? values[i] : -1);
    form->addRow(tr(tabs[i].Label), list);
    lists_[i] = list;
    tabs_->addTab(page, tabs[i].Caption);
    // Every tab starts hidden; only the output format's tab is shown further down.
    tabs_->setTabVisible(i, false);
  }
  // The PNG tab also picks the row filter.
  pngFilter_ = new QComboBox;
  pngFilter_->setObjectName("cmbPNG_Filter");
  pngFilter_->addItems({tr("None"), tr("Sub"), tr("Up"), tr("Average"), tr("Paeth"), tr("Adaptive")});
  pngFilter_->setToolTip(tr("Adaptive gives the smallest photo files"));
  pngFilter_->setCurrentIndex(settings.PNGFilter >= 0 && settings.PNGFilter < pngFilter_->count() ? settings.PNGFilter
                                                                                                   : -1);
  // The cast holds because the loop above gave each of the first five pages a QFormLayout; tab 2
  // is PNG.
  auto* pngForm = static_cast<QFormLayout*>(tabs_->widget(2)->layout());
  pngForm->addRow(tr("Row filter:"), pngFilter_);
  pngReduce_ = new QCheckBox(tr("Reduce colour type when lossless"));
  pngReduce_->setObjectName("chkPNG_Reduce");
  pngReduce_->setToolTip(tr("Grey, a palette of up to 256 colours or no alpha channel where the picture allows: "
                            "the same pixels in a smaller file"));
  pngReduce_->setChecked(settings.PNGReduce);
  pngForm->addRow(QString(), pngReduce_);

  // The JPG tab's lossless size switches: the same pixels in fewer bytes.
  auto* jpegForm = static_cast<QFormLayout*>(tabs_->widget(1)->layout());
  jpegOptimize_ = new QCheckBox(tr("Optimise"));
  jpegOptimize_->setObjectName("chkJPEG_Optimize");
  jpegOptimize_->setToolTip(tr("Huffman tables made for each picture: the same pixels in fewer bytes"));
  jpegOptimize_->setChecked(settings.JPGOptimize);
  jpegProgressive_ = new QCheckBox(tr("Progressive"));
  jpegProgressive_->setObjectName("chkJPEG_Progressive");
  jpegProgressive_->setToolTip(tr("Shown coarse first, then refined; the same pixels, smaller still (tables "
                                  "always optimised)"));
  jpegProgressive_->setChecked(settings.JPGProgressive);
  jpegForm->addRow(QString(), jpegOptimize_);
  jpegForm->addRow(QString(), jpegProgressive_);

  // The later types: a quality from 0 to 100 and a lossless switch each.
  const struct {
    const char* Caption;
    const char* Name;
    int32_t Quality;
    bool Lossless;
  } later[3] = {
      {"WebP", "WebP", settings.WebPQuality, settings.WebPLossless},
      {"JPEG XL", "JXL", settings.JXLQuality, settings.JXLLossless},
      {"AVIF", "AVIF", settings.AVIFQuality, settings.AVIFLossless},
  };
  for (int i = 0; i < 3; ++i) {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    form->setContentsMargins(14, 16, 14, 16);
    auto* quality = new QSpinBox(page);
    quality->setObjectName(QString("spin%1_Quality").arg(later[i].Name));
    quality->setRange(0, 100);
    // A stored quality outside 0–100 is clamped here, and accept writes the clamped value back.
    quality->setValue(std::clamp(later[i].Quality, 0, 100));
    quality->setMinimumWidth(int(150 * TouchScale()));
    auto* lossless = new QCheckBox(tr("Lossless"), page);
    lossless->setObjectName(QString("chk%1_Lossless").arg(later[i].Name));
    lossless->setChecked(later[i].Lossless);
    // Lossless output has no quality to choose.
    quality->setEnabled(!lossless->isChecked());
    connect(lossless, &QCheckBox::toggled, quality, [quality](bool on) { quality->setEnabled(!on); });
    form->addRow(tr("Quality:"), quality);
    form->addRow(QString(), lossless);
    quality_[i] = quality;
    lossless_[i] = lossless;
    // Index 1 of the later types is JPEG XL, the only one with this switch.
    if (i == 1) {
      jxlFromJpeg_ = new QCheckBox(tr("Store JPEG files whole (they convert back to the identical file)"), page);
      jxlFromJpeg_->setObjectName("chkJXL_FromJPEG");
      jxlFromJpeg_->setChecked(settings.JXLFromJPEG);
      form->addRow(QString(), jxlFromJpeg_);
    }
    tabs_->addTab(page, later[i].Caption);
    // These tabs are indexed 5 + i, matching what TabOf returns for formats 7–9.
    tabs_->setTabVisible(5 + i, false);
  }

  const int tab = TabOf(settings.OutputFormat);
  if (tab >= 0) {
    tabs_->setTabVisible(tab, true);
    tabs_->setCurrentIndex(tab);
  }

  auto* buttons = OkCancelButtons(this);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  // AddSizeTarget must come after the tabs exist, because it looks up the output tab's lossless
  // box in tabs_ by its name suffix.
  AddSizeTarget(layout);
  layout->addWidget(buttons);
  setMinimumWidth(int(320 * TouchScale()));
  setSizeGripEnabled(false);
}

// Copies every control into the settings, including those on hidden tabs; unchanged controls write
// back the values they were loaded with.
void TFormFormatsettings::accept() {
  int32_t* fields[5] = {&settings_.BMPColorIndex, &settings_.JPGQualityIndex, &settings_.PNGCompressionIndex,
                        &settings_.TIFFCompressionIndex, &settings_.GIFColorIndex};
  // A list without a choice (its stored index was outside the list) leaves its field alone.
  for (int i = 0; i < 5; ++i)
    if (lists_[i]->currentIndex() >= 0) *fields[i] = lists_[i]->currentIndex();
  if (pngFilter_->currentIndex() >= 0) settings_.PNGFilter = pngFilter_->currentIndex();
  settings_.PNGReduce = pngReduce_->isChecked();
  settings_.JPGOptimize = jpegOptimize_->isChecked();
  settings_.JPGProgressive = jpegProgressive_->isChecked();
  int32_t* qualities[3] = {&settings_.WebPQuality, &settings_.JXLQuality, &settings_.AVIFQuality};
  bool* lossless[3] = {&settings_.WebPLossless, &settings_.JXLLossless, &settings_.AVIFLossless};
  for (int i = 0; i < 3; ++i) {
    *qualities[i] = quality_[i]->value();
    *lossless[i] = lossless_[i]->isChecked();
  }
  settings_.JXLFromJPEG = jxlFromJpeg_->isChecked();
  // The size target goes in last, after the lossless switches, and then QDialog::accept closes the
  // dialog as accepted.
  StoreSizeTarget();
  QDialog::accept();
}
