#include "ui/mainwindow/thumbnailer.h"

#include <QMetaObject>

#include "imaging/proc/imageview.h"
#include "ui/common/qimage.h"

namespace {
// Requests beyond this are the oldest and long scrolled away.
constexpr size_t kMaxQueued = 256;
}  // namespace

TThumbnailer::TThumbnailer(int size, QObject* parent) : QObject(parent), size_(size) {
  worker_ = std::thread([this] { Work(); });
}

TThumbnailer::~TThumbnailer() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void TThumbnailer::Request(const QString& path) {
  {
    std::lock_guard<std::mutex> g(lock_);
    queue_.push_back(path);
    if (queue_.size() > kMaxQueued) {
      const QString dropped = queue_.front();
      queue_.pop_front();
      QMetaObject::invokeMethod(this, [this, dropped] { emit Dropped(dropped); }, Qt::QueuedConnection);
    }
  }
  wake_.notify_one();
}

QImage TThumbnailer::Make(const QString& path, int size) {
  TImageView view;
  TImageIO& io = view.IO();
  // The reduced read: JPEG decodes at the largest reduction that keeps at least this size.
  io.Params.Width = size * 2;
  io.Params.Height = size * 2;
  io.Params.JpegScale = 0;
  io.AutoAdjustDPI = true;
  io.FilteredAdjustDPI = true;
  try {
    io.LoadFileByContent(path.toStdString());
  } catch (...) {
    return {};
  }
  if (view.IEBitmap()->IsEmpty()) return {};
  const QImage full = IEBitmapToQImage(*view.IEBitmap());
  if (full.isNull()) return {};
  return full.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void TThumbnailer::Work() {
  for (;;) {
    QString path;
    {
      std::unique_lock<std::mutex> g(lock_);
      wake_.wait(g, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      path = queue_.back();  // the newest request is the row the user looks at now
      queue_.pop_back();
    }
    const QImage image = Make(path, size_);
    QMetaObject::invokeMethod(this, [this, path, image] { emit Ready(path, image); }, Qt::QueuedConnection);
  }
}
