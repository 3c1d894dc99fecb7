// TImageIO: the input/output engine. Detects formats, opens files, prepares the buffer and the
// parameter record, calls the codec and reports progress and the end of the work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "imaging/core/bitmap.h"
#include "imaging/core/params.h"
#include "imaging/core/progress.h"
#include "imaging/core/registry.h"
#include "imaging/core/stream.h"

// What an IO engine needs from the image holder it is attached to.
class TIEViewLink {
 public:
  virtual ~TIEViewLink() = default;
  virtual TIEBitmap* CurrentBitmap() = 0;  // the current layer's bitmap
  virtual int ViewDpiX() const = 0;
  virtual int ViewDpiY() const = 0;
  virtual void SetViewDpi(int dpiX, int dpiY) = 0;
  virtual TColor ViewBackground() const = 0;
  virtual void SetViewBackground(TColor c) = 0;
  virtual void ViewUpdate() = 0;  // repaint and change notification after a load
};

class TImageIO {
  // Declared before Params: the record asks for the buffer's size while it is constructed.
  std::unique_ptr<TIEBitmap> own_;
  TIEViewLink* view_ = nullptr;

 public:
  TImageIO();
  ~TImageIO();
  TImageIO(const TImageIO&) = delete;
  TImageIO& operator=(const TImageIO&) = delete;

  // ---- the buffer: the engine's own, or the attached view's current bitmap
  TIEBitmap* IEBitmap();
  void SetAttachedView(TIEViewLink* view);
  TIEViewLink* AttachedView() const { return view_; }
  // Called by the attached view when its current layer or DPI changed.
  void ViewChanged();

  TIOParamsVals Params;
  std::atomic<bool> Aborting{false};
  // A stop request owned by the caller (null: none). Reads and writes in progress end as aborted
  // at their next check; Cancelled() tells such an end from a failure.
  const std::atomic<bool>* Cancel = nullptr;
  bool Cancelled() const { return Cancel && Cancel->load(std::memory_order_relaxed); }
  // File operations run in call order on one worker thread of this engine; the call returns at
  // once (loads return true). Progress, finish and view updates then arrive on that thread.
  bool AsyncMode = false;
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  bool NativePixelFormat = false;
  bool StreamHeaders = false;
  std::function<void(TImageIO* sender, int percent)> OnProgress;
  std::function<void(TImageIO* sender)> OnFinishWork;

  TColor Background() const;
  void SetBackground(TColor c);

  // ---- reading: true when the reader left Aborting clear. A file that cannot be opened raises
  // EFOpenError, after the finish notification.
  // By the extension's registry record; a code >= 1 reads as that format.
  bool LoadFile(const std::string& fileName, int32_t fileType = -1);
  // By content, falling back to the extension when detection finds nothing.
  bool LoadFileByContent(const std::string& fileName);
  bool LoadFileFormat(const std::string& fileName, int32_t fileType);
  // Reads from a stream; fileType <= 0 detects the format by content.
  bool LoadFromStream(TIEStream& stream, int32_t fileType = -1);
  bool LoadFromBuffer(const void* data, int64_t size, int32_t fileType = -1);
  // Fill Params only (the buffer is left alone). Never raise: a failure leaves FileType 0.
  void ReadFileParams(const std::string& fileName);
  void ReadFileParamsFormat(const std::string& fileName, int32_t fileType);

  // ---- writing (success is judged by the caller: the file and Aborting). A name without a
  // writer sets Aborting and creates nothing; a file that cannot be created raises EFCreateError;
  // writer errors propagate.
  void SaveFile(const std::string& fileName, int32_t fileType = -1);
  void SaveToStream(TIEStream& stream, int32_t fileType);
  // Why the file of the last SaveFile is incomplete when the system refused to write it ("No space
  // left on device"); "" when every write went through.
  std::string WriteError;

  // Waits until every operation handed to the worker thread (AsyncMode) has ended.
  void WaitThreads();
  // The first error raised by an operation on the worker thread since the last call (such an
  // error also sets Aborting); null when there was none.
  std::exception_ptr TakeAsyncError();

  // The code SaveFile would use for an extension (with its dot), -1 when no dispatch row matches.
  static int32_t SaveCodeForExtension(const std::string& ext);

 private:
  bool LoadInternal(const std::string& fileName, int32_t fileType);
  std::unique_ptr<TIEFileStream> OpenForLoad(const std::string& fileName);
  bool LoadPlugin(const std::string& fileName, const TIEFileFormatInfo& fi);
  bool ReadWithCodec(TIEStream& stream, const TIECodec& codec, int32_t fileType);
  void SaveInternal(const std::string& fileName, int32_t fileType, const TIECodec& codec);
  void SavePlugin(const std::string& fileName, const TIEFileFormatInfo& fi);
  bool RunAsync(std::function<void()> op);
  bool OnIOThread();
  void WorkerLoop();
  void FailWork();
  void FinishWork();
  void AfterRead();
  void DoAutoAdjustDPI();
  TProgressRec MakeProgress();

  TColor background_ = clWhite;
  std::mutex asyncLock_;
  std::condition_variable asyncCv_;
  std::deque<std::function<void()>> queue_;
  std::thread worker_;
  std::thread::id workerId_;
  bool busy_ = false, stopping_ = false;
  std::exception_ptr asyncError_;
};

// Tags of the view's own vector-object and layer files, recognised by content detection.
inline constexpr char IEVectorFileTag[] = "IEV";
inline constexpr char IEVectorFileVersion = '1';  // the newest version this build writes
inline constexpr char IELayersFileTag[] = "KVLAYERS";

// ---- detection (free functions)
int32_t DetectFileType(const std::string& fileName, bool checkExtension);
int32_t DetectStreamType(TIEStream& stream);
bool IsKnownFileType(const std::string& fileName, bool includeVideo);
// Position of the bytes FF D8 FF from the current position (150 positions with limited search),
// -1 when none; the stream position is restored.
int64_t IEFindJpegStart(TIEStream& stream, bool limitedSearch);
