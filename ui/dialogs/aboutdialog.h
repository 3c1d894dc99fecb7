// About: the application's icon, title, version, rights line with the current year, the home page
// link (opened by the desktop) and the legal notice.
#pragma once

#include "ui/dialogs/centereddialog.h"

struct TProductInfo;

class TFormAbout : public TCenteredDialog {
  Q_OBJECT

 public:
  TFormAbout(const TProductInfo& info, QWidget* parent = nullptr);
};
