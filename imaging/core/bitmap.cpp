#include "imaging/core/bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "imaging/core/filebuffer.h"
#include "imaging/core/globals.h"

namespace {

constexpr int64_t kMixedSmallBlock = 1 << 20;       // blocks below 1 MiB come from the run-time heap
constexpr int64_t kMinSplitBlock = 10485760;        // 10 MiB
enum : uint8_t { kHeapNone = 0, kHeapRuntime = 1, kHeapGlobal = 2 };

int64_t DefaultMemoryThreshold() {
  int64_t t = IEGlobalSettings().MemoryThreshold;
  if (t != -1) return t;
  int64_t phys = TIEGlobalSettings::PhysicalMemory();
  if (phys <= 0) return 33554432;
  return int64_t(double(phys) / 1.1);
}

}  // namespace

const char* IEPixelFormatName(TIEPixelFormat f) {
  static const char* const names[IEPixelFormatCount] = {"ieUndefined", "ie1g",   "ie8p",    "ie8g",
                                                        "ie16g",       "ie24RGB", "ie32f",   "ieCMYK",
                                                        "ieRGB48",     "ieCIELab", "ie32RGB"};
  return unsigned(f) < IEPixelFormatCount ? names[f] : "?";
}

int64_t TIEBitmap::CalcRowLength(int width, int bitCount, int alignmentBits) {
  if (alignmentBits == 32) {
    // Computed in 32 bits, as stored files expect.
    return int64_t(int32_t((uint32_t(width) * uint32_t(bitCount) + 31u) / 32u * 4u));
  }
  if (alignmentBits <= 0) alignmentBits = 8;
  return (int64_t(width) * bitCount + alignmentBits - 1) / alignmentBits * (alignmentBits / 8);
}

TIEBitmap::TIEBitmap() : MemoryThreshold(DefaultMemoryThreshold()) {}

TIEBitmap::TIEBitmap(int width, int height, TIEPixelFormat format) : TIEBitmap() {
  Allocate(width, height, format);
}

TIEBitmap::~TIEBitmap() { FreeStorage(); }

void TIEBitmap::SetLocation(TIELocation loc) {
  if (loc == location_) return;
  FreeStorage();
  width_ = height_ = 0;
  empty_ = true;
  location_ = loc;
}

void TIEBitmap::SetFormatFields(TIEPixelFormat f) {
  format_ = f;
  bitCount_ = unsigned(f) < IEPixelFormatCount ? IEBitsPerPixel[f] : 0;
  channelCount_ = unsigned(f) < IEPixelFormatCount ? IEChannelsPerPixel[f] : 0;
  rowLength_ = CalcRowLength(width_, bitCount_, RowAlignment);
}

void TIEBitmap::FreeStorage() {
  if (block_) {
    std::free(block_);
    block_ = blockStart_ = nullptr;
  }
  blockKind_ = kHeapNone;
  for (auto* b : blocks_) std::free(b);
  blocks_.clear();
  rowsPerBlock_ = 0;
  if (file_) file_->Close();
  mappedRow_.clear();
  mappedRow_.shrink_to_fit();
  mappedY_ = -1;
  legacy_.clear();
  legacy_.shrink_to_fit();
  legacyRows_.clear();
}

void TIEBitmap::FreeImage() {
  FreeStorage();
  palette_.clear();
  alpha_.reset();
  width_ = height_ = 0;
  SetFormatFields(ieUndefined);
  empty_ = true;
}

bool TIEBitmap::AllocateMemory(int64_t size) {
  int64_t total = size + 128;
  uint8_t kind = kHeapGlobal;
  void* p = nullptr;
  switch (Allocator) {
    case ieaRuntimeHeap:
      kind = kHeapRuntime;
      p = std::malloc(size_t(total));
      break;
    case ieaGlobalHeap:
      p = std::calloc(1, size_t(total));
      break;
    default:
      if (total < kMixedSmallBlock) {
        kind = kHeapRuntime;
        p = std::malloc(size_t(total));
        if (!p) {
          kind = kHeapGlobal;
          p = std::calloc(1, size_t(total));
        }
      } else {
        p = std::calloc(1, size_t(total));
      }
  }
  if (!p) return false;
  block_ = static_cast<uint8_t*>(p);
  blockKind_ = kind;
  blockStart_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block_) + 63) & ~uintptr_t(63));
  return true;
}

bool TIEBitmap::AllocateSplit() {
  for (int count = 4; count < height_; count *= 2) {
    int rows = (height_ + count - 1) / count;
    int64_t blockSize = int64_t(rows) * rowLength_;
    if (count > 4 && blockSize < kMinSplitBlock) return false;
    std::vector<uint8_t*> got;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
      int first = i * rows;
      if (first >= height_) break;
      int n = std::min(rows, height_ - first);
      void* p = std::calloc(1, size_t(int64_t(n) * rowLength_));
      if (!p) ok = false;
      else got.push_back(static_cast<uint8_t*>(p));
    }
    if (ok) {
      blocks_ = std::move(got);
      rowsPerBlock_ = rows;
      return true;
    }
    for (auto* b : got) std::free(b);
  }
  return false;
}

bool TIEBitmap::AllocateFile(int64_t size) {
  try {
    if (!file_) file_ = std::make_unique<TIEFileBuffer>();
    file_->Create(IEGlobalSettings().TempFolder, size);
  } catch (const EInOutError&) {
    return false;
  }
  mappedRow_.assign(size_t(rowLength_), 0);
  mappedY_ = -1;
  return true;
}

bool TIEBitmap::AllocateLegacy() {
  switch (format_) {
    case ie32f:
      throw EIEException("ie32f pixel format not allowed when Location=ieTBitmap Please set TImageView.LegacyBitmap=false.");
    case ieCMYK:
      throw EIEException("ieCMYK pixel format not allowed when Location=ieTBitmap Please set TImageView.LegacyBitmap=false.");
    case ieRGB48:
      throw EIEException("ieRGB48 pixel format not allowed when Location=ieTBitmap Please set TImageView.LegacyBitmap=false.");
    case ieCIELab:
      throw EIEException("ieCIELab pixel format not allowed when Location=ieTBitmap Please set TImageView.LegacyBitmap=false.");
    case ie16g:
      // The GUI bitmap has no 16-bit gray: it keeps 8-bit gray instead.
      SetFormatFields(ie8g);
      break;
    default:
      break;
  }
  int64_t size = rowLength_ * height_;
  int64_t phys = TIEGlobalSettings::PhysicalMemory();
  if (phys > 0 && size > phys) return false;
  try {
    legacy_.assign(size_t(size), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  legacyRows_.resize(size_t(height_));
  for (int y = 0; y < height_; ++y) legacyRows_[size_t(y)] = legacy_.data() + int64_t(y) * rowLength_;
  return true;
}

bool TIEBitmap::Allocate(int width, int height, TIEPixelFormat format) {
  if (!empty_ && width == width_ && height == height_ && format == format_) return true;
  FreeStorage();
  alpha_.reset();
  palette_.clear();
  width_ = width;
  height_ = height;
  SetFormatFields(format);
  empty_ = false;
  Full = false;
  if (width <= 0 || height <= 0 || format == ieUndefined || unsigned(format) >= IEPixelFormatCount) {
    width_ = height_ = 0;
    return false;
  }
  if (format == ie8p) {
    palette_.assign(256, TRGB{});
  }
  bool ok = false;
  if (location_ == ieTBitmap) {
    ok = AllocateLegacy();
  } else {
    int64_t size = rowLength_ * int64_t(height_);
    if (location_ == ieFile && MemoryThreshold >= size) location_ = ieMemory;
    else if (location_ == ieMemory && MemoryThreshold < size) location_ = ieFile;
    if (location_ == ieFile) {
      ok = AllocateFile(size);
      if (!ok) location_ = ieMemory;
    }
    if (!ok) {
      ok = AllocateMemory(size);
      if (!ok && IEGlobalSettings().SplitMemory) ok = AllocateSplit();
      if (!ok && IEGlobalSettings().FileFallback) {
        location_ = ieFile;
        ok = AllocateFile(size);
      }
    }
  }
  if (!ok) {
    FreeStorage();
    width_ = height_ = 0;
    rowLength_ = 0;
  }
  return ok;
}

uint8_t* TIEBitmap::Scanline(int y) {
  if (y < 0 || y >= height_) return nullptr;
  if (BottomUpOrigin) y = height_ - y - 1;
  switch (location_) {
    case ieMemory:
      if (blockStart_) return blockStart_ + int64_t(height_ - y - 1) * rowLength_;
      if (!blocks_.empty())
        return blocks_[size_t(y / rowsPerBlock_)] + int64_t(y % rowsPerBlock_) * rowLength_;
      return nullptr;
    case ieFile: {
      if (!file_ || !file_->IsOpen()) return nullptr;
      if (mappedY_ == y) return mappedRow_.data();
      if (mappedY_ >= 0 && (AccessMode & iemWrite))
        file_->WriteAt(int64_t(mappedY_) * rowLength_, mappedRow_.data(), rowLength_);
      if (AccessMode & iemRead) file_->ReadAt(int64_t(y) * rowLength_, mappedRow_.data(), rowLength_);
      mappedY_ = y;
      return mappedRow_.data();
    }
    case ieTBitmap:
      return legacyRows_.empty() ? nullptr : legacyRows_[size_t(y)];
  }
  return nullptr;
}

TRGB TIEBitmap::GetPaletteEntry(int index) const {
  if (index < 0 || index >= int(palette_.size())) return TRGB{};
  return palette_[size_t(index)];
}

void TIEBitmap::SetPaletteEntry(int index, TRGB color) {
  if (index < 0 || index >= int(palette_.size())) return;
  palette_[size_t(index)] = color;
}

void TIEBitmap::CopyPaletteTo(TIEBitmap& target) const {
  target.palette_ = palette_;
  target.PaletteUsed = PaletteUsed;
}

// ------------------------------------------------------------------ copying

void TIEBitmap::AssignImage(TIEBitmap& source) {
  if (&source == this) return;
  empty_ = true;
  RowAlignment = source.RowAlignment;
  if (!Allocate(source.Width(), source.Height(), source.PixelFormat())) {
    palette_.clear();
    return;
  }
  uint8_t srcMode = source.AccessMode, dstMode = AccessMode;
  source.AccessMode = iemRead;
  AccessMode = iemWrite;
  if (location_ == ieFile && source.location_ == ieFile && rowLength_ == source.rowLength_) {
    // Flush pending row pieces, then copy the files in 1 MiB chunks.
    source.Scanline(0);
    std::vector<uint8_t> chunk(1048576);
    int64_t total = rowLength_ * height_;
    for (int64_t off = 0; off < total; off += int64_t(chunk.size())) {
      int64_t n = std::min<int64_t>(int64_t(chunk.size()), total - off);
      source.file_->ReadAt(off, chunk.data(), n);
      file_->WriteAt(off, chunk.data(), n);
    }
    mappedY_ = -1;
  } else {
    int64_t n = std::min(rowLength_, source.rowLength_);
    std::vector<uint8_t> tmp;
    bool bothFile = location_ == ieFile && source.location_ == ieFile;
    for (int y = 0; y < height_; ++y) {
      uint8_t* s = source.Scanline(y);
      if (bothFile) {
        tmp.assign(s, s + n);
        s = tmp.data();
      }
      std::memcpy(Scanline(y), s, size_t(n));
    }
  }
  Scanline(0);  // flush the last piece of a file-backed target
  source.AccessMode = srcMode;
  AccessMode = dstMode;
  palette_ = source.palette_;
  PaletteUsed = source.PaletteUsed;
}

void TIEBitmap::Assign(TIEBitmap& source) {
  if (&source == this) return;
  Full = source.Full;
  AssignImage(source);
  Full = source.Full;
  if (!IsAlphaChannel) {
    if (source.HasAlphaChannel()) {
      AlphaChannel()->AssignImage(*source.alpha_);
      alpha_->Full = source.alpha_->Full;
    } else {
      alpha_.reset();
    }
  }
  BlackAndWhiteMethod = source.BlackAndWhiteMethod;
  BottomUpOrigin = source.BottomUpOrigin;
  GrayRangeLow = source.GrayRangeLow;
  GrayRangeHigh = source.GrayRangeHigh;
  ColorProfile = source.ColorProfile;
}

// --------------------------------------------------------------------- alpha

TIEBitmap* TIEBitmap::AlphaChannel() {
  if (IsAlphaChannel) return nullptr;
  if (!alpha_) {
    alpha_ = std::make_unique<TIEBitmap>();
    alpha_->IsAlphaChannel = true;
    alpha_->MemoryThreshold = MemoryThreshold;
    alpha_->location_ = location_ == ieTBitmap ? ieMemory : location_;
    if (alpha_->Allocate(width_, height_, ie8g)) alpha_->Fill(255);
  }
  return alpha_.get();
}

void TIEBitmap::RemoveAlphaChannel(bool merge, TColor background) {
  if (IsAlphaChannel || !alpha_) return;
  if (merge && format_ == ie24RGB && alpha_->Width() == width_ && alpha_->Height() == height_) {
    const int bg[3] = {GetBValue(background), GetGValue(background), GetRValue(background)};
    std::vector<uint8_t> arow(size_t(alpha_->RowLength()));
    for (int y = 0; y < height_; ++y) {
      std::memcpy(arow.data(), alpha_->Scanline(y), arow.size());
      uint8_t* p = Scanline(y);
      for (int x = 0; x < width_; ++x, p += 3) {
        int a = arow[size_t(x)];
        for (int c = 0; c < 3; ++c) {
          // Arithmetic shift floors negative products.
          p[c] = uint8_t(bg[c] + (((p[c] - bg[c]) * a * 1024) >> 18));
        }
      }
    }
  }
  alpha_.reset();
}

void TIEBitmap::SetAlphaFromMask(const TIEMask* mask) {
  TIEBitmap* a = AlphaChannel();
  if (!a) return;
  if (!mask) {
    a->Fill(255);
    return;
  }
  for (int y = 0; y < a->Height() && y < mask->Height(); ++y) {
    uint8_t* row = a->Scanline(y);
    for (int x = 0; x < a->Width() && x < mask->Width(); ++x) row[x] = mask->GetPixel(x, y);
  }
  a->Full = mask->Full;
}

// ---------------------------------------------------------------------- fill

void TIEBitmap::Fill(uint32_t value) {
  if (IsEmpty()) return;
  uint8_t mode = AccessMode;
  AccessMode = iemWrite;
  std::vector<uint8_t> row(size_t(rowLength_), 0);
  int bpp = bitCount_ / 8;
  switch (format_) {
    case ie1g:
      std::fill(row.begin(), row.end(), value ? 0xFF : 0x00);
      Full = value != 0;
      break;
    case ie8p:
    case ie8g:
      std::fill(row.begin(), row.end(), uint8_t(value));
      Full = uint8_t(value) == 255;
      break;
    case ie16g:
      for (int x = 0; x < width_; ++x) {
        uint16_t w = uint16_t(value);
        std::memcpy(&row[size_t(x) * 2], &w, 2);
      }
      Full = uint16_t(value) == 65535;
      break;
    case ie24RGB:
    case ie32RGB:
      for (int x = 0; x < width_; ++x) {
        row[size_t(x * bpp)] = GetBValue(value);
        row[size_t(x * bpp + 1)] = GetGValue(value);
        row[size_t(x * bpp + 2)] = GetRValue(value);
      }
      Full = (value & 0xFFFFFF) == 0xFFFFFF;
      break;
    case ie32f: {
      float f = float(value) / 255.0f;
      for (int x = 0; x < width_; ++x) std::memcpy(&row[size_t(x) * 4], &f, 4);
      Full = f >= 1.0f;
      break;
    }
    case ieRGB48:
      for (int x = 0; x < width_; ++x) {
        uint16_t w[3] = {uint16_t(GetRValue(value) * 257), uint16_t(GetGValue(value) * 257),
                         uint16_t(GetBValue(value) * 257)};
        std::memcpy(&row[size_t(x) * 6], w, 6);
      }
      Full = (value & 0xFFFFFF) == 0xFFFFFF;
      break;
    default:  // ieCMYK, ieCIELab: the value's bytes in order
      for (int x = 0; x < width_; ++x)
        for (int c = 0; c < bpp; ++c) row[size_t(x * bpp + c)] = uint8_t(value >> (8 * c));
      Full = false;
      break;
  }
  for (int y = 0; y < height_; ++y) std::memcpy(Scanline(y), row.data(), row.size());
  Scanline(0);
  AccessMode = mode;
}

void TIEBitmap::FillFloat(float value) {
  if (format_ != ie32f) {
    Fill(uint32_t(std::clamp(value, 0.0f, 1.0f) * 255.0f));
    return;
  }
  if (IsEmpty()) return;
  uint8_t mode = AccessMode;
  AccessMode = iemWrite;
  std::vector<uint8_t> row(size_t(rowLength_), 0);
  for (int x = 0; x < width_; ++x) std::memcpy(&row[size_t(x) * 4], &value, 4);
  for (int y = 0; y < height_; ++y) std::memcpy(Scanline(y), row.data(), row.size());
  Scanline(0);
  Full = value >= 1.0f;
  AccessMode = mode;
}

// ------------------------------------------------------------- canvas resize

namespace {

// Copies n pixels of bitCount bits from src (starting at pixel sx) to dst (starting at dx).
void CopyPixels(uint8_t* dst, int dx, const uint8_t* src, int sx, int n, int bitCount) {
  if (n <= 0) return;
  if (bitCount >= 8) {
    int bpp = bitCount / 8;
    std::memmove(dst + int64_t(dx) * bpp, src + int64_t(sx) * bpp, size_t(n) * size_t(bpp));
    return;
  }
  for (int i = 0; i < n; ++i) {
    int s = sx + i, d = dx + i;
    bool bit = (src[s >> 3] >> (7 - (s & 7))) & 1;
    if (bit) dst[d >> 3] |= uint8_t(0x80 >> (d & 7));
    else dst[d >> 3] &= uint8_t(~(0x80 >> (d & 7)));
  }
}

}  // namespace

void TIEBitmap::Resize(int newWidth, int newHeight, TColor background, int alphaFill, TIEHAlign h, TIEVAlign v) {
  if (newWidth == width_ && newHeight == height_) return;
  if (newWidth <= 0 || newHeight <= 0) {
    FreeImage();
    return;
  }
  TIEBitmap old;
  old.location_ = location_ == ieTBitmap ? ieMemory : location_;
  old.MemoryThreshold = MemoryThreshold;
  old.Assign(*this);
  std::vector<TRGB> pal = palette_;
  int32_t used = PaletteUsed;
  empty_ = true;
  if (!Allocate(newWidth, newHeight, old.PixelFormat())) return;
  palette_ = pal;
  PaletteUsed = used;
  uint32_t fillValue = background;
  if (format_ == ie1g) fillValue = (GetRValue(background) | GetGValue(background) | GetBValue(background)) ? 1 : 0;
  Fill(fillValue);
  int ox = h == iehLeft ? 0 : h == iehCenter ? (newWidth - old.Width()) / 2 : newWidth - old.Width();
  int oy = v == ievTop ? 0 : v == ievCenter ? (newHeight - old.Height()) / 2 : newHeight - old.Height();
  int sx0 = std::max(0, -ox), dx0 = std::max(0, ox);
  int n = std::min(old.Width() - sx0, newWidth - dx0);
  std::vector<uint8_t> tmp(size_t(old.RowLength()));
  for (int y = 0; y < old.Height(); ++y) {
    int dy = y + oy;
    if (dy < 0 || dy >= newHeight) continue;
    std::memcpy(tmp.data(), old.Scanline(y), tmp.size());
    CopyPixels(Scanline(dy), dx0, tmp.data(), sx0, n, bitCount_);
  }
  Scanline(0);
  if (old.HasAlphaChannel()) {
    TIEBitmap* a = AlphaChannel();
    a->Fill(uint32_t(std::clamp(alphaFill, 0, 255)));
    a->Full = false;
    TIEBitmap* oa = old.AlphaChannel();
    for (int y = 0; y < oa->Height(); ++y) {
      int dy = y + oy;
      if (dy < 0 || dy >= newHeight) continue;
      std::memcpy(tmp.data(), oa->Scanline(y), size_t(oa->RowLength()));
      CopyPixels(a->Scanline(dy), dx0, tmp.data(), sx0, n, 8);
    }
  }
  Full = false;
}

void TIEBitmap::SetWidth(int w) {
  if (w == width_) return;
  Resize(w, height_, clBlack, 255, iehLeft, ievTop);
}

void TIEBitmap::SetHeight(int h) {
  if (h == height_) return;
  Resize(width_, h, clBlack, 255, iehLeft, ievTop);
}

// ---------------------------------------------------------------------- mask

TIEMask::TIEMask(int width, int height, int bitsPerPixel)
    : width_(width), height_(height), bits_(bitsPerPixel == 1 ? 1 : 8) {
  rowLen_ = TIEBitmap::CalcRowLength(width, bits_);
  data_.assign(size_t(rowLen_ * height), 0);
}

uint8_t TIEMask::GetPixel(int x, int y) const {
  const uint8_t* row = Scanline(y);
  if (bits_ == 1) return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
  return row[x];
}

std::unique_ptr<TIEMask> TIEMask::FromAlpha(TIEBitmap& alpha) {
  auto m = std::make_unique<TIEMask>(alpha.Width(), alpha.Height(), 8);
  bool full = true;
  for (int y = 0; y < alpha.Height(); ++y) {
    const uint8_t* s = alpha.Scanline(y);
    uint8_t* d = m->Scanline(y);
    std::memcpy(d, s, size_t(alpha.Width()));
    for (int x = 0; x < alpha.Width() && full; ++x) full = s[x] == 255;
  }
  m->Full = full;
  return m;
}
