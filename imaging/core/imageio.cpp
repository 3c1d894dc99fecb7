/*
 * Loads and saves the image of an engine: its own bitmap, or the current bitmap of an attached
 * view. A load goes through a plug-in record's ReadFunction or a built-in codec found by
 * FindCodec. Aborting doubles as the result flag: it is set before the work, cleared just before
 * the reader runs, and readers set it again on failure. After a read, AfterRead fills in default
 * resolutions and can stretch the image to square pixels. In AsyncMode, file loads and saves queue
 * themselves on one worker thread and return at once; WaitThreads waits for the queue to drain,
 * and TakeAsyncError hands out the first exception a queued operation threw.
 */
#include "imaging/core/imageio.h"

#include <algorithm>
#include <cstring>

#include "imaging/core/globals.h"

namespace {

// Lowercases only the first n characters of s, so the prefix must be given in lower case.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  return s.size() >= n && IELowerCase(s.substr(0, n)) == prefix;
}

bool IsUrl(const std::string& name) {
  return StartsWithNoCase(name, "http://") || StartsWithNoCase(name, "https://") || StartsWithNoCase(name, "ftp://");
}

// Unused slots of exts are null, and SaveCodeForExtension skips them.
struct SaveRow {
  int32_t code;
  const char* exts[7];
};

// Writers by extension; the first matching row decides. ".pix" reads as TGA but is no writing
// extension, ".win" only writes. The layer and object files (.lyr, .all) need a vector view,
// which this engine never has, so they have no row.
const SaveRow kSaveRows[] = {
    {ioJPEG, {".jpg", ".jpeg", ".jpe", ".jif"}},
    {ioJP2, {".jp2"}},
    {ioJ2K, {".j2k", ".jpc", ".j2c"}},
    {ioPCX, {".pcx"}},
    {ioDCX, {".dcx"}},
    {ioGIF, {".gif"}},
    {ioTIFF, {".tif", ".tiff", ".fax", ".g3f", ".g3n"}},
    {ioPNG, {".png"}},
    {ioBMP, {".bmp", ".dib", ".rle"}},
    {ioTGA, {".tga", ".targa", ".vda", ".icb", ".vst", ".win"}},
    {ioPXM, {".pxm", ".pbm", ".pgm", ".ppm"}},
    {ioICO, {".ico"}},
    {ioWBMP, {".wbmp"}},
    {ioPS, {".ps", ".eps"}},
    {ioPDF, {".pdf"}},
    {ioPSD, {".psd", ".psb"}},
    {ioHDP, {".hdp", ".wdp", ".jxr"}},
    {ioDICOM, {".dcm", ".dic", ".dicom", ".v2"}},
    {ioWEBP, {".webp"}},
    {ioAVIF, {".avif"}},
    {ioJXL, {".jxl"}},
};

// True for any code with a table row, whether or not its codec is built in.
bool HasSaveRow(int32_t code) {
  return std::any_of(std::begin(kSaveRows), std::end(kSaveRows), [&](const SaveRow& r) { return r.code == code; });
}

// Codes the engine reads through a codec of its own; any other code has nothing to read with.
bool HasLoadProcedure(int32_t code) {
  // Depends on the numeric order of the io codes: each range takes in every code between its
  // bounds.
  return (code >= ioTIFF && code <= ioWBMP) || code == ioDCX || code == ioRAW || code == ioBMPRAW ||
         (code >= ioPSD && code <= ioHDP) || (code >= ioWEBP && code <= ioJXL);
}

// A resolution ratio beyond this comes from a broken header; stretching by it would only
// exhaust memory (or squash the image to a line).
constexpr int64_t kMaxDpiRatio = 16;

// Pixel-picking stretch that keeps the pixel format (and stretches the alpha plane too).
void StretchNearest(TIEBitmap& bmp, int nw, int nh) {
  const int w = bmp.Width(), h = bmp.Height();
  // An empty source or a non-positive target size leaves the bitmap as it is.
  if (nw <= 0 || nh <= 0 || w == 0 || h == 0) return;
  TIEBitmap old;
  old.AssignImage(bmp);
  const bool alpha = bmp.HasAlphaChannel();
  TIEBitmap oldAlpha;
  if (alpha) oldAlpha.AssignImage(*bmp.AlphaChannel());
  const TIEPixelFormat f = bmp.PixelFormat();
  bmp.FreeImage();
  // After FreeImage, a failed Allocate returns with the bitmap left empty.
  if (!bmp.Allocate(nw, nh, f)) return;
  old.CopyPaletteTo(bmp);
  std::vector<int> xmap(static_cast<size_t>(nw));
  // Source column of each target column, x * w / nw rounded down. For example, w = 3 and nw = 5
  // give 0, 0, 1, 1, 2.
  for (int x = 0; x < nw; ++x) xmap[size_t(x)] = int(int64_t(x) * w / nw);
  auto stretch = [&](TIEBitmap& src, TIEBitmap& dst) {
    const int bits = src.BitCount(), bpp = bits / 8;
    std::vector<uint8_t> row(size_t(src.RowLength()));
    int loaded = -1;
    for (int y = 0; y < nh; ++y) {
      // Consecutive target rows that map to the same source row reuse the copy already made.
      const int sy = int(int64_t(y) * h / nh);
      // File-backed rows stay valid only until the next Scanline call: copy the source row.
      if (sy != loaded) {
        std::memcpy(row.data(), src.Scanline(sy), row.size());
        loaded = sy;
      }
      uint8_t* d = dst.Scanline(y);
      // 1-bit rows have no whole bytes per pixel (bpp would be 0): the target row is cleared and
      // bits are set most significant first.
      if (bits == 1) {
        std::memset(d, 0, size_t(dst.RowLength()));
        for (int x = 0; x < nw; ++x) {
          const int sx = xmap[size_t(x)];
          if (row[size_t(sx >> 3)] & (0x80 >> (sx & 7))) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
      } else {
        for (int x = 0; x < nw; ++x) std::memcpy(d + int64_t(x) * bpp, &row[size_t(xmap[size_t(x)]) * size_t(bpp)], size_t(bpp));
      }
    }
    dst.Scanline(0);  // write back the last file-backed row piece
  };
  stretch(old, bmp);
  if (alpha) {
    TIEBitmap* a = bmp.AlphaChannel();
    // The alpha plane is stretched only when the new allocation carries one of the new size.
    if (a && a->Width() == nw && a->Height() == nh) stretch(oldAlpha, *a);
  }
}

}  // namespace

TImageIO::TImageIO() : own_(std::make_unique<TIEBitmap>()), Params(this) {}

// Queued operations are allowed to finish before stopping_ is set. The worker then returns once
// the queue is empty, and join waits for it.
TImageIO::~TImageIO() {
  WaitThreads();
  {
    std::lock_guard<std::mutex> g(asyncLock_);
    stopping_ = true;
  }
  asyncCv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// With a view attached, this is the view's current bitmap, which may be null; every caller checks.
TIEBitmap* TImageIO::IEBitmap() {
  if (view_) return view_->CurrentBitmap();
  return own_.get();
}

// Attaching drops the engine's own bitmap and takes the view's resolution. Detaching starts a new
// empty bitmap, so the earlier image is not restored.
void TImageIO::SetAttachedView(TIEViewLink* view) {
  if (view == view_) return;
  view_ = view;
  if (view_) {
    own_.reset();
    ViewChanged();
  } else {
    own_ = std::make_unique<TIEBitmap>();
  }
}

void TImageIO::ViewChanged() {
  if (!view_) return;
  Params.SetDpiX(view_->ViewDpiX());
  Params.SetDpiY(view_->ViewDpiY());
}

TColor TImageIO::Background() const { return view_ ? view_->ViewBackground() : background_; }

void TImageIO::SetBackground(TColor c) {
  if (view_) view_->SetViewBackground(c);
  else background_ = c;
}

// ------------------------------------------------------------------- threads

bool TImageIO::OnIOThread() {
  // worker_ and workerId_ are assigned under this lock in RunAsync.
  std::lock_guard<std::mutex> g(asyncLock_);
  return worker_.joinable() && std::this_thread::get_id() == workerId_;
}

bool TImageIO::RunAsync(std::function<void()> op) {
  // False means the caller must do the work now: either the engine is synchronous, or this is
  // already the worker running a queued call, which re-enters the same method.
  if (!AsyncMode || OnIOThread()) return false;
  std::lock_guard<std::mutex> g(asyncLock_);
  // One worker per engine keeps the operations in call order: they share the buffer and params.
  queue_.push_back(std::move(op));
  if (!worker_.joinable()) {
    worker_ = std::thread(&TImageIO::WorkerLoop, this);
    // The worker is started with the first queued operation. It cannot look at workerId_ before
    // this assignment, because the lock is still held.
    workerId_ = worker_.get_id();
  }
  asyncCv_.notify_all();
  return true;
}

void TImageIO::WorkerLoop() {
  std::unique_lock<std::mutex> lk(asyncLock_);
  for (;;) {
    asyncCv_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
    // Returns only when the queue is empty, so a stop request still runs the pending operations
    // first.
    if (queue_.empty()) return;
    std::function<void()> op = std::move(queue_.front());
    queue_.pop_front();
    // busy_ covers the time an operation runs with the lock released, so WaitThreads cannot return
    // between the pop and the end of the operation.
    busy_ = true;
    lk.unlock();
    try {
      op();
    } catch (...) {
      // Nobody is there to catch it: keep it for the caller and fail the operation.
      Aborting = true;
      std::lock_guard<std::mutex> g(asyncLock_);
      // Only the first exception is kept until TakeAsyncError takes it.
      if (!asyncError_) asyncError_ = std::current_exception();
    }
    lk.lock();
    busy_ = false;
    asyncCv_.notify_all();
  }
}

void TImageIO::WaitThreads() {
  std::unique_lock<std::mutex> lk(asyncLock_);
  if (worker_.joinable() && std::this_thread::get_id() == workerId_) return;  // would wait for itself
  // Returns at once when nothing is queued or running, as in synchronous mode.
  asyncCv_.wait(lk, [this] { return queue_.empty() && !busy_; });
}

std::exception_ptr TImageIO::TakeAsyncError() {
  std::lock_guard<std::mutex> g(asyncLock_);
  // Returns the stored exception (null when there is none) and clears it.
  std::exception_ptr e = asyncError_;
  asyncError_ = nullptr;
  return e;
}

// ------------------------------------------------------------------ progress

TProgressRec TImageIO::MakeProgress() {
  TProgressRec p;
  p.Sender = this;
  // The reader gets Aborting by address, so it sets the engine's flag directly; Cancel is copied
  // as it is at this call.
  p.Aborting = &Aborting;
  p.Cancel = Cancel;
  p.Progress = [this](int percent) {
    if (OnProgress) OnProgress(this, percent);
  };
  return p;
}

void TImageIO::FinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

void TImageIO::FailWork() {
  Aborting = true;
  FinishWork();
}

// ------------------------------------------------------------------- loading

void TImageIO::DoAutoAdjustDPI() {
  TIEBitmap* bmp = IEBitmap();
  if (!bmp || bmp->IsEmpty()) return;
  const int dx = Params.DpiX, dy = Params.DpiY;
  // Works only when both resolutions are known and differ.
  if (dx <= 0 || dy <= 0 || dx == dy) return;
  // A ratio beyond 16 is ignored: 72 x 1200 (about 16.7) leaves the image as it is.
  if (int64_t(std::max(dx, dy)) > kMaxDpiRatio * std::min(dx, dy)) return;
  const int w = bmp->Width(), h = bmp->Height();
  // A landscape image gets a new height and a new vertical resolution, any other image a new width
  // and horizontal resolution. For example, 400 x 200 at 200 x 100 dpi becomes 400 x 400 at 200 x
  // 200. The size can shrink as well as grow.
  const bool stretchHeight = h < w;
  int64_t nw = w, nh = h;
  if (stretchHeight) nh = int64_t(double(h) / dy * dx);
  else nw = int64_t(double(w) / dx * dy);
  nw = std::max<int64_t>(nw, 1);
  nh = std::max<int64_t>(nh, 1);
  // The resolution is squared even when rounding leaves the size unchanged.
  if (stretchHeight) Params.SetDpiY(dx);
  else Params.SetDpiX(dy);
  if (nw == w && nh == h) return;

  const TIEGlobalSettings& gs = IEGlobalSettings();
  // Without the filtered option or an installed resampler, pixels are picked in the bitmap's own
  // format.
  if (!FilteredAdjustDPI || !gs.ResampleBitmap) {
    StretchNearest(*bmp, int(nw), int(nh));
    return;
  }
  // The resampler works on colour images: the alpha plane goes through it as a grey picture.
  std::unique_ptr<TIEBitmap> alpha;
  if (bmp->HasAlphaChannel()) {
    alpha = std::make_unique<TIEBitmap>();
    alpha->AssignImage(*bmp->AlphaChannel());
    bmp->RemoveAlphaChannel(false);
  }
  // The image stays in 24-bit RGB after the filtered path.
  bmp->ConvertPixelFormat(ie24RGB);
  gs.ResampleBitmap(*bmp, int(nw), int(nh), gs.AdjustDpiResampleFilter);
  if (alpha) {
    alpha->ConvertPixelFormat(ie24RGB);
    gs.ResampleBitmap(*alpha, int(nw), int(nh), gs.AdjustDpiResampleFilter);
    alpha->ConvertPixelFormat(ie8g);
    TIEBitmap* a = bmp->AlphaChannel();
    // The resampled alpha is copied back only when the bitmap has an alpha plane of the same size
    // at this point.
    if (a && alpha->Width() == a->Width() && alpha->Height() == a->Height()) a->AssignImage(*alpha);
  }
}

void TImageIO::AfterRead() {
  const TIEGlobalSettings& gs = IEGlobalSettings();
  // Values below 2 count as unset and take the library defaults.
  if (Params.DpiX < 2) Params.SetDpiX(gs.DefaultDpiX);
  if (Params.DpiY < 2) Params.SetDpiY(gs.DefaultDpiY);
  // The stretch runs only after a successful read.
  if (AutoAdjustDPI && !Aborting) DoAutoAdjustDPI();
}

bool TImageIO::ReadWithCodec(TIEStream& stream, const TIECodec& codec, int32_t fileType) {
  TIEBitmap* bmp = IEBitmap();
  TProgressRec prog = MakeProgress();
  if (codec.RemoveAlphaBeforeRead) bmp->RemoveAlphaChannel(false);
  Params.NativePixelFormat = NativePixelFormat;
  // The PNG reader gets the engine background and may replace it, which then becomes the engine or
  // view background.
  if (fileType == ioPNG) Params.PngBackground = TColor2TRGB(Background());
  try {
    codec.Read(stream, *bmp, Params, false, prog);
  } catch (...) {
    // Readers report bad data through Aborting; anything escaping (allocation) counts the same.
    Aborting = true;
  }
  if (fileType == ioPNG) SetBackground(TRGB2TColor(Params.PngBackground));
  // The result comes from Aborting, which readers set on failure.
  return !Aborting;
}

// A load sends its finish notification before the open error leaves it.
std::unique_ptr<TIEFileStream> TImageIO::OpenForLoad(const std::string& fileName) {
  try {
    return std::make_unique<TIEFileStream>(fileName, TIEFileMode::OpenRead);
  } catch (...) {
    // The finish notification is sent, then the open error is rethrown to the caller.
    FinishWork();
    throw;
  }
}

bool TImageIO::LoadInternal(const std::string& fileName, int32_t fileType) {
  // A code with no built-in reader fails without touching the image.
  if (!HasLoadProcedure(fileType)) {
    FailWork();
    return false;
  }
  // In async mode, true means only that the load was queued; the outcome is seen later through
  // Aborting and TakeAsyncError.
  if (RunAsync([this, fileName, fileType] { LoadInternal(fileName, fileType); })) return true;
  Aborting = true;
  TIEBitmap* bmp = IEBitmap();
  if (!bmp) {
    FinishWork();
    return false;
  }
  Params.ClearMetadata();
  std::unique_ptr<TIEFileStream> file = OpenForLoad(fileName);
  // A format whose codec is not built in reads as a reader that failed at once.
  const TIECodec* codec = FindCodec(fileType);
  // Without a codec, Aborting stays true: the load fails, yet AfterRead runs and the name and code
  // are still recorded.
  if (codec && codec->Read) {
    TIEBufferedReadStream reader(*file, codec->ReadBufferSize);
    Aborting = false;
    ReadWithCodec(reader, *codec, fileType);
  }
  AfterRead();
  Params.FileName = fileName;
  Params.FileType = fileType;
  if (view_) {
    view_->SetViewDpi(Params.DpiX, Params.DpiY);
    view_->ViewUpdate();
  }
  // The file is closed before OnFinishWork runs.
  file.reset();
  FinishWork();
  return !Aborting;
}

// Always runs on the calling thread. The name and code are cleared before the open, so an open
// error leaves them empty.
bool TImageIO::LoadPlugin(const std::string& fileName, const TIEFileFormatInfo& fi) {
  Aborting = true;
  TIEBitmap* bmp = IEBitmap();
  if (!bmp) {
    FinishWork();
    return false;
  }
  Params.FileName.clear();
  Params.FileType = 0;
  Params.ClearMetadata();
  std::unique_ptr<TIEFileStream> file = OpenForLoad(fileName);
  Params.FileName = fileName;
  Params.FileType = fi.FileType;
  Aborting = false;
  TProgressRec prog = MakeProgress();
  try {
    fi.ReadFunction(*file, *bmp, Params, false, prog);
  } catch (...) {
    Aborting = true;
  }
  // Unlike LoadInternal, resolution defaults and the stretch apply only after a successful read.
  if (!Aborting) {
    AfterRead();
    if (view_) view_->SetViewDpi(Params.DpiX, Params.DpiY);
  }
  if (view_) view_->ViewUpdate();
  file.reset();
  FinishWork();
  return !Aborting;
}

bool TImageIO::LoadFile(const std::string& fileName, int32_t fileType) {
  if (!IEBitmap()) return false;
  if (fileName.empty() || IsUrl(fileName)) {
    // No download service on this platform: a URL reads as a failed download.
    FailWork();
    return false;
  }
  const std::string ext = IEExtractFileExt(fileName);
  // ".avi" skips the format table; fileType 1 or more selects by code, and anything else goes by
  // extension.
  if (ext == ".avi") return LoadInternal(fileName, ioAVI);
  if (fileType >= 1) return LoadFileFormat(fileName, fileType);
  const TIEFileFormatInfo* fi = FindFormatInfoByExtension(ext);
  // No media layer either: .mpe, .mpg, .mpeg and .wmv have no record and fail here.
  if (fi && fi->InternalFormat) return LoadInternal(fileName, fi->FileType);
  // A plug-in record without InternalFormat reads through its own hook.
  if (fi && fi->ReadFunction) return LoadPlugin(fileName, *fi);
  FailWork();
  return false;
}

bool TImageIO::LoadFileFormat(const std::string& fileName, int32_t fileType) {
  const TIEFileFormatInfo* fi = FindFormatInfo(fileType);
  // Plug-in records read through their hook or fail. Built-in and unknown codes go to
  // LoadInternal, which turns away codes it cannot read.
  if (fi && !fi->InternalFormat) {
    if (fi->ReadFunction) return LoadPlugin(fileName, *fi);
    FailWork();
    return false;
  }
  return LoadInternal(fileName, fileType);
}

bool TImageIO::LoadFileByContent(const std::string& fileName) {
  const int32_t code = DetectFileType(fileName, false);
  // When the content names no format, the extension decides.
  if (code != ioUnknown) return LoadFileFormat(fileName, code);
  return LoadFile(fileName, -1);
}

// Runs on the calling thread and reads from the stream's current position. Without a bitmap it
// returns false with no finish notification.
bool TImageIO::LoadFromStream(TIEStream& stream, int32_t fileType) {
  Aborting = true;
  TIEBitmap* bmp = IEBitmap();
  if (!bmp) return false;
  Params.ClearMetadata();
  if (fileType <= 0) fileType = DetectStreamType(stream);
  if (fileType == ioJPEG && StreamHeaders) {
    // Skip our own 12-byte stream tag when present.
    const int64_t start = stream.Position();
    char tag[4];
    // Expects the 12-byte tag that SaveToStream writes; without "JFIF" the position is put back.
    if (stream.ReadExact(tag, 4) && std::memcmp(tag, "JFIF", 4) == 0) stream.SetPosition(start + 12);
    else stream.SetPosition(start);
  }
  const TIEFileFormatInfo* fi = FindFormatInfo(fileType);
  // A plug-in reader is preferred, then a codec; with neither, Aborting stays true and the load
  // fails.
  if (fi && !fi->InternalFormat && fi->ReadFunction) {
    Aborting = false;
    TProgressRec prog = MakeProgress();
    try {
      fi->ReadFunction(stream, *bmp, Params, false, prog);
    } catch (...) {
      Aborting = true;
    }
  } else if (const TIECodec* codec = FindCodec(fileType); codec && codec->Read) {
    Aborting = false;
    ReadWithCodec(stream, *codec, fileType);
  }
  if (!Aborting) AfterRead();
  // The code is recorded even when the read failed.
  Params.FileType = fileType;
  const bool ok = !Aborting;
  if (view_) {
    view_->SetViewDpi(Params.DpiX, Params.DpiY);
    view_->ViewUpdate();
  }
  FinishWork();
  return ok;
}

bool TImageIO::LoadFromBuffer(const void* data, int64_t size, int32_t fileType) {
  // Reads the caller's memory, which must stay valid for the call.
  TIEMemoryStream ms(data, size);
  return LoadFromStream(ms, fileType);
}

// Reads only header information (the true flag) into a scratch bitmap. FileType 0 marks failure,
// and errors from the open or the reader are swallowed.
void TImageIO::ReadFileParamsFormat(const std::string& fileName, int32_t fileType) {
  Params.FileType = fileType;
  Params.ClearMetadata();
  Aborting = true;
  try {
    TIEFileStream file(fileName, TIEFileMode::OpenRead);
    TIEBufferedReadStream reader(file, 8192);
    Aborting = false;
    const TIEFileFormatInfo* fi = FindFormatInfo(fileType);
    TIEBitmap scratch;  // readers leave the pixels alone in this mode; never hand them the real buffer
    TProgressRec prog = MakeProgress();
    if (fi && !fi->InternalFormat && fi->ReadFunction) {
      fi->ReadFunction(reader, scratch, Params, true, prog);
    } else if (const TIECodec* codec = FindCodec(fileType); codec && codec->Read && HasLoadProcedure(fileType)) {
      Params.NativePixelFormat = NativePixelFormat;
      codec->Read(reader, scratch, Params, true, prog);
    } else {
      Aborting = true;
    }
    if (Aborting) Params.FileType = 0;
  } catch (...) {
    Params.FileType = 0;
  }
  Params.FileName = fileName;
  FinishWork();
}

void TImageIO::ReadFileParams(const std::string& fileName) {
  try {
    // Errors thrown by the detection are caught as well.
    ReadFileParamsFormat(fileName, DetectFileType(fileName, true));
  } catch (...) {
    Params.FileType = 0;
  }
}

// ------------------------------------------------------------------- saving

int32_t TImageIO::SaveCodeForExtension(const std::string& ext) {
  // Case-insensitive, and the first matching row wins. For example, ".JPG" gives ioJPEG; -1 means
  // no writer.
  const std::string e = IELowerCase(ext);
  for (const SaveRow& row : kSaveRows)
    for (const char* x : row.exts)
      if (x && e == x) return row.code;
  return -1;
}

void TImageIO::SaveInternal(const std::string& fileName, int32_t fileType, const TIECodec& codec) {
  // The queued copy captures the codec record by value.
  if (RunAsync([this, fileName, fileType, codec] { SaveInternal(fileName, fileType, codec); })) return;
  Aborting = true;
  TIEBitmap* bmp = IEBitmap();
  if (!bmp) {
    FinishWork();
    return;
  }
  // Converts the engine's image itself, before the file is created, and the conversion stays after
  // the save.
  if (codec.ConvertTo24BeforeWrite && bmp->PixelFormat() != ie24RGB && bmp->PixelFormat() != ie1g)
    bmp->ConvertPixelFormat(ie24RGB);
  // An error creating the file propagates; in async mode the worker stores it.
  TIEFileStream file(fileName, TIEFileMode::Create);
  Aborting = false;
  TProgressRec prog = MakeProgress();
  codec.Write(file, *bmp, Params, prog);
  if (!file.WriteError().empty()) {
    WriteError = file.WriteError();
    Aborting = true;  // a writer that ignored the short write has still not written the file
  }
  Params.FileName = fileName;
  Params.FileType = fileType;
  FinishWork();
}

void TImageIO::SavePlugin(const std::string& fileName, const TIEFileFormatInfo& fi) {
  const int32_t code = fi.FileType;
  const TIEWriteFunction write = fi.WriteFunction;
  // The queued copy carries only the code and the write function; the rest of the record keeps its
  // defaults.
  if (RunAsync([this, fileName, code, write] {
        TIEFileFormatInfo copy;
        copy.FileType = code;
        copy.WriteFunction = write;
        SavePlugin(fileName, copy);
      }))
    return;
  Aborting = true;
  TIEBitmap* bmp = IEBitmap();
  if (!bmp) {
    FinishWork();
    return;
  }
  // Plug-in writers always get 24-bit RGB or 1-bit images.
  if (bmp->PixelFormat() != ie24RGB && bmp->PixelFormat() != ie1g) bmp->ConvertPixelFormat(ie24RGB);
  TIEFileStream file(fileName, TIEFileMode::Create);
  Aborting = false;
  // Params holds the name and code while the writer runs, and they are set again afterwards.
  Params.FileName = fileName;
  Params.FileType = code;
  TProgressRec prog = MakeProgress();
  write(file, *bmp, Params, prog);
  if (!file.WriteError().empty()) {
    WriteError = file.WriteError();
    Aborting = true;
  }
  Params.FileName = fileName;
  Params.FileType = code;
  FinishWork();
}

void TImageIO::SaveFile(const std::string& fileName, int32_t fileType) {
  WriteError.clear();
  if (fileName.empty()) return;
  const std::string ext = IEExtractFileExt(fileName);
  // A code is used only when it has a save row; otherwise, or with a negative code, the extension
  // is looked up. A code with no row (say ioRAW) goes to the format records below.
  const int32_t row = fileType >= 0 ? (HasSaveRow(fileType) ? fileType : -1) : SaveCodeForExtension(ext);
  if (row >= 0) {
    const TIECodec* codec = FindCodec(row);
    // A row whose codec cannot write does not fall back to a plug-in: it fails.
    if (codec && codec->Write) {
      SaveInternal(fileName, row, *codec);
      return;
    }
  } else {
    // Only plug-in records write through their hook: a built-in record's hook is a placeholder
    // that would leave an empty file behind and report success.
    const TIEFileFormatInfo* fi = fileType >= 0 ? FindFormatInfo(fileType) : FindFormatInfoByExtension(ext);
    if (fi && !fi->InternalFormat && fi->WriteFunction) {
      SavePlugin(fileName, *fi);
      return;
    }
  }
  FailWork();  // no writer: nothing is created
}

// Writes at the stream's current position. A missing bitmap or codec, or a failed placeholder
// write, returns with Aborting true and no finish notification.
void TImageIO::SaveToStream(TIEStream& stream, int32_t fileType) {
  Aborting = true;
  TIEBitmap* bmp = IEBitmap();
  const TIECodec* codec = FindCodec(fileType);
  if (!bmp || !codec || !codec->Write) return;
  if (codec->ConvertTo24BeforeWrite && bmp->PixelFormat() != ie24RGB && bmp->PixelFormat() != ie1g)
    bmp->ConvertPixelFormat(ie24RGB);
  int64_t tagPos = -1;
  // Reserves 12 zero bytes, filled in once the coded length is known.
  if (StreamHeaders && fileType == ioJPEG) {
    tagPos = stream.Position();
    const uint8_t zero[12] = {};
    if (!IESafeWrite(stream, Aborting, zero, 12)) return;
  }
  Aborting = false;
  TProgressRec prog = MakeProgress();
  codec->Write(stream, *bmp, Params, prog);
  if (tagPos >= 0) {
    // "JFIF", a 32-bit zero and the little-endian length of the data that follows.
    const int64_t end = stream.Position();
    // Length of the codec output alone. For example, a tag at 0 and an end at 5012 give 5000,
    // stored as 0x88, 0x13, 0, 0.
    const uint32_t len = uint32_t(end - tagPos - 12);
    const uint8_t tag[12] = {'J', 'F', 'I', 'F', 0, 0, 0, 0, uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16),
                             uint8_t(len >> 24)};
    stream.SetPosition(tagPos);
    IESafeWrite(stream, Aborting, tag, 12);
    // The stream is left just after the written data.
    stream.SetPosition(end);
  }
  // The code is recorded even when the writer set Aborting.
  Params.FileType = fileType;
  FinishWork();
}
