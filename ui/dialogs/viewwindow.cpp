/*
 * Shows one image in a TImageView that the dialog owns, drawn through a TImageViewWidget pointed
 * at that holder. LoadFile reads into the holder and raises placeOnShow_. The next showEvent, or a
 * direct call when the window is already visible, clears that flag and chooses 1:1 or fit, then
 * centres the view. Placement therefore happens once per load, not on every show.
 */
#include "ui/dialogs/viewwindow.h"

#include <QVBoxLayout>
#include <exception>

#include "engine/shell.h"
#include "imaging/proc/imageview.h"
#include "ui/theme/colorscheme.h"
#include "ui/widgets/imageviewwidget.h"

TfrmView::TfrmView(QWidget* parent)
    : TCenteredDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowMinimizeButtonHint),
      holder_(std::make_unique<TImageView>()) {
  setWindowTitle(tr("View"));
  setObjectName("frmView");
  UseHintFontFace(this);
  holder_->Proc().AutoUndo = false;
  view_ = new TImageViewWidget(this);
  view_->setObjectName("ImageView");
  view_->SetBackgroundStyle(TViewBackgroundStyle::Chessboard);
  view_->SetBackgroundColor(CurrentSchemeColors().ViewBackground);
  view_->SetCenterImage(true);
  view_->SetWheelZoomStep(0.15);
  view_->SetMousePan(true);
  view_->SetHolder(holder_.get());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  resize(int(900 * TouchScale()), int(650 * TouchScale()));
}

// Members are destroyed after this body and child widgets only later in the base destructor, so
// the widget is detached here; otherwise it would still point at the freed holder_.
TfrmView::~TfrmView() { view_->SetHolder(nullptr); }

bool TfrmView::LoadFile(const QString& fileName) {
  error_.clear();
  bool ok = false;
  {
    TBusyCursor busy;
    try {
      // A thrown error leaves ok false and takes the exception's text instead of the fixed
      // message.
      ok = holder_->IO().LoadFile(fileName.toStdString());
      if (!ok) error_ = tr("Cannot read \"%1\": the file is damaged or not an image of its type.").arg(fileName);
    } catch (const std::exception& e) {
      error_ = QString::fromUtf8(e.what());
    }
  }
  // Runs on failure too, so the view repaints with whatever the holder has after the attempt.
  holder_->Update();
  placeOnShow_ = true;
  // Reuses the placement code for an open window; the null event skips the base handler at the top
  // of showEvent.
  if (isVisible()) showEvent(nullptr);
  return ok;
}

void TfrmView::showEvent(QShowEvent* e) {
  if (e) TCenteredDialog::showEvent(e);
  view_->SetBackgroundColor(CurrentSchemeColors().ViewBackground);
  if (!placeOnShow_) return;
  placeOnShow_ = false;
  // Whole at 1:1 when it fits, otherwise fitted into the window; always centred.
  TIEBitmap& bmp = *holder_->LayerAt(0).Bitmap;
  const QSize room = view_->viewport()->size();
  // With a 900x650 viewport, an 800x600 image shows at 100%, while a 1200x600 one is fitted
  // because its width does not fit.
  if (bmp.Width() <= room.width() && bmp.Height() <= room.height()) view_->SetZoom(100);
  else view_->Fit();
  view_->CenterView();
}
