/*
 * Shows a picture centred on a grey pane, shrunk to fit with its aspect ratio kept and never
 * enlarged, and reads pictures for it on a worker thread. TPreviewPane keeps the source image and
 * a cached scaled copy, and rebuilds the copy only when the fitted size changes. TPreviewLoader
 * holds a single pending request under a mutex. Its one worker thread takes that request, runs
 * Read on it, and posts the result back as the Loaded signal through the loader's event loop. The
 * destructor stops the worker and joins it.
 */
#include "ui/mainwindow/previewpane.h"

#include <QMetaObject>
#include <QPainter>

#include "engine/paths.h"
#include "imaging/proc/imageview.h"
#include "ui/common/qimage.h"

TPreviewPane::TPreviewPane(QWidget* parent) : QWidget(parent) {
  setObjectName("SourceImageView");
  setMinimumSize(160, 120);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TPreviewPane::SetImage(const QImage& image, const QString& path) {
  image_ = image;
  path_ = path;
  // Dropping the cache makes paintEvent rescale from the new picture, even when its fitted size
  // matches the old one's.
  scaled_ = QImage();
  update();
}

void TPreviewPane::ClearImage() { SetImage(QImage()); }

void TPreviewPane::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(115, 115, 115));
  if (image_.isNull()) return;
  const QSize box = size();
  QSize s = image_.size();
  // It only ever shrinks: a 400x300 picture in a 200x200 pane becomes 200x150, while a 100x80
  // picture stays 100x80.
  if (s.width() > box.width() || s.height() > box.height()) s.scale(box, Qt::KeepAspectRatio);
  // The cache is keyed on size alone, which is why SetImage empties it.
  if (scaled_.size() != s) scaled_ = image_.scaled(s, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // Centred: in the 200x200 example the picture is drawn at (0, 25).
  p.drawImage(QPoint((box.width() - s.width()) / 2, (box.height() - s.height()) / 2), scaled_);
}

void TPreviewPane::mouseDoubleClickEvent(QMouseEvent*) { emit doubleClicked(); }

TPreviewLoader::TPreviewLoader(QObject* parent) : QObject(parent) {
  // Registering the type by name lets TPreviewResult travel through queued connections of Loaded.
  qRegisterMetaType<TPreviewResult>("TPreviewResult");
  worker_ = std::thread([this] { Work(); });
}

TPreviewLoader::~TPreviewLoader() {
  {
    std::lock_guard<std::mutex> g(lock_);
    // stop_ is set under the lock so the worker's wait predicate cannot miss it.
    stop_ = true;
  }
  wake_.notify_all();
  // Joining before the members are destroyed matters because the worker uses lock_, wake_ and
  // this.
  worker_.join();
}

void TPreviewLoader::Request(const QString& path, QSize box, bool details) {
  {
    std::lock_guard<std::mutex> g(lock_);
    path_ = path;
    box_ = box;
    details_ = details;
    // There is a single slot, so a request the worker has not yet taken is overwritten by the
    // newer one.
    has_ = true;
  }
  wake_.notify_one();
}

TPreviewResult TPreviewLoader::Read(const QString& path, QSize box, bool details) {
  TPreviewResult r;
  r.Path = path;
  r.WithDetails = details;
  TImageView view;
  TImageIO& io = view.IO();
  const std::string file = path.toStdString();
  // A reduced read: JPEG decodes at the largest reduction that still fills the pane.
  io.Params.Width = std::max(1, box.width());
  io.Params.Height = std::max(1, box.height());
  io.Params.JpegScale = 0;
  io.AutoAdjustDPI = true;
  io.FilteredAdjustDPI = true;
  try {
    io.LoadFileByContent(file);
  } catch (...) {
    // An unopenable file leaves an empty picture; its details say what could be read.
  }
  // This runs even after a failed load and converts whatever bitmap the view holds.
  r.Image = IEBitmapToQImage(*view.IEBitmap());
  if (!details) return r;
  io.ReadFileParams(file);
  const TIOParamsVals& p = io.Params;
  r.FileName = "File Name: " + QString::fromStdString(ExtractFileName(file));
  r.FileType = "File Type: " + QString::fromStdString(p.FileTypeDescription());
  r.Dimensions = QString("Dimensions: %1 x %2 Pixels").arg(p.Width).arg(p.Height);
  // Bits per pixel: for example 8 bits per sample times 3 samples passes 24.
  r.Color = "Color: " + QString::fromStdString(ColorCountText(p.BitsPerSample * p.SamplesPerPixel)) + " Colors";
  r.ColorMapCount = QString("Color Map Count: %1").arg(p.ColorMapCount());
  return r;
}

void TPreviewLoader::Work() {
  for (;;) {
    QString path;
    QSize box;
    bool details = false;
    {
      std::unique_lock<std::mutex> g(lock_);
      wake_.wait(g, [this] { return stop_ || has_; });
      // Stop is checked first, so a pending request is dropped at shutdown.
      if (stop_) return;
      path = path_;
      box = box_;
      details = details_;
      // has_ is cleared while still holding the lock, so a Request that arrives during Read sets
      // it again and is handled on the next pass.
      has_ = false;
    }
    TPreviewResult r = Read(path, box, details);
    // The result is captured by value and the call is queued, so Loaded is emitted on the thread
    // this object lives in, not on the worker.
    QMetaObject::invokeMethod(this, [this, r] { emit Loaded(r); }, Qt::QueuedConnection);
  }
}
