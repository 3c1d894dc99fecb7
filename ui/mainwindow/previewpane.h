// The main window's preview of the selected file (and of the file a conversion reads): the picture
// fitted into the pane and never enlarged, on a grey background, read on a background thread.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QWidget>
#include <condition_variable>
#include <mutex>
#include <thread>

class TPreviewPane : public QWidget {
  Q_OBJECT
 public:
  explicit TPreviewPane(QWidget* parent = nullptr);
  // path: the file the picture was read from.
  void SetImage(const QImage& image, const QString& path = {});
  // Fills the pane with its background colour (no picture).
  void ClearImage();
  const QImage& Image() const { return image_; }
  const QString& ImagePath() const { return path_; }
  QSize sizeHint() const override { return {260, 195}; }

 signals:
  void doubleClicked();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;

 private:
  QImage image_;
  QImage scaled_;
  QString path_;
};

// What a preview read found: the picture and the five detail lines.
struct TPreviewResult {
  QString Path;
  QImage Image;
  bool WithDetails = false;
  QString FileName, FileType, Dimensions, Color, ColorMapCount;
};

// Reads files for the preview, one at a time, the newest request replacing any waiting one.
class TPreviewLoader : public QObject {
  Q_OBJECT
 public:
  explicit TPreviewLoader(QObject* parent = nullptr);
  ~TPreviewLoader() override;
  // box: the pane's size (the reduced read keeps at least that); details: read the full parameters too.
  void Request(const QString& path, QSize box, bool details);
  // The read itself, on the calling thread.
  static TPreviewResult Read(const QString& path, QSize box, bool details);

 signals:
  void Loaded(const TPreviewResult& result);

 private:
  void Work();
  std::mutex lock_;
  std::condition_variable wake_;
  bool has_ = false, stop_ = false;
  QString path_;
  QSize box_;
  bool details_ = false;
  std::thread worker_;
};
