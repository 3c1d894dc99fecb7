// About: the application's icon, title, version, rights line with the current year, the home page
// link (opened by the desktop) and the legal notice.
#pragma once

#include <QDialog>

struct TProductInfo;

class TFormAbout : public QDialog {
  Q_OBJECT

 public:
  TFormAbout(const TProductInfo& info, QWidget* parent = nullptr);
};
