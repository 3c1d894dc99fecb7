// Options: the output folder and overwrite choices ("Conversions") and the prompts ("Misc").
// "&Change" stores the chosen folder at once (it stays even when the dialog is then cancelled); OK
// stores the rest.
#pragma once

#include "ui/dialogs/centereddialog.h"
#include <vector>

struct TAppSettings;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TFormOptions : public TCenteredDialog {
  Q_OBJECT

 public:
  TFormOptions(TAppSettings& settings, QWidget* parent = nullptr);

  void accept() override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void UpdateEnabling();
  void ChangeFolder();

  TAppSettings& settings_;
  QRadioButton* original_;
  QRadioButton* select_;
  QLineEdit* folder_;
  QPushButton* change_;
  QRadioButton* overwrite_;
  QRadioButton* append_;
  // The "Misc" boxes and the fields they edit, in their order on the tab.
  std::vector<std::pair<QCheckBox*, bool*>> boxes_;
};
