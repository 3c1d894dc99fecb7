// Conversion Preview: one file before and after the effects, side by side, scrolled and zoomed
// together. Created once at start-up; stays on top and is not modal. RunPreview reads the file and
// applies the effects on a worker thread while the progress bar moves; the window stays responsive.
//
// It has no parent window on purpose: the Effects dialog that fills it is modal to the main window,
// and a window belonging to the main window would be blocked with it.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "engine/effects.h"

class QLabel;
class QProgressBar;
class QPushButton;
class TImageView;
class TImageVect;
class TImageViewWidget;
class TPreviewJob;

class TFormConversionPreview : public QWidget {
  Q_OBJECT

 public:
  TFormConversionPreview();
  ~TFormConversionPreview() override;

  // Shows the window maximised with its progress bar, then fills "Before" with the file and "After"
  // with the file through the effect stage. A preview still running is dropped.
  void RunPreview(const std::string& fileName, const TEffectSettings& fx);
  bool Busy() const;

  TImageViewWidget* BeforeView() const { return before_; }
  TImageViewWidget* AfterView() const { return after_; }
  TImageView* BeforeImage() const { return beforeImage_.get(); }
  TImageVect* AfterImage() const { return afterImage_.get(); }

 signals:
  // A preview's images are shown (or its error reported).
  void PreviewFinished();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void LayOut();
  void ViewChanged(TImageViewWidget* view, bool zoomChanged);
  void ZoomedByMouse(TImageViewWidget* view);
  void JobFinished();
  void UpdateZoomLabel(TImageViewWidget* view);
  void ApplyScheme();

  TImageViewWidget* before_;
  TImageViewWidget* after_;
  QLabel* labelBefore_;
  QLabel* labelAfter_;
  QLabel* zoomBefore_;
  QLabel* zoomAfter_;
  QProgressBar* progress_;
  QPushButton* buttons_[5];
  std::unique_ptr<TImageView> beforeImage_;
  std::unique_ptr<TImageVect> afterImage_;
  TPreviewJob* job_;
  bool mouseDownBefore_ = false, mouseDownAfter_ = false;
  bool linking_ = false;  // one view is being made to follow the other
};
