// "Conversion is complete": asks whether to open the output folder. exec() returns Accepted for
// "&Open output folder". The "Don't ask me again" box switches PromptOpenOuput at once, whichever
// button follows.
#pragma once

#include "ui/dialogs/centereddialog.h"

struct TAppSettings;

class TFormOpenOutputConfirmation : public TCenteredDialog {
  Q_OBJECT

 public:
  TFormOpenOutputConfirmation(TAppSettings& settings, QWidget* parent = nullptr);
};
