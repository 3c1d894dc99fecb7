// Output Format Settings: one tab per output type with an encoder setting (BMP, JPG, PNG, TIF, GIF),
// only the current output type's tab shown. OK stores all five lists, Cancel nothing.
#pragma once

#include "ui/dialogs/centereddialog.h"

struct TAppSettings;
class QComboBox;
class QTabWidget;

class TFormFormatsettings : public TCenteredDialog {
  Q_OBJECT

 public:
  TFormFormatsettings(TAppSettings& settings, QWidget* parent = nullptr);

  void accept() override;

 private:
  TAppSettings& settings_;
  QTabWidget* tabs_;
  QComboBox* lists_[5];
};
