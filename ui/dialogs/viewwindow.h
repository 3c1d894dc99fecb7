// View: one image shown large, on a chessboard where it is transparent, zoomed with the wheel and
// scrolled with the mouse. Created once; the main window calls LoadFile and then exec().
#pragma once

#include "ui/dialogs/centereddialog.h"
#include <memory>

class TImageView;
class TImageViewWidget;

class TfrmView : public TCenteredDialog {
  Q_OBJECT

 public:
  explicit TfrmView(QWidget* parent = nullptr);
  ~TfrmView() override;

  // Reads the file into the view (by its extension). False when it could not be read; ErrorText()
  // then says why, and the view shows what was read.
  bool LoadFile(const QString& fileName);
  QString ErrorText() const { return error_; }

  TImageViewWidget* ImageView() const { return view_; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  std::unique_ptr<TImageView> holder_;
  TImageViewWidget* view_;
  QString error_;
  bool placeOnShow_ = false;
};
