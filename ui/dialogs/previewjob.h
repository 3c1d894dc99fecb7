// The work behind the Conversion Preview: reads one file and runs the effect stage on a copy of it,
// on a worker thread of its own, into holders that no window shows yet. Progress and the end arrive
// as queued signals on the GUI thread, which then takes the two images.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/effects.h"

class TImageView;
class TImageVect;

class TPreviewJob : public QObject {
  Q_OBJECT

 public:
  struct TResult {
    std::unique_ptr<TImageView> Before;  // the file as read
    std::unique_ptr<TImageVect> After;   // with the effects applied
    QString Error;                       // why reading or an effect failed ("" when all went well)
  };

  explicit TPreviewJob(QObject* parent = nullptr);
  ~TPreviewJob() override;  // stops a running job and waits for it

  // Starts a job; a job still running is stopped first and its results never arrive.
  void Start(const std::string& fileName, const TEffectSettings& fx);
  void Stop();
  bool Running() const { return running_; }
  // The finished job's images (once per Finished).
  TResult TakeResult();

 signals:
  void Progress(int percent);
  void Finished();

 private:
  void Run(const std::string& fileName, TEffectSettings fx, unsigned generation);
  void Report(unsigned generation, int percent);

  std::thread worker_;
  std::atomic<bool> cancel_{false};
  std::atomic<int> lastPercent_{-1};
  unsigned generation_ = 0;  // GUI thread only
  bool running_ = false;
  std::mutex lock_;
  TResult result_;
};
