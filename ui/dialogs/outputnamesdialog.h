// Output Names: the name pattern with its tokens, find and replace, letter case, the sub-folder and
// the outputs' file date, with the names the chosen rows would get, updated as the user types.
// OK stores the choices, Cancel nothing.
#pragma once

#include <vector>

#include "engine/conversion.h"
#include "engine/effects.h"
#include "ui/dialogs/centereddialog.h"

struct TAppSettings;
class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;
class QTreeWidget;

class TFormOutputNames : public TCenteredDialog {
  Q_OBJECT

 public:
  // rows: the rows whose names are shown (their ListIndex set); effects give {w} and {h}.
  TFormOutputNames(TAppSettings& settings, const TEffectSettings& effects, std::vector<TFileRow> rows,
                   QWidget* parent = nullptr);

  void accept() override;
  // The choices as the dialog shows them.
  TOutputOptions Edited() const;
  // Works out the names again at once (the edits do it after a short pause).
  void RefreshNames();

 private:
  TAppSettings& settings_;
  TEffectSettings effects_;
  std::vector<TFileRow> rows_;
  QLineEdit* pattern_;
  QLineEdit* find_;
  QLineEdit* replace_;
  QComboBox* case_;
  QLineEdit* subfolder_;
  QComboBox* fileDate_;
  QLabel* fault_;
  QTreeWidget* names_;
  QTimer* pause_;
};
