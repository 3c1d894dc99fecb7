// Small pictures of listed files, made one at a time on a background thread (newest request first)
// with the library's reduced-size reads, so a long list fills in while the window stays responsive.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class TThumbnailer : public QObject {
  Q_OBJECT
 public:
  explicit TThumbnailer(int size, QObject* parent = nullptr);
  ~TThumbnailer() override;
  int Size() const { return size_; }
  // Asks for a thumbnail; Ready follows on the GUI thread (a null image when unreadable).
  void Request(const QString& path);

  // A thumbnail-sized picture of a file (null when it cannot be read); usable from any thread.
  static QImage Make(const QString& path, int size);

 signals:
  void Ready(const QString& path, const QImage& image);
  // A request given up unanswered (too many newer ones); it may be asked again.
  void Dropped(const QString& path);

 private:
  void Work();
  const int size_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<QString> queue_;
  bool stop_ = false;
  std::thread worker_;
};
