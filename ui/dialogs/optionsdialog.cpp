/*
 * Builds the Options dialog from two tabs, fills every control from the settings, and writes them
 * back when OK is pressed. The radio buttons and the folder field are read and written one by one.
 * Each check box on "Misc" is made from a table row that names its settings field, and that pair
 * goes into boxes_ so accept can store them all in one loop. UpdateEnabling ties the folder
 * controls to "Select directory" and the GPS box to keeping metadata; it runs at construction, on
 * each click or toggle, and each time the dialog is shown.
 */
#include "ui/dialogs/optionsdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "engine/paths.h"
#include "engine/settings.h"
#include "engine/shell.h"
#include "ui/common/dialogs.h"
#include "ui/theme/colorscheme.h"

TFormOptions::TFormOptions(TAppSettings& settings, QWidget* parent) : TCenteredDialog(parent), settings_(settings) {
  setWindowTitle(tr("Options"));
  setObjectName("FormOptions");
  UseHintFontFace(this);

  // ---- "Conversions"
  auto* conversions = new QWidget;
  auto* outputBox = new QGroupBox(tr("O&utput Directory"), conversions);
  original_ = new QRadioButton(tr("Original directory"), outputBox);
  original_->setObjectName("RadioButtonOriginal");
  select_ = new QRadioButton(tr("Select directory"), outputBox);
  select_->setObjectName("RadioButtonSelect");
  folder_ = new QLineEdit(outputBox);
  folder_->setObjectName("EditOutputDir");
  // Read-only: the folder is only changed through "&Change", which opens the folder browser.
  folder_->setReadOnly(true);
  change_ = new QPushButton(tr("&Change"), outputBox);
  change_->setObjectName("ButtonChange");
  auto* outputGrid = new QGridLayout(outputBox);
  outputGrid->addWidget(original_, 0, 0, 1, 2);
  outputGrid->addWidget(select_, 1, 0, 1, 2);
  outputGrid->addWidget(folder_, 2, 0);
  outputGrid->addWidget(change_, 2, 1);
  // Column 0 takes all spare width, so the folder field grows and the button keeps its size.
  outputGrid->setColumnStretch(0, 1);

  auto* overwriteBox = new QGroupBox(tr("&Overwrite Options"), conversions);
  auto* note = new QLabel(tr("When converting, if the destination file already exists..."), overwriteBox);
  overwrite_ = new QRadioButton(tr("Overwrite the file"), overwriteBox);
  overwrite_->setObjectName("RadioButtonOverwrite");
  append_ = new QRadioButton(tr("Append number to filename  [document(1).doc, document(2).doc etc.]"), overwriteBox);
  append_->setObjectName("RadioButtonAppend");
  auto* overwriteLayout = new QVBoxLayout(overwriteBox);
  overwriteLayout->addWidget(note);
  overwriteLayout->addWidget(overwrite_);
  overwriteLayout->addWidget(append_);

  auto* conversionsLayout = new QVBoxLayout(conversions);
  conversionsLayout->addWidget(outputBox);
  conversionsLayout->addWidget(overwriteBox);
  conversionsLayout->addStretch(1);

  // ---- "Misc": one row per box; further options add a row here.
  auto* misc = new QWidget;
  auto* otherBox = new QGroupBox(tr("&Other Options"), misc);
  auto* otherLayout = new QVBoxLayout(otherBox);
  // Field points into the same settings object that settings_ refers to, so accept writes back to
  // the place each box read its starting value from.
  const struct {
    const char* Name;
    const char* Caption;
    bool* Field;
  } rows[] = {
      {"CheckBoxPromptRemove", "Produce 'Are you sure?' prompt when removing files from the list",
       &settings.PromptRemove},
      {"CheckBoxPromptOpenOutput", "Produce 'Do you want to open output folder?' prompt when conversion is finished",
       &settings.PromptOpenOuput},
      {"CheckBoxPlaySound", "Notify and play sound when conversion is finished", &settings.PlayASoundWhenFinished},
      {"CheckBoxKeepFolderTree", "Keep the folder tree of added folders under the output folder",
       &settings.KeepFolderTree},
  };
  for (const auto& row : rows) {
    auto* box = new QCheckBox(tr(row.Caption), otherBox);
    box->setObjectName(row.Name);
    box->setChecked(*row.Field);
    otherLayout->addWidget(box);
    boxes_.emplace_back(box, row.Field);
  }

  // Photos: what goes from the source file to the output beside the pixels, and how it is read.
  auto* photoBox = new QGroupBox(tr("&Photos"), misc);
  auto* photoLayout = new QVBoxLayout(photoBox);
  const struct {
    const char* Name;
    const char* Caption;
    bool* Field;
  } photoRows[] = {
      {"CheckBoxKeepMetadata", "Keep metadata (EXIF, XMP, IPTC and the colour profile) in JPEG, PNG, TIFF, WebP, "
                               "JPEG XL and AVIF files",
       &settings.KeepMetadata},
      {"CheckBoxStripGPS", "Leave out the location (GPS) of kept metadata", &settings.StripGPS},
      {"CheckBoxConvertToSRGB", "Convert every output to sRGB", &settings.ConvertToSRGB},
      {"CheckBoxShrinkOnLoad", "Read JPEG and JPEG 2000 photos at a reduced size when they are resized down "
                               "(faster, less memory)",
       &settings.ShrinkOnLoad},
  };
  for (const auto& row : photoRows) {
    auto* box = new QCheckBox(tr(row.Caption), photoBox);
    box->setObjectName(row.Name);
    box->setChecked(*row.Field);
    boxes_.emplace_back(box, row.Field);
    // Rows are told apart by their field pointer, so only the StripGPS box goes into an indented
    // row; every other box goes straight into the group.
    if (row.Field != &settings.StripGPS) {
      photoLayout->addWidget(box);
      continue;
    }
    // Indented under the box it depends on.
    auto* indent = new QHBoxLayout;
    // 20 pixels scaled by TouchScale, so the indent grows with the touch layout.
    indent->addSpacing(int(20 * TouchScale()));
    indent->addWidget(box, 1);
    photoLayout->addLayout(indent);
  }
  // Both boxes are found again by object name, so those names must stay unique within the group
  // for findChild to return the right boxes; the toggle link then keeps the GPS box in step with
  // the metadata box.
  keepMetadata_ = photoBox->findChild<QCheckBox*>("CheckBoxKeepMetadata");
  stripGps_ = photoBox->findChild<QCheckBox*>("CheckBoxStripGPS");
  connect(keepMetadata_, &QCheckBox::toggled, this, &TFormOptions::UpdateEnabling);

  auto* miscLayout = new QVBoxLayout(misc);
  miscLayout->addWidget(otherBox);
  miscLayout->addWidget(photoBox);
  miscLayout->addStretch(1);

  auto* tabs = new QTabWidget(this);
  tabs->setObjectName("PageControl");
  tabs->addTab(conversions, tr("Conversions"));
  tabs->addTab(misc, tr("Misc"));

  auto* buttons = OkCancelButtons(this);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addWidget(buttons);

  // ---- values
  (settings.OutputSameAsInput ? original_ : select_)->setChecked(true);
  folder_->setText(QString::fromStdString(settings.OutputFolder));
  (settings.OverwriteFile ? overwrite_ : append_)->setChecked(true);

  // clicked fires only on user clicks, not on the setChecked calls above, so the direct
  // UpdateEnabling call below sets the first state.
  for (QRadioButton* r : {original_, select_, overwrite_, append_})
    connect(r, &QRadioButton::clicked, this, &TFormOptions::UpdateEnabling);
  connect(change_, &QPushButton::clicked, this, &TFormOptions::ChangeFolder);
  UpdateEnabling();
}

// Enabling is worked out again on every show, which covers checks set by code after construction,
// since those emit no clicked signal.
void TFormOptions::showEvent(QShowEvent* e) {
  TCenteredDialog::showEvent(e);
  UpdateEnabling();
}

void TFormOptions::UpdateEnabling() {
  const bool on = select_->isChecked();
  folder_->setEnabled(on);
  change_->setEnabled(on);
  // The location is only left out of metadata that is kept.
  stripGps_->setEnabled(keepMetadata_->isChecked());
}

void TFormOptions::ChangeFolder() {
  // The browser starts from the stored folder and edits this copy; when it returns false nothing
  // is changed.
  std::string folder = settings_.OutputFolder;
  if (!BrowseForFolder(this, folder, "Please select a folder", kBrowseFileSystemFolders)) return;
  // The chosen path gets a trailing backslash before it is shown and stored, the same form that
  // accept later reads back from the field.
  const std::string text = AddTrailingBackslash(folder);
  folder_->setText(QString::fromStdString(text));
  settings_.OutputFolder = text;
}

void TFormOptions::accept() {
  // The folder text is stored whichever radio button is checked; only the flag records which of
  // the two is chosen.
  settings_.OutputSameAsInput = original_->isChecked();
  settings_.OutputFolder = folder_->text().toStdString();
  settings_.OverwriteFile = overwrite_->isChecked();
  // Every check box from both groups writes into the field it was made for.
  for (auto& [box, field] : boxes_) *field = box->isChecked();
  QDialog::accept();
}
