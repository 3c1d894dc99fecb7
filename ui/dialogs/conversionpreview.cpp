/*
 * Shows a before and an after image side by side in a top-most window. A TPreviewJob produces both
 * images in the background. RunPreview shows the window maximised with a progress bar and starts
 * the job. JobFinished takes the result, hands the new images to the views and reports any error.
 * The views are kept in step: panning one moves the other, a mouse zoom copies zoom and origin,
 * and the buttons act on both. linking_ and the two mouse-down flags stop one view's change from
 * being copied back or into a view being dragged.
 */
#include "ui/dialogs/conversionpreview.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>

#include "imaging/proc/imagevect.h"
#include "ui/common/dialogs.h"
#include "ui/dialogs/previewjob.h"
#include "ui/theme/colorscheme.h"
#include "ui/widgets/imageviewwidget.h"

namespace {

const QColor kViewBackground(43, 48, 64);

}  // namespace

// The views draw through raw holder pointers, while the images are owned here by unique_ptr. The
// job is a child of the window.
TFormConversionPreview::TFormConversionPreview()
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint),
      beforeImage_(std::make_unique<TImageView>()),
      afterImage_(std::make_unique<TImageVect>()),
      job_(new TPreviewJob(this)) {
  setWindowTitle(tr("Conversion Preview"));
  setObjectName("FormConversionPreview");

  auto makeView = [this](const char* name, TImageView* holder) {
    auto* v = new TImageViewWidget(this);
    v->setObjectName(name);
    v->SetBackgroundColor(kViewBackground);
    v->SetScrollBarsVisible(false);
    v->SetWheelZoomStep(0.15);
    v->SetMousePan(true);
    v->SetHolder(holder);
    return v;
  };
  before_ = makeView("ImageVectBefore", beforeImage_.get());
  after_ = makeView("ImageVectAfter", afterImage_.get());
  labelBefore_ = new QLabel(tr("Before:"), this);
  labelAfter_ = new QLabel(tr("After:"), this);
  zoomBefore_ = new QLabel("...", this);
  zoomBefore_->setObjectName("LabelZoomBefore");
  zoomAfter_ = new QLabel("...", this);
  zoomAfter_->setObjectName("LabelZoomAfter");
  progress_ = new QProgressBar(this);
  progress_->setObjectName("ProgressBar");
  progress_->setRange(0, 100);
  progress_->setVisible(false);

  // Parallel arrays: buttons_[0..4] keep this order, which the connections and LayOut rely on.
  const char* captions[5] = {"1:1", "Fit", "Zoom In", "Zoom Out", "Close"};
  const char* names[5] = {"Button1to1", "ButtonFit", "ButtonZoomIn", "ButtonZoomOut", "ButtonClose"};
  for (int i = 0; i < 5; ++i) {
    buttons_[i] = new QPushButton(tr(captions[i]), this);
    buttons_[i]->setObjectName(names[i]);
  }
  // linking_ stays set while both views change, so ViewChanged does not copy origins between them.
  // Both labels are refreshed afterwards.
  auto both = [this](auto&& f) {
    linking_ = true;
    f(before_);
    f(after_);
    linking_ = false;
    UpdateZoomLabel(before_);
    UpdateZoomLabel(after_);
  };
  connect(buttons_[0], &QPushButton::clicked, this, [both] { both([](TImageViewWidget* v) { v->SetZoom(100); }); });
  connect(buttons_[1], &QPushButton::clicked, this, [both] { both([](TImageViewWidget* v) { v->Fit(); }); });
  connect(buttons_[2], &QPushButton::clicked, this, [both] { both([](TImageViewWidget* v) { v->ZoomIn(); }); });
  connect(buttons_[3], &QPushButton::clicked, this, [both] { both([](TImageViewWidget* v) { v->ZoomOut(); }); });
  connect(buttons_[4], &QPushButton::clicked, this, &QWidget::close);

  for (TImageViewWidget* v : {before_, after_}) {
    connect(v, &TImageViewWidget::ViewChanged, this, [this, v](bool zoom) { ViewChanged(v, zoom); });
    connect(v, &TImageViewWidget::ZoomedByMouse, this, [this, v] { ZoomedByMouse(v); });
  }
  // Each flag records whether its own view has a mouse button held, so ViewChanged does not move a
  // view being dragged.
  connect(before_, &TImageViewWidget::MouseButtonDown, this, [this] { mouseDownBefore_ = true; });
  connect(before_, &TImageViewWidget::MouseButtonUp, this, [this] { mouseDownBefore_ = false; });
  connect(after_, &TImageViewWidget::MouseButtonDown, this, [this] { mouseDownAfter_ = true; });
  connect(after_, &TImageViewWidget::MouseButtonUp, this, [this] { mouseDownAfter_ = false; });

  connect(job_, &TPreviewJob::Progress, progress_, &QProgressBar::setValue);
  connect(job_, &TPreviewJob::Finished, this, &TFormConversionPreview::JobFinished);

  resize(int(1000 * TouchScale()), int(640 * TouchScale()));
}

// The job stops first. The holders are cleared because the image members are destroyed before
// QWidget deletes the child views.
TFormConversionPreview::~TFormConversionPreview() {
  job_->Stop();
  before_->SetHolder(nullptr);
  after_->SetHolder(nullptr);
}

bool TFormConversionPreview::Busy() const { return job_->Running(); }

void TFormConversionPreview::ApplyScheme() {
  // Labels on the window follow the scheme through the palette; the views keep their own colour.
  const QColor muted = CurrentSchemeColors().MutedText;
  for (QLabel* l : {zoomBefore_, zoomAfter_}) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, muted);
    l->setPalette(p);
  }
}

void TFormConversionPreview::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  ApplyScheme();
  // Cleared on show and hide, so a flag left set earlier cannot block linking.
  mouseDownBefore_ = mouseDownAfter_ = false;
  LayOut();
}

void TFormConversionPreview::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  mouseDownBefore_ = mouseDownAfter_ = false;
  // Nobody looks at a preview of a closed window: its work stops.
  if (job_->Running()) {
    job_->Stop();
    progress_->setVisible(false);
  }
}

void TFormConversionPreview::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  LayOut();
}

// With w 1000, h 640, label height 16 and button height 24: top 25, view height 640 - 25 - 24 - 10
// - 6 = 575, and view width 490. The after view starts at x 505.
void TFormConversionPreview::LayOut() {
  const int w = width(), h = height();
  const int margin = 5;
  const int labelHeight = labelBefore_->sizeHint().height();
  const int buttonHeight = buttons_[0]->sizeHint().height();
  const int top = margin + labelHeight + 4;
  const int viewHeight = std::max(0, h - top - buttonHeight - 2 * margin - 6);
  const int viewWidth = std::max(0, w / 2 - 10);
  before_->setGeometry(margin, top, viewWidth, viewHeight);
  after_->setGeometry(before_->x() + viewWidth + 10, top, viewWidth, viewHeight);

  for (auto [label, zoom, view] : {std::tuple{labelBefore_, zoomBefore_, before_}, std::tuple{labelAfter_, zoomAfter_, after_}}) {
    label->adjustSize();
    label->move(view->x() + 2, margin);
    zoom->adjustSize();
    zoom->move(label->x() + label->width() + 4, margin);
  }

  // At most 320 scaled pixels, and at least 80. A 1000-wide window gets 320, and a 100-wide one
  // gets 80.
  const int barWidth = std::min(int(320 * TouchScale()), std::max(80, w - 40));
  const int barHeight = progress_->sizeHint().height();
  progress_->setGeometry(w / 2 - barWidth / 2, h / 2 - barHeight / 2, barWidth, barHeight);
  // Raised so the bar stays above the views it overlaps.
  progress_->raise();

  int x = w - margin;
  // Laid out from Close at the right edge leftwards. Each button is at least 80 scaled pixels
  // wide, with 6-pixel gaps.
  for (int i = 4; i >= 0; --i) {
    const int bw = std::max(buttons_[i]->sizeHint().width(), int(80 * TouchScale()));
    x -= bw;
    buttons_[i]->setGeometry(x, h - margin - buttonHeight, bw, buttonHeight);
    x -= 6;
  }
}

void TFormConversionPreview::UpdateZoomLabel(TImageViewWidget* view) {
  QLabel* label = view == before_ ? zoomBefore_ : zoomAfter_;
  // Zoom is a factor. The tiny addition keeps, say, 0.29 × 100 = 28.999… at 29 instead of
  // truncating to 28.
  label->setText(QString("%1%").arg(int(view->Zoom() * 100 + 1e-9)));
  label->adjustSize();
}

// The label is updated even while linking. The origin is copied only outside linking and only when
// the other view has no mouse button held.
void TFormConversionPreview::ViewChanged(TImageViewWidget* view, bool zoomChanged) {
  if (zoomChanged) UpdateZoomLabel(view);
  if (linking_) return;
  TImageViewWidget* other = view == before_ ? after_ : before_;
  const bool otherMouseDown = other == before_ ? mouseDownBefore_ : mouseDownAfter_;
  if (otherMouseDown) return;
  linking_ = true;
  other->SetViewOrigin(view->ViewOrigin());
  linking_ = false;
}

void TFormConversionPreview::ZoomedByMouse(TImageViewWidget* view) {
  TImageViewWidget* other = view == before_ ? after_ : before_;
  linking_ = true;
  // SetZoom takes a percentage and Zoom returns a factor, hence the × 100.
  other->SetZoom(view->Zoom() * 100);
  other->SetViewOrigin(view->ViewOrigin());
  linking_ = false;
  UpdateZoomLabel(other);
}

void TFormConversionPreview::RunPreview(const std::string& fileName, const TEffectSettings& fx) {
  progress_->setValue(0);
  progress_->setVisible(true);
  showMaximized();
  raise();
  activateWindow();
  // Called here as well, since a window that is already maximised may get no resize event.
  LayOut();
  job_->Start(fileName, fx);
}

void TFormConversionPreview::JobFinished() {
  TPreviewJob::TResult r = job_->TakeResult();
  if (r.Before && r.After) {
    // The views switch to the new images before the old ones go.
    before_->SetHolder(r.Before.get());
    after_->SetHolder(r.After.get());
    beforeImage_ = std::move(r.Before);
    afterImage_ = std::move(r.After);
    linking_ = true;
    // Both views reset to 100% and centred, with linking_ set so neither copies its origin into
    // the other.
    for (TImageViewWidget* v : {before_, after_}) {
      v->SetZoom(100);
      v->CenterView();
      UpdateZoomLabel(v);
    }
    linking_ = false;
  }
  progress_->setValue(0);
  progress_->setVisible(false);
  // The error shows even when images arrived, and PreviewFinished is emitted in every case.
  if (!r.Error.isEmpty()) ShowError(this, r.Error);
  emit PreviewFinished();
}
