// Helpers of the window tests: waiting with events running, answering message boxes, samples.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <functional>
#include <string>

#include "imaging/core/bitmap.h"
#include "tests/testutil.h"

namespace uitest {

inline std::string Sample(const char* name) { return (testutil::SourceDir() / "samples" / name).string(); }

// Runs events until done() or the time is up; returns done().
inline bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return done();
}

// Answers every message box that opens while it lives (with its default button) and keeps the texts.
class TMessageBoxes {
 public:
  TMessageBoxes() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts_ << box->text();
        titles_ << box->windowTitle();
        box->done(QMessageBox::Ok);
      }
    });
    timer_.start(5);
  }
  const QStringList& Texts() const { return texts_; }
  const QStringList& Titles() const { return titles_; }

 private:
  QTimer timer_;
  QStringList texts_, titles_;
};

// The ie24RGB pixels of a bitmap as a QImage of the same size (no alpha), for pixel comparisons.
inline QImage ToRgb32(TIEBitmap& bmp) {
  QImage img(bmp.Width(), bmp.Height(), QImage::Format_RGB32);
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) {
      const TRGB c = bmp.GetPixelRGB(x, y);
      img.setPixel(x, y, qRgb(c.r, c.g, c.b));
    }
  return img;
}

// Pixels that differ between two images of one size (-1 when the sizes differ).
inline int DifferentPixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return -1;
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) ++n;
  return n;
}

}  // namespace uitest
