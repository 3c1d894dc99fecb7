#include "imaging/core/imageio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "imaging/core/globals.h"

namespace {

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  return s.size() >= n && IELowerCase(s.substr(0, n)) == prefix;
}

bool IsUrl(const std::string& name) {
  return StartsWithNoCase(name, "http://") || StartsWithNoCase(name, "https://") || StartsWithNoCase(name, "ftp://");
}

struct SaveRow {
  int32_t code;
  const char* exts[7];
};

// Writers by extension; the first matching row decides.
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
};

// Pixel-picking stretch that keeps the pixel format (and stretches the alpha plane too).
void StretchNearest(TIEBitmap& bmp, int nw, int nh) {
  const int w = bmp.Width(), h = bmp.Height();
  if (nw <= 0 || nh <= 0 || w == 0 || h == 0) return;
  TIEBitmap old;
  old.AssignImage(bmp);
  bool alpha = bmp.HasAlphaChannel();
  TIEBitmap oldAlpha;
  if (alpha) oldAlpha.AssignImage(*bmp.AlphaChannel());
  std::vector<TRGB> pal(bmp.PaletteData(), bmp.PaletteData() + bmp.PaletteLength());
  TIEPixelFormat f = bmp.PixelFormat();
  bmp.FreeImage();
  if (!bmp.Allocate(nw, nh, f)) return;
  for (int i = 0; i < int(pal.size()); ++i) bmp.SetPaletteEntry(i, pal[size_t(i)]);
  auto stretch = [&](TIEBitmap& src, TIEBitmap& dst) {
    const int bits = src.BitCount(), bpp = bits / 8;
    std::vector<uint8_t> row(size_t(src.RowLength()));
    for (int y = 0; y < nh; ++y) {
      int sy = int(int64_t(y) * h / nh);
      std::memcpy(row.data(), src.Scanline(sy), row.size());
      uint8_t* d = dst.Scanline(y);
      if (bits == 1) std::memset(d, 0, size_t(dst.RowLength()));
      for (int x = 0; x < nw; ++x) {
        int sx = int(int64_t(x) * w / nw);
        if (bits == 1) {
          if (row[size_t(sx >> 3)] & (0x80 >> (sx & 7))) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else {
          std::memcpy(d + int64_t(x) * bpp, &row[size_t(sx) * size_t(bpp)], size_t(bpp));
        }
      }
    }
    dst.Scanline(0);
  };
  stretch(old, bmp);
  if (alpha) stretch(oldAlpha, *bmp.AlphaChannel());
}

}  // namespace

TImageIO::TImageIO() : Params(this), own_(std::make_unique<TIEBitmap>()) { Params.ResetParams(); }

TImageIO::~TImageIO() { WaitThreads(); }

TIEBitmap* TImageIO::IEBitmap() {
  if (view_) return view_->CurrentBitmap();
  return own_.get();
}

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
  std::lock_guard<std::mutex> g(threadsLock_);
  return std::find(threadIds_.begin(), threadIds_.end(), std::this_thread::get_id()) != threadIds_.end();
}

bool TImageIO::RunAsync(std::function<void()> op) {
  if (!AsyncMode || OnIOThread()) return false;
  std::lock_guard<std::mutex> g(threadsLock_);
  // One operation at a time per engine: the buffer and params are shared.
  threads_.emplace_back([this, op = std::move(op)] {
    {
      std::lock_guard<std::mutex> lk(threadsLock_);
      threadIds_.push_back(std::this_thread::get_id());
    }
    op();
  });
  return true;
}

void TImageIO::WaitThreads() {
  std::vector<std::thread> list;
  {
    std::lock_guard<std::mutex> g(threadsLock_);
    list.swap(threads_);
  }
  for (auto& t : list)
    if (t.joinable()) t.join();
  std::lock_guard<std::mutex> g(threadsLock_);
  threadIds_.clear();
}

// ------------------------------------------------------------------ progress

TProgressRec TImageIO::MakeProgress() {
  TProgressRec p;
  p.Sender = this;
  p.Aborting = &Aborting;
  p.Progress = [this](int percent) {
    if (OnProgress) OnProgress(this, percent);
  };
  return p;
}

void TImageIO::FinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

// ------------------------------------------------------------------- loading

void TImageIO::DoAutoAdjustDPI() {
  TIEBitmap* bmp = IEBitmap();
  if (!bmp || bmp->IsEmpty()) return;
  int dx = Params.DpiX, dy = Params.DpiY;
  if (dx <= 0 || dy <= 0 || dx == dy) return;
  int w = bmp->Width(), h = bmp->Height();
  int nw = w, nh = h;
  if (h < w) {
    nh = int(std::trunc(double(h) / dy * dx));
    Params.SetDpiY(dx);
  } else {
    nw = int(std::trunc(double(w) / dx * dy));
    Params.SetDpiX(dy);
  }
  if (nw <= 0 || nh <= 0) return;
  const TIEGlobalSettings& gs = IEGlobalSettings();
  if (FilteredAdjustDPI && gs.ResampleBitmap) {
    bmp->ConvertPixelFormat(ie24RGB);
    gs.ResampleBitmap(*bmp, nw, nh, gs.AdjustDpiResampleFilter);
  } else {
    StretchNearest(*bmp, nw, nh);
  }
}

void TImageIO::AfterRead() {
  const TIEGlobalSettings& gs = IEGlobalSettings();
  if (Params.DpiX < 2) Params.SetDpiX(gs.DefaultDpiX);
  if (Params.DpiY < 2) Params.SetDpiY(gs.DefaultDpiY);
  if (AutoAdjustDPI && !Aborting) DoAutoAdjustDPI();
}

bool TImageIO::ReadWithCodec(TIEStream& stream, const TIECodec& codec, int32_t fileType) {
  TIEBitmap* bmp = IEBitmap();
  TProgressRec prog = MakeProgress();
  if (codec.RemoveAlphaBeforeRead) bmp->RemoveAlphaChannel(false);
  Params.NativePixelFormat = NativePixelFormat;
  if (fileType == ioPNG) Params.PngBackground = TColor2TRGB(Background());
  try {
    codec.Read(stream, *bmp, Params, false, prog);
  } catch (const std::exception&) {
    // Readers report bad data through Aborting; anything escaping (allocation) counts the same.
    Aborting = true;
  }
  if (fileType == ioPNG) SetBackground(TRGB2TColor(Params.PngBackground));
  return !Aborting;
}

bool TImageIO::LoadInternal(const std::string& fileName, int32_t fileType) {
  if (RunAsync([this, fileName, fileType] { LoadInternal(fileName, fileType); })) return true;
  Aborting = true;
  TIEBitmap* bmp = IEBitmap();
  if (!bmp) {
    FinishWork();
    return false;
  }
  Params.ClearMetadata();
  const TIECodec* codec = FindCodec(fileType);
  if (!codec || !codec->Read) {
    // A format without a reader reads as a failure.
    Params.FileName = fileName;
    Params.FileType = fileType;
    FinishWork();
    return false;
  }
  std::unique_ptr<TIEFileStream> file;
  try {
    file = std::make_unique<TIEFileStream>(fileName, TIEFileMode::OpenRead);
  } catch (...) {
    FinishWork();
    throw;
  }
  {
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
  FinishWork();
  return !Aborting;
}

bool TImageIO::LoadPlugin(const std::string& fileName, const TIEFileFormatInfo& fi) {
  Params.FileName.clear();
  Params.FileType = 0;
  Params.ClearMetadata();
  TIEBitmap* bmp = IEBitmap();
  if (!bmp) return false;
  std::unique_ptr<TIEFileStream> file;
  try {
    file = std::make_unique<TIEFileStream>(fileName, TIEFileMode::OpenRead);
  } catch (...) {
    FinishWork();
    throw;
  }
  Params.FileName = fileName;
  Params.FileType = fi.FileType;
  Aborting = false;
  TProgressRec prog = MakeProgress();
  try {
    fi.ReadFunction(*file, *bmp, Params, false, prog);
  } catch (const std::exception&) {
    Aborting = true;
  }
  if (!Aborting) {
    AfterRead();
    if (view_) view_->SetViewDpi(Params.DpiX, Params.DpiY);
  }
  if (view_) view_->ViewUpdate();
  FinishWork();
  return !Aborting;
}

bool TImageIO::LoadFile(const std::string& fileName, int32_t fileType) {
  if (!IEBitmap()) return false;
  if (fileName.empty()) {
    Aborting = true;
    FinishWork();
    return false;
  }
  if (IsUrl(fileName)) {
    // No download service on this platform.
    Aborting = true;
    FinishWork();
    return false;
  }
  std::string ext = IEExtractFileExt(fileName);
  if (ext == ".avi") return LoadInternal(fileName, ioAVI);
  if (fileType >= 1) return LoadFileFormat(fileName, fileType);
  const TIEFileFormatInfo* fi = FindFormatInfoByExtension(ext);
  if (!fi) {
    // Video through a media layer (.mpe, .mpg, .mpeg, .wmv) is not available here either.
    Aborting = true;
    FinishWork();
    return false;
  }
  if (fi->InternalFormat) return LoadInternal(fileName, fi->FileType);
  if (fi->ReadFunction) return LoadPlugin(fileName, *fi);
  Aborting = true;
  FinishWork();
  return false;
}

bool TImageIO::LoadFileFormat(const std::string& fileName, int32_t fileType) {
  const TIEFileFormatInfo* fi = FindFormatInfo(fileType);
  if (fi && !fi->InternalFormat) {
    if (fi->ReadFunction) return LoadPlugin(fileName, *fi);
    Aborting = true;
    FinishWork();
    return false;
  }
  return LoadInternal(fileName, fileType);
}

bool TImageIO::LoadFileByContent(const std::string& fileName) {
  int32_t code = DetectFileType(fileName, false);
  if (code != 0) return LoadFileFormat(fileName, code);
  return LoadFile(fileName, -1);
}

bool TImageIO::LoadFromStream(TIEStream& stream, int32_t fileType) {
  Aborting = true;
  TIEBitmap* bmp = IEBitmap();
  if (!bmp) return false;
  Params.ClearMetadata();
  if (fileType <= 0) fileType = DetectStreamType(stream);
  if (fileType == ioJPEG && StreamHeaders) {
    // Skip our own 12-byte stream tag when present.
    int64_t start = stream.Position();
    char tag[4];
    if (!(stream.ReadExact(tag, 4) && std::memcmp(tag, "JFIF", 4) == 0)) stream.SetPosition(start);
    else stream.SetPosition(start + 12);
  }
  const TIEFileFormatInfo* fi = FindFormatInfo(fileType);
  bool ok = false;
  if (fi && !fi->InternalFormat && fi->ReadFunction) {
    Aborting = false;
    TProgressRec prog = MakeProgress();
    try {
      fi->ReadFunction(stream, *bmp, Params, false, prog);
    } catch (const std::exception&) {
      Aborting = true;
    }
  } else if (const TIECodec* codec = FindCodec(fileType); codec && codec->Read) {
    Aborting = false;
    ReadWithCodec(stream, *codec, fileType);
  }
  if (!Aborting) AfterRead();
  Params.FileType = fileType;
  ok = !Aborting;
  if (view_) {
    view_->SetViewDpi(Params.DpiX, Params.DpiY);
    view_->ViewUpdate();
  }
  FinishWork();
  return ok;
}

bool TImageIO::LoadFromBuffer(const void* data, int64_t size, int32_t fileType) {
  TIEMemoryStream ms(data, size);
  return LoadFromStream(ms, fileType);
}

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
    } else if (const TIECodec* codec = FindCodec(fileType); codec && codec->Read) {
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
    ReadFileParamsFormat(fileName, DetectFileType(fileName, true));
  } catch (...) {
    Params.FileType = 0;
  }
}

// ------------------------------------------------------------------- saving

int32_t TImageIO::SaveCodeForExtension(const std::string& ext) {
  std::string e = IELowerCase(ext);
  for (const SaveRow& row : kSaveRows)
    for (const char* x : row.exts)
      if (x && e == x) return row.code;
  return -1;
}

void TImageIO::SaveInternal(const std::string& fileName, int32_t fileType, const TIECodec& codec) {
  if (RunAsync([this, fileName, fileType, codec] { SaveInternal(fileName, fileType, codec); })) return;
  TIEBitmap* bmp = IEBitmap();
  if (!bmp) {
    FinishWork();
    return;
  }
  if (codec.ConvertTo24BeforeWrite && bmp->PixelFormat() != ie24RGB && bmp->PixelFormat() != ie1g)
    bmp->ConvertPixelFormat(ie24RGB);
  TIEFileStream file(fileName, TIEFileMode::Create);
  Aborting = false;
  TProgressRec prog = MakeProgress();
  codec.Write(file, *bmp, Params, prog);
  Params.FileName = fileName;
  Params.FileType = fileType;
  FinishWork();
}

void TImageIO::SavePlugin(const std::string& fileName, const TIEFileFormatInfo& fi) {
  if (RunAsync([this, fileName, &fi] { SavePlugin(fileName, fi); })) return;
  Aborting = true;
  TIEBitmap* bmp = IEBitmap();
  if (!bmp) {
    FinishWork();
    return;
  }
  if (bmp->PixelFormat() != ie24RGB && bmp->PixelFormat() != ie1g) bmp->ConvertPixelFormat(ie24RGB);
  TIEFileStream file(fileName, TIEFileMode::Create);
  Aborting = false;
  Params.FileName = fileName;
  Params.FileType = fi.FileType;
  TProgressRec prog = MakeProgress();
  fi.WriteFunction(file, *bmp, Params, prog);
  Params.FileName = fileName;
  Params.FileType = fi.FileType;
  FinishWork();
}

void TImageIO::SaveFile(const std::string& fileName, int32_t fileType) {
  if (fileName.empty()) return;
  int32_t code = fileType >= 0 ? fileType : SaveCodeForExtension(IEExtractFileExt(fileName));
  const TIEFileFormatInfo* fi =
      code >= 0 ? FindFormatInfo(code) : FindFormatInfoByExtension(IEExtractFileExt(fileName));
  if (code < 0 && fi) code = fi->FileType;
  if (fi && !fi->InternalFormat) {
    if (fi->WriteFunction) {
      SavePlugin(fileName, *fi);
      return;
    }
  } else if (code >= 0 && (!fi || fi->WriteFunction)) {
    if (const TIECodec* codec = FindCodec(code); codec && codec->Write) {
      SaveInternal(fileName, code, *codec);
      return;
    }
  }
  // No writer for this name: nothing is written.
  Aborting = true;
}

void TImageIO::SaveToStream(TIEStream& stream, int32_t fileType) {
  Aborting = true;
  TIEBitmap* bmp = IEBitmap();
  const TIECodec* codec = FindCodec(fileType);
  if (!bmp || !codec || !codec->Write) return;
  if (codec->ConvertTo24BeforeWrite && bmp->PixelFormat() != ie24RGB && bmp->PixelFormat() != ie1g)
    bmp->ConvertPixelFormat(ie24RGB);
  int64_t tagPos = -1;
  if (StreamHeaders && fileType == ioJPEG) {
    tagPos = stream.Position();
    uint8_t zero[12] = {};
    stream.Write(zero, 12);
  }
  Aborting = false;
  TProgressRec prog = MakeProgress();
  codec->Write(stream, *bmp, Params, prog);
  if (tagPos >= 0) {
    int64_t end = stream.Position();
    uint32_t len = uint32_t(end - tagPos - 12);
    uint8_t tag[12] = {'J', 'F', 'I', 'F', 0, 0, 0, 0};
    std::memcpy(tag + 8, &len, 4);
    stream.SetPosition(tagPos);
    stream.Write(tag, 12);
    stream.SetPosition(end);
  }
  Params.FileType = fileType;
  FinishWork();
}
