/*
 * Loads one image and applies the effects to it on a worker thread for a preview, reporting
 * progress and completion to the GUI thread through queued calls. A generation number, raised by
 * every Start and every Stop, ties each posted call to the job that made it, and a call whose
 * generation is no longer current does nothing. The result is handed over under a lock and is
 * taken with TakeResult after Finished.
 */
#include "ui/dialogs/previewjob.h"

#include <exception>
#include <new>

#include "imaging/proc/imagevect.h"

TPreviewJob::TPreviewJob(QObject* parent) : QObject(parent) {}

TPreviewJob::~TPreviewJob() { Stop(); }

void TPreviewJob::Stop() {
  if (!worker_.joinable()) return;
  // The raised flag makes loading and effects stop early; it is lowered after the join so the next
  // job starts clear.
  cancel_ = true;
  worker_.join();
  cancel_ = false;
  running_ = false;
  ++generation_;  // whatever the stopped job posted is stale now
}

void TPreviewJob::Start(const std::string& fileName, const TEffectSettings& fx) {
  Stop();
  {
    std::lock_guard<std::mutex> g(lock_);
    // Clears any result the previous job left untaken.
    result_ = TResult();
  }
  const unsigned generation = ++generation_;
  running_ = true;
  // -1 matches no percentage, so the first report always gets through.
  lastPercent_ = -1;
  worker_ = std::thread([this, fileName, fx, generation] { Run(fileName, fx, generation); });
}

TPreviewJob::TResult TPreviewJob::TakeResult() {
  std::lock_guard<std::mutex> g(lock_);
  return std::move(result_);
}

void TPreviewJob::Report(unsigned generation, int percent) {
  // One signal per whole per cent: a fast reader must not flood the event queue.
  if (lastPercent_.exchange(percent) == percent) return;
  QMetaObject::invokeMethod(
      this, [this, generation, percent] {
        if (generation == generation_) emit Progress(percent);
      },
      Qt::QueuedConnection);
}

void TPreviewJob::Run(const std::string& fileName, TEffectSettings fx, unsigned generation) {
  TResult r;
  try {
    r.Before = std::make_unique<TImageView>();
    r.After = std::make_unique<TImageVect>();
    // Both holders get the same setup; After is a TImageVect handled through its TImageView base.
    for (TImageView* v : {r.Before.get(), static_cast<TImageView*>(r.After.get())}) {
      v->Proc().AutoUndo = false;
      v->IO().Cancel = &cancel_;
      v->Proc().Cancel = &cancel_;
      v->IO().OnProgress = [this, generation](TImageIO*, int p) { Report(generation, p); };
      v->Proc().OnProgress = [this, generation](TImageProc*, int p) { Report(generation, p); };
    }
    const bool read = r.Before->IO().LoadFile(fileName);
    // A failed read counts as an error only when it was not caused by a cancel.
    if (!read && !cancel_)
      r.Error = QString("Cannot read \"%1\": the file is damaged or not an image of its type.")
                    .arg(QString::fromStdString(fileName));
    if (!cancel_) {
      r.After->AssignImage(*r.Before);
      ApplyEffects(fx, *r.Before, *r.After);
    }
  } catch (const std::bad_alloc&) {
    r.Error = "There is not enough memory to preview this image.";
  } catch (const std::exception& e) {
    r.Error = QString::fromUtf8(e.what());
  }
  if (cancel_) return;  // nobody waits for a stopped job's images
  for (TImageView* v : {r.Before.get(), static_cast<TImageView*>(r.After.get())}) {
    if (!v) continue;
    // The holders go to the GUI thread: nothing may call back into this job any more.
    v->IO().Cancel = nullptr;
    v->Proc().Cancel = nullptr;
    v->IO().OnProgress = nullptr;
    v->Proc().OnProgress = nullptr;
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    result_ = std::move(r);
  }
  QMetaObject::invokeMethod(
      this, [this, generation] {
        if (generation != generation_) return;
        // The worker has finished its work by the time this runs, so the join only waits for the
        // thread itself to end.
        if (worker_.joinable()) worker_.join();
        running_ = false;
        emit Finished();
      },
      Qt::QueuedConnection);
}
