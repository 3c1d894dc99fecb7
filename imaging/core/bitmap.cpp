/*
 * Implements TIEBitmap, whose pixels live in one of four stores: one 64-byte-aligned heap block
 * holding rows bottom-up, several heap blocks of consecutive rows, a temporary file with a one-row
 * cache, or a vector for the legacy GUI bitmap. Allocate picks the store from MemoryThreshold and
 * falls back from memory to split blocks to the file as each attempt fails. Row access goes
 * through a fast base and step where one exists, otherwise through ScanlineSlow. With the file
 * store, AccessMode decides whether a row is read in and marked dirty, and FlushPiece must run
 * before the file is read elsewhere. An alpha plane is a second TIEBitmap owned by the first.
 * TIEMask and IEConvertedCopy build on the same row access.
 */
#include "imaging/core/bitmap.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "imaging/core/filebuffer.h"
#include "imaging/core/globals.h"

namespace {

constexpr int64_t kMixedSmallBlock = 1 << 20;  // mixed allocator: below this, the run-time heap
constexpr int64_t kMinSplitBlock = 10485760;   // no split blocks under 10 MiB beyond four blocks
constexpr int64_t kFileCopyChunk = 1048576;
enum : uint8_t { kHeapNone = 0, kHeapRuntime = 1, kHeapGlobal = 2 };

// MemoryThreshold -1 means the threshold is derived from physical memory, about phys / 1.1, for
// example roughly 14.5 GiB for 16 GiB, or 32 MiB when the size is unknown.
int64_t DefaultMemoryThreshold() {
  int64_t t = IEGlobalSettings().MemoryThreshold;
  if (t != -1) return t;
  // The derived value is computed once per process and reused.
  static const int64_t fromMemory = [] {
    int64_t phys = TIEGlobalSettings::PhysicalMemory();
    return phys <= 0 ? int64_t(33554432) : int64_t(double(phys) / 1.1);
  }();
  return fromMemory;
}

// Every block is zero-filled: a reader that stops early must not leak old heap contents into
// the image it leaves behind.
void* HeapAlloc(int64_t size, bool global) {
  const int64_t limit = IEGlobalSettings().MaxMemoryBlock;
  // A negative MaxMemoryBlock means no per-block limit; zero or negative sizes always fail.
  if (size <= 0 || (limit >= 0 && size > limit)) return nullptr;
  if (uint64_t(size) > SIZE_MAX) return nullptr;
  (void)global;  // both heaps are the C heap here; the tag only records the choice
  return std::calloc(1, size_t(size));
}

[[noreturn]] void RaiseLegacyFormat(TIEPixelFormat f) {
  throw EIEException(std::string(IEPixelFormatName(f)) +
                     " pixel format not allowed when Location=ieTBitmap Please set TImageView.LegacyBitmap=false.");
}

// Formats the legacy GUI bitmap cannot hold: float, CMYK, 48-bit RGB and CIELab.
bool LegacyAllows(TIEPixelFormat f) { return f != ie32f && f != ieCMYK && f != ieRGB48 && f != ieCIELab; }

}  // namespace

const char* IEPixelFormatName(TIEPixelFormat f) {
  static const char* const names[IEPixelFormatCount] = {"ieUndefined", "ie1g",   "ie8p",    "ie8g",
                                                        "ie16g",       "ie24RGB", "ie32f",   "ieCMYK",
                                                        "ieRGB48",     "ieCIELab", "ie32RGB"};
  // An out-of-range format gives "?" rather than reading past the table.
  return unsigned(f) < IEPixelFormatCount ? names[f] : "?";
}

// Predicts whether Allocate can succeed without trying it.
bool TIEBitmap::MayAllocate(int width, int height, TIEPixelFormat format) {
  if (width <= 0 || height <= 0 || unsigned(format) >= IEPixelFormatCount || format == ieUndefined) return false;
  const int64_t row = CalcRowLength(width, IEBitsPerPixel[format]);
  if (row <= 0) return false;
  const int64_t size = row * height;
  const TIEGlobalSettings& gs = IEGlobalSettings();
  // Sizes above the threshold go to a file; otherwise the 128 bytes of padding AllocateMemory adds
  // must fit under MaxMemoryBlock.
  if (size > DefaultMemoryThreshold() || gs.MaxMemoryBlock < 0 || size + 128 <= gs.MaxMemoryBlock) return true;
  // A block too large for the heap can still succeed through split blocks or the file fallback.
  return gs.SplitMemory || gs.FileFallback;
}

int64_t TIEBitmap::CalcRowLength(int width, int bitCount, int alignmentBits) {
  // Gives -1 for negative inputs or rows longer than INT32_MAX, and callers treat any row length
  // of 0 or less as failure.
  if (width < 0 || bitCount < 0) return -1;
  // Alignments that are not whole bytes would give rows of 0 bytes.
  if (alignmentBits < 8 || alignmentBits % 8 != 0) alignmentBits = 8;
  // Rounds bits up to the alignment: width 10 at 1 bit gives 2 bytes with 8-bit alignment and (10
  // + 31) / 32 * 4 = 4 bytes with 32-bit alignment.
  int64_t len = (int64_t(width) * bitCount + alignmentBits - 1) / alignmentBits * (alignmentBits / 8);
  return len > INT32_MAX ? -1 : len;
}

TIEBitmap::TIEBitmap() : MemoryThreshold(DefaultMemoryThreshold()) {}

TIEBitmap::TIEBitmap(int width, int height, TIEPixelFormat format) : TIEBitmap() {
  Allocate(width, height, format);
}

TIEBitmap::~TIEBitmap() { FreeStorage(); }

void TIEBitmap::SetFormatFields(TIEPixelFormat f) {
  // Needs width_ and RowAlignment set beforehand, since the row length is computed from them.
  format_ = f;
  bitCount_ = unsigned(f) < IEPixelFormatCount ? IEBitsPerPixel[f] : 0;
  channelCount_ = unsigned(f) < IEPixelFormatCount ? IEChannelsPerPixel[f] : 0;
  rowLength_ = CalcRowLength(width_, bitCount_, RowAlignment);
}

// The fast path covers only the single memory block and the legacy vector; split blocks and the
// file store leave fastBase_ null.
void TIEBitmap::UpdateFastPath() {
  fastBase_ = nullptr;
  fastStep_ = 0;
  if (height_ <= 0) return;
  if (location_ == ieMemory && blockStart_) {
    // Bottom-up block: the top row is the last one in memory.
    fastBase_ = blockStart_ + int64_t(height_ - 1) * rowLength_;
    // For height 3 and row length 100, the base is blockStart_ + 200 and the step is -100.
    fastStep_ = -rowLength_;
  } else if (location_ == ieTBitmap && !legacy_.empty()) {
    fastBase_ = legacy_.data();
    fastStep_ = rowLength_;
  }
}

void TIEBitmap::FreeStorage() {
  // Frees pixel storage only; format, size, palette and alpha stay. The file object is closed and
  // kept for reuse.
  std::free(block_);
  block_ = blockStart_ = nullptr;
  blockKind_ = kHeapNone;
  for (auto* b : blocks_) std::free(b);
  blocks_.clear();
  rowsPerBlock_ = 0;
  if (file_) file_->Close();
  mappedRow_.clear();
  mappedRow_.shrink_to_fit();
  mappedY_ = -1;
  mappedDirty_ = false;
  legacy_.clear();
  legacy_.shrink_to_fit();
  fastBase_ = nullptr;
  fastStep_ = 0;
}

void TIEBitmap::FreeImage() {
  // Unlike FreeStorage, also drops the palette and alpha plane and returns to the empty undefined
  // state.
  FreeStorage();
  palette_.clear();
  alpha_.reset();
  width_ = height_ = 0;
  SetFormatFields(ieUndefined);
  empty_ = true;
}

// Swaps pixels, geometry and storage. Alpha, Full, colour profile, MemoryThreshold, Allocator and
// AccessMode stay with each object.
void TIEBitmap::SwapStorage(TIEBitmap& o) {
  std::swap(width_, o.width_);
  std::swap(height_, o.height_);
  std::swap(bitCount_, o.bitCount_);
  std::swap(channelCount_, o.channelCount_);
  std::swap(rowLength_, o.rowLength_);
  std::swap(format_, o.format_);
  std::swap(location_, o.location_);
  std::swap(empty_, o.empty_);
  std::swap(palette_, o.palette_);
  std::swap(fastBase_, o.fastBase_);
  std::swap(fastStep_, o.fastStep_);
  std::swap(block_, o.block_);
  std::swap(blockStart_, o.blockStart_);
  std::swap(blockKind_, o.blockKind_);
  std::swap(blocks_, o.blocks_);
  std::swap(rowsPerBlock_, o.rowsPerBlock_);
  std::swap(file_, o.file_);
  std::swap(mappedRow_, o.mappedRow_);
  std::swap(mappedY_, o.mappedY_);
  std::swap(mappedDirty_, o.mappedDirty_);
  std::swap(legacy_, o.legacy_);
  std::swap(BottomUpOrigin, o.BottomUpOrigin);
  std::swap(RowAlignment, o.RowAlignment);
}

void TIEBitmap::ExchangeImage(TIEBitmap& other) {
  if (&other != this) SwapStorage(other);
}

void TIEBitmap::TakeImage(TIEBitmap& source) {
  if (&source == this) return;
  // The source receives this bitmap's storage, which FreeImage has just emptied, so the source
  // ends up empty.
  FreeImage();
  SwapStorage(source);
  PaletteUsed = source.PaletteUsed;
  Full = source.Full;
  // An alpha plane cannot own a plane of its own, and the source loses its alpha either way.
  if (!IsAlphaChannel) alpha_ = std::move(source.alpha_);
  source.alpha_.reset();
  BlackAndWhiteMethod = source.BlackAndWhiteMethod;
  GrayRangeLow = source.GrayRangeLow;
  GrayRangeHigh = source.GrayRangeHigh;
  ColorProfile = source.ColorProfile;
  source.ColorProfile.Clear();
}

// ------------------------------------------------------------------ allocation

bool TIEBitmap::AllocateMemory(int64_t size) {
  // 128 extra bytes leave room to move the start up to a 64-byte boundary without running past the
  // block.
  const int64_t total = size + 128;
  bool global = true;
  void* p = nullptr;
  switch (Allocator) {
    case ieaRuntimeHeap:
      global = false;
      p = HeapAlloc(total, false);
      break;
    case ieaGlobalHeap:
      p = HeapAlloc(total, true);
      break;
    default:
      // The mixed allocator tries the runtime heap for blocks under 1 MiB and falls back to the
      // global heap on failure.
      if (total < kMixedSmallBlock) {
        global = false;
        p = HeapAlloc(total, false);
        if (!p) {
          global = true;
          p = HeapAlloc(total, true);
        }
      } else {
        p = HeapAlloc(total, true);
      }
  }
  if (!p) return false;
  block_ = static_cast<uint8_t*>(p);
  blockKind_ = global ? kHeapGlobal : kHeapRuntime;
  // Rounds the start up to a multiple of 64: a block at ...0x1010 starts its rows at ...0x1040.
  blockStart_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block_) + 63) & ~uintptr_t(63));
  return true;
}

bool TIEBitmap::AllocateSplit() {
  // Tries 4, 8, 16 ... blocks: height 1000 with 4 blocks gives 250 rows each, and the last block
  // takes any remainder.
  for (int count = 4; count < height_; count *= 2) {
    const int rows = (height_ + count - 1) / count;
    const int64_t blockSize = int64_t(rows) * rowLength_;
    // Beyond four blocks, splitting further is refused once blocks would drop under 10 MiB.
    if (count > 4 && blockSize < kMinSplitBlock) return false;
    std::vector<uint8_t*> got;
    bool ok = true;
    for (int first = 0; first < height_ && ok; first += rows) {
      void* p = HeapAlloc(int64_t(std::min(rows, height_ - first)) * rowLength_, true);
      if (p) got.push_back(static_cast<uint8_t*>(p));
      else ok = false;
    }
    if (ok) {
      blocks_ = std::move(got);
      rowsPerBlock_ = rows;
      return true;
    }
    // A partly successful round frees what it got before trying twice as many blocks.
    for (auto* b : got) std::free(b);
    if (count > INT_MAX / 2) break;
  }
  return false;
}

bool TIEBitmap::AllocateFile(int64_t size) {
  try {
    if (!file_) file_ = std::make_unique<TIEFileBuffer>();
    file_->Create(IEGlobalSettings().TempFolder, size);
    // The row cache holds exactly one row and is all that is kept in memory.
    mappedRow_.assign(size_t(rowLength_), 0);
  } catch (const EInOutError&) {
    return false;
  } catch (const std::bad_alloc&) {
    if (file_) file_->Close();
    return false;
  }
  // -1 means no row is cached yet, so the first Scanline call reads from the file.
  mappedY_ = -1;
  mappedDirty_ = false;
  return true;
}

bool TIEBitmap::AllocateLegacy() {
  if (!LegacyAllows(format_)) RaiseLegacyFormat(format_);
  // The GUI bitmap has no 16-bit gray: it keeps 8-bit gray instead.
  if (format_ == ie16g) SetFormatFields(ie8g);
  if (rowLength_ < 0) return false;
  const int64_t size = rowLength_ * height_;
  const int64_t phys = TIEGlobalSettings::PhysicalMemory();
  // The legacy vector is refused when it would exceed physical memory.
  if (phys > 0 && size > phys) return false;
  try {
    legacy_.assign(size_t(size), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool TIEBitmap::Allocate(int width, int height, TIEPixelFormat format) {
  // Same size and format return at once, and the old pixels are not cleared.
  if (!empty_ && width_ > 0 && height_ > 0 && width == width_ && height == height_ && format == format_) return true;
  if (location_ == ieTBitmap && unsigned(format) < IEPixelFormatCount && !LegacyAllows(format))
    RaiseLegacyFormat(format);
  FreeStorage();
  alpha_.reset();
  palette_.clear();
  width_ = width;
  height_ = height;
  SetFormatFields(unsigned(format) < IEPixelFormatCount ? format : ieUndefined);
  empty_ = false;
  Full = false;
  bool ok = width > 0 && height > 0 && format_ != ieUndefined && rowLength_ > 0;
  if (ok) {
    // A paletted bitmap starts with 256 zeroed entries.
    if (format_ == ie8p) palette_.assign(256, TRGB{});
    if (location_ == ieTBitmap) {
      ok = AllocateLegacy();
    } else {
      const int64_t size = rowLength_ * int64_t(height_);
      // The location follows the threshold: ieFile becomes ieMemory when the image fits under it,
      // and ieMemory becomes ieFile above it.
      if (location_ == ieFile && MemoryThreshold >= size) location_ = ieMemory;
      else if (location_ == ieMemory && MemoryThreshold < size) location_ = ieFile;
      ok = false;
      if (location_ == ieFile) {
        ok = AllocateFile(size);
        // A failed file falls back to memory, then split blocks, then the file again if
        // FileFallback is set.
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
  }
  // On failure the bitmap has no storage and zero size.
  if (!ok) {
    FreeStorage();
    palette_.clear();
    width_ = height_ = 0;
    rowLength_ = 0;
    return false;
  }
  UpdateFastPath();
  return true;
}

void TIEBitmap::SetLocation(TIELocation loc) {
  // A non-empty bitmap is copied into a fresh one at loc and the two are swapped. Allocate in the
  // copy still applies the threshold, so the final location can differ from loc.
  if (loc == location_) return;
  if (loc == ieTBitmap && !IsEmpty() && !LegacyAllows(format_)) RaiseLegacyFormat(format_);
  if (IsEmpty()) {
    FreeStorage();
    location_ = loc;
    return;
  }
  TIEBitmap moved;
  moved.location_ = loc;
  moved.MemoryThreshold = MemoryThreshold;
  moved.Allocator = Allocator;
  moved.AssignImage(*this);
  if (moved.IsEmpty()) return;  // no room elsewhere: the pixels stay where they are
  SwapStorage(moved);
}

// ------------------------------------------------------------------ row access

void TIEBitmap::FlushPiece() {
  // Writes the cached row back only when it changed; callers run this before reading the file
  // directly or returning to the caller.
  if (mappedY_ >= 0 && mappedDirty_ && file_ && file_->IsOpen())
    file_->WriteAt(int64_t(mappedY_) * rowLength_, mappedRow_.data(), rowLength_);
  mappedDirty_ = false;
}

uint8_t* TIEBitmap::ScanlineSlow(int y) {
  if (y < 0 || y >= height_) return nullptr;
  // BottomUpOrigin flips the row index before any store is addressed.
  if (BottomUpOrigin) y = height_ - y - 1;
  switch (location_) {
    case ieMemory:
      // The single block keeps rows bottom-up: with height 4, row 0 is three row lengths from the
      // start.
      if (blockStart_) return blockStart_ + int64_t(height_ - y - 1) * rowLength_;
      // Split blocks keep rows top-down: with 250 rows per block, row 600 is row 100 of block 2.
      if (!blocks_.empty()) return blocks_[size_t(y / rowsPerBlock_)] + int64_t(y % rowsPerBlock_) * rowLength_;
      return nullptr;
    case ieFile: {
      if (!file_ || !file_->IsOpen()) return nullptr;
      // The pointer is the same cache buffer for every row, so it is valid only until the next
      // call selects another row.
      if (mappedY_ == y) {
        if (AccessMode & iemWrite) mappedDirty_ = true;
        return mappedRow_.data();
      }
      FlushPiece();
      // Without iemRead the buffer keeps the previous row's bytes, so a write-only caller must
      // overwrite the whole row. A failed read gives zeros.
      if ((AccessMode & iemRead) && !file_->ReadAt(int64_t(y) * rowLength_, mappedRow_.data(), rowLength_))
        std::memset(mappedRow_.data(), 0, mappedRow_.size());
      mappedY_ = y;
      mappedDirty_ = (AccessMode & iemWrite) != 0;
      return mappedRow_.data();
    }
    case ieTBitmap:
      return legacy_.empty() ? nullptr : legacy_.data() + int64_t(y) * rowLength_;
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
  if (&target == this) return;
  target.palette_ = palette_;
  target.PaletteUsed = PaletteUsed;
}

// ------------------------------------------------------------------ copying

// Pixels of an already allocated buffer of the same size from source.
void TIEBitmap::CopyPixelsFrom(TIEBitmap& source) {
  const uint8_t srcMode = source.AccessMode, dstMode = AccessMode;
  // Read-only on the source and write-only here keep rows from being read needlessly or written
  // back unchanged.
  source.AccessMode = iemRead;
  AccessMode = iemWrite;
  if (location_ == ieFile && source.location_ == ieFile && rowLength_ == source.rowLength_ &&
      BottomUpOrigin == source.BottomUpOrigin) {
    // The source's dirty cached row is written out first, so the raw file copy below sees it.
    source.FlushPiece();
    std::vector<uint8_t> chunk(size_t(std::min<int64_t>(kFileCopyChunk, rowLength_ * height_)));
    const int64_t total = rowLength_ * height_;
    for (int64_t off = 0; off < total; off += int64_t(chunk.size())) {
      const int64_t n = std::min<int64_t>(int64_t(chunk.size()), total - off);
      if (!source.file_->ReadAt(off, chunk.data(), n)) std::memset(chunk.data(), 0, size_t(n));
      file_->WriteAt(off, chunk.data(), n);
    }
    // The file changed under the row cache, so no cached row may be reused.
    mappedY_ = -1;
    mappedDirty_ = false;
  } else if (format_ == source.format_) {
    // Copies the shorter of the two row lengths, which covers different row alignments.
    const size_t n = size_t(std::min(rowLength_, source.rowLength_));
    for (int y = 0; y < height_; ++y) std::memcpy(Scanline(y), source.Scanline(y), n);
  } else if (format_ == ie8g && source.format_ == ie16g) {
    // The legacy store keeps 16-bit gray as 8-bit gray.
    for (int y = 0; y < height_; ++y) {
      const uint8_t* s = source.Scanline(y);
      uint8_t* d = Scanline(y);
      for (int x = 0; x < width_; ++x) {
        uint16_t w;
        std::memcpy(&w, s + 2 * x, 2);
        // Keeps the high byte: 0xABCD becomes 0xAB.
        d[x] = uint8_t(w >> 8);
      }
    }
  }
  FlushPiece();
  source.AccessMode = srcMode;
  AccessMode = dstMode;
}

void TIEBitmap::AssignImage(TIEBitmap& source) {
  if (&source == this) return;
  // Marking the bitmap empty defeats Allocate's same-size shortcut, so the copy always gets fresh
  // storage.
  empty_ = true;
  RowAlignment = source.RowAlignment;
  // Both buffers must count rows the same way, or the copy turns the image upside down.
  BottomUpOrigin = source.BottomUpOrigin;
  if (Allocate(source.Width(), source.Height(), source.PixelFormat())) CopyPixelsFrom(source);
  palette_ = source.palette_;
  PaletteUsed = source.PaletteUsed;
}

std::unique_ptr<TIEBitmap> TIEBitmap::NewAlphaPlane() const {
  auto a = std::make_unique<TIEBitmap>();
  a->IsAlphaChannel = true;
  a->MemoryThreshold = MemoryThreshold;
  // An alpha plane never uses the legacy store, because that store is only for the GUI bitmap.
  a->location_ = location_ == ieTBitmap ? ieMemory : location_;
  return a;
}

void TIEBitmap::Assign(TIEBitmap& source) {
  if (&source == this) return;
  AssignImage(source);
  Full = source.Full;
  if (!IsAlphaChannel) {
    if (source.HasAlphaChannel()) {
      // The alpha plane is deep-copied into a new plane, not shared.
      alpha_ = NewAlphaPlane();
      alpha_->Assign(*source.alpha_);
    } else {
      alpha_.reset();
    }
  }
  BlackAndWhiteMethod = source.BlackAndWhiteMethod;
  GrayRangeLow = source.GrayRangeLow;
  GrayRangeHigh = source.GrayRangeHigh;
  ColorProfile = source.ColorProfile;
}

// --------------------------------------------------------------------- alpha

TIEBitmap* TIEBitmap::AlphaChannel() {
  // An alpha plane has no alpha; null here. A missing plane is created opaque at 255, or left
  // empty if allocation fails.
  if (IsAlphaChannel) return nullptr;
  if (!alpha_) {
    alpha_ = NewAlphaPlane();
    if (alpha_->Allocate(width_, height_, ie8g)) alpha_->Fill(255);
  }
  return alpha_.get();
}

void TIEBitmap::RemoveAlphaChannel(bool merge, TColor background) {
  if (IsAlphaChannel || !alpha_) return;
  // Blending happens only for 24-bit pixels with an alpha plane of the same size; otherwise the
  // plane is simply dropped.
  if (merge && format_ == ie24RGB && alpha_->Width() == width_ && alpha_->Height() == height_) {
    const int bg[3] = {GetBValue(background), GetGValue(background), GetRValue(background)};
    const uint8_t alphaMode = alpha_->AccessMode;
    alpha_->AccessMode = iemRead;
    for (int y = 0; y < height_; ++y) {
      const uint8_t* a = alpha_->Scanline(y);
      uint8_t* p = Scanline(y);
      for (int x = 0; x < width_; ++x, p += 3) {
        // w is alpha * 1024, and >> 18 divides by 256 * 1024. With pixel 200, background 0 and
        // alpha 128 this gives (200 * 131072) >> 18 = 100.
        const int w = a[x] * 1024;
        // >> floors negative products, as the blend wants.
        p[0] = uint8_t(bg[0] + (((p[0] - bg[0]) * w) >> 18));
        p[1] = uint8_t(bg[1] + (((p[1] - bg[1]) * w) >> 18));
        p[2] = uint8_t(bg[2] + (((p[2] - bg[2]) * w) >> 18));
      }
    }
    FlushPiece();
    alpha_->AccessMode = alphaMode;
  }
  alpha_.reset();
}

void TIEBitmap::SetAlphaFromMask(const TIEMask* mask) {
  TIEBitmap* a = AlphaChannel();
  if (!a) return;
  // No mask makes the image fully opaque.
  if (!mask) {
    a->Fill(255);
    return;
  }
  // Only the area both share is written; the rest of the plane keeps its values.
  const int h = std::min(a->Height(), mask->Height()), w = std::min(a->Width(), mask->Width());
  for (int y = 0; y < h; ++y) {
    uint8_t* row = a->Scanline(y);
    const uint8_t* m = mask->Scanline(y);
    if (mask->BitsPerPixel() == 8) {
      std::memcpy(row, m, size_t(w));
    } else {
      // 1-bit masks are read high bit first, each set bit becoming 255.
      for (int x = 0; x < w; ++x) row[x] = (m[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    }
  }
  a->FlushPiece();
  a->Full = mask->Full;
}

// ---------------------------------------------------------------------- fill

namespace {

// Repeats one pixel of n bytes over a row of count pixels.
void RepeatPixel(uint8_t* row, const uint8_t* px, int n, int count) {
  for (int x = 0; x < count; ++x) std::memcpy(row + int64_t(x) * n, px, size_t(n));
}

}  // namespace

// Builds one row of the value in this format, then copies it into every row; Full records whether
// the fill is all white or full value.
void TIEBitmap::Fill(uint32_t value) {
  if (IsEmpty()) return;
  std::vector<uint8_t> row(size_t(rowLength_), 0);
  switch (format_) {
    case ie1g:
      // Any non-zero value sets every bit of a 1-bit image.
      std::fill(row.begin(), row.end(), value ? 0xFF : 0x00);
      Full = value != 0;
      break;
    case ie8p:
    case ie8g:
      std::fill(row.begin(), row.end(), uint8_t(value));
      Full = uint8_t(value) == 255;
      break;
    case ie16g: {
      const uint16_t w = uint16_t(value);
      RepeatPixel(row.data(), reinterpret_cast<const uint8_t*>(&w), 2, width_);
      Full = w == 65535;
      break;
    }
    case ie24RGB:
    case ie32RGB: {
      // Stored blue, green, red; for 32-bit pixels the fourth byte stays 0 from the zeroed row.
      const uint8_t px[4] = {GetBValue(value), GetGValue(value), GetRValue(value), 0};
      for (int x = 0; x < width_; ++x) std::memcpy(&row[size_t(x) * size_t(bitCount_ / 8)], px, 3);
      Full = (value & 0xFFFFFF) == 0xFFFFFF;
      break;
    }
    case ie32f: {
      const float f = float(value) / 255.0f;
      RepeatPixel(row.data(), reinterpret_cast<const uint8_t*>(&f), 4, width_);
      Full = f >= 1.0f;
      break;
    }
    case ieRGB48: {
      // Multiplying by 257 maps 255 to 65535, stored red, green, blue.
      const uint16_t w[3] = {uint16_t(GetRValue(value) * 257), uint16_t(GetGValue(value) * 257),
                             uint16_t(GetBValue(value) * 257)};
      RepeatPixel(row.data(), reinterpret_cast<const uint8_t*>(w), 6, width_);
      Full = (value & 0xFFFFFF) == 0xFFFFFF;
      break;
    }
    default: {  // ieCMYK, ieCIELab: the value's bytes in order
      const uint8_t px[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
      RepeatPixel(row.data(), px, bitCount_ / 8, width_);
      Full = false;
      break;
    }
  }
  const uint8_t mode = AccessMode;
  // Write-only access keeps file rows from being read just to be overwritten.
  AccessMode = iemWrite;
  for (int y = 0; y < height_; ++y) std::memcpy(Scanline(y), row.data(), row.size());
  FlushPiece();
  AccessMode = mode;
}

void TIEBitmap::FillFloat(float value) {
  if (format_ != ie32f) {
    // Other formats get the value clamped to 0..1 and scaled, so 0.5 becomes 127.
    Fill(uint32_t(std::clamp(value, 0.0f, 1.0f) * 255.0f));
    return;
  }
  if (IsEmpty()) return;
  std::vector<uint8_t> row(size_t(rowLength_), 0);
  RepeatPixel(row.data(), reinterpret_cast<const uint8_t*>(&value), 4, width_);
  const uint8_t mode = AccessMode;
  AccessMode = iemWrite;
  for (int y = 0; y < height_; ++y) std::memcpy(Scanline(y), row.data(), row.size());
  FlushPiece();
  AccessMode = mode;
  Full = value >= 1.0f;
}

// ------------------------------------------------------------- canvas resize

namespace {

// Copies n pixels of bitCount bits from src (starting at pixel sx) to dst (starting at dx).
void CopyPixels(uint8_t* dst, int dx, const uint8_t* src, int sx, int n, int bitCount) {
  // Whole bytes are copied at once; below 8 bits the copy goes bit by bit, high bit first, so
  // neighbouring pixels in the destination byte are kept.
  if (n <= 0) return;
  if (bitCount >= 8) {
    const int bpp = bitCount / 8;
    std::memcpy(dst + int64_t(dx) * bpp, src + int64_t(sx) * bpp, size_t(n) * size_t(bpp));
    return;
  }
  for (int i = 0; i < n; ++i) {
    const int s = sx + i, d = dx + i;
    const uint8_t m = uint8_t(0x80 >> (d & 7));
    if ((src[s >> 3] >> (7 - (s & 7))) & 1) dst[d >> 3] |= m;
    else dst[d >> 3] &= uint8_t(~m);
  }
}

int Offset(int outer, int inner, int align) {  // 0 left/top, 1 centre, 2 right/bottom
  // A centred 5-pixel image in 10 gets offset 2; shrinking gives negative offsets, which crop.
  return align == 0 ? 0 : align == 1 ? (outer - inner) / 2 : outer - inner;
}

// Places src's rows into dst at (ox, oy); both are distinct buffers of one format.
void Place(TIEBitmap& dst, TIEBitmap& src, int ox, int oy) {
  // Negative offsets skip source pixels, positive ones skip destination pixels; n of 0 or less
  // copies nothing.
  const int sx0 = std::max(0, -ox), dx0 = std::max(0, ox);
  const int n = std::min(src.Width() - sx0, dst.Width() - dx0);
  const uint8_t srcMode = src.AccessMode;
  src.AccessMode = iemRead;
  for (int y = 0; y < src.Height(); ++y) {
    const int dy = y + oy;
    if (dy < 0 || dy >= dst.Height()) continue;
    CopyPixels(dst.Scanline(dy), dx0, src.Scanline(y), sx0, n, dst.BitCount());
  }
  src.AccessMode = srcMode;
}

}  // namespace

void TIEBitmap::Resize(int newWidth, int newHeight, TColor background, int alphaFill, TIEHAlign h, TIEVAlign v) {
  if (newWidth == width_ && newHeight == height_) return;
  // A zero or negative side frees the image instead of resizing it.
  if (newWidth <= 0 || newHeight <= 0) {
    FreeImage();
    return;
  }
  if (IsEmpty()) {
    if (Allocate(newWidth, newHeight, format_)) FillColor(background);
    return;
  }
  // Move the old image aside without copying it.
  TIEBitmap old;
  old.MemoryThreshold = MemoryThreshold;
  // The old pixels move into old; location and alignment come back from it, since the swap took
  // them.
  SwapStorage(old);
  location_ = old.location_;
  RowAlignment = old.RowAlignment;
  std::unique_ptr<TIEBitmap> oldAlpha = std::move(alpha_);
  empty_ = true;
  if (!Allocate(newWidth, newHeight, old.format_)) {
    // If the new buffer cannot be allocated, the old image and alpha are restored unchanged.
    SwapStorage(old);
    alpha_ = std::move(oldAlpha);
    return;
  }
  palette_ = old.palette_;
  FillColor(background);
  // Example with the centre alignment: growing width 5 to 10 places the old image at x = 2.
  const int ox = Offset(newWidth, old.width_, h), oy = Offset(newHeight, old.height_, v);
  Place(*this, old, ox, oy);
  FlushPiece();
  Full = false;
  if (oldAlpha) {
    // alpha_ was moved out, so this creates a new plane, which is then refilled with alphaFill and
    // gets the old alpha placed over it.
    TIEBitmap* a = AlphaChannel();
    a->Fill(uint32_t(std::clamp(alphaFill, 0, 255)));
    Place(*a, *oldAlpha, ox, oy);
    a->FlushPiece();
    a->Full = false;
  }
}

void TIEBitmap::SetWidth(int w) {
  if (w == width_) return;
  // Growing keeps the image at the top left, with black background and opaque alpha.
  Resize(w, height_, clBlack, 255, iehLeft, ievTop);
}

void TIEBitmap::SetHeight(int h) {
  if (h == height_) return;
  Resize(width_, h, clBlack, 255, iehLeft, ievTop);
}

// ---------------------------------------------------------------------- mask

TIEMask::TIEMask(int width, int height, int bitsPerPixel)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), bits_(bitsPerPixel == 1 ? 1 : 8) {
  // Any depth other than 1 gives 8 bits per pixel, and negative sides become 0.
  rowLen_ = std::max<int64_t>(TIEBitmap::CalcRowLength(width_, bits_), 0);
  data_.assign(size_t(rowLen_ * height_), 0);
}

uint8_t TIEMask::GetPixel(int x, int y) const {
  const uint8_t* row = Scanline(y);
  // 1-bit pixels read as 0 or 255, high bit first.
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
    // Full stays true only if every alpha value is 255; checking stops at the first other value.
    for (int x = 0; x < alpha.Width() && full; ++x) full = s[x] == 255;
  }
  m->Full = full;
  return m;
}

std::unique_ptr<TIEBitmap> IEConvertedCopy(TIEBitmap& source, TIEPixelFormat format) {
  auto copy = std::make_unique<TIEBitmap>();
  copy->MemoryThreshold = source.MemoryThreshold;
  copy->GrayRangeLow = source.GrayRangeLow;
  copy->GrayRangeHigh = source.GrayRangeHigh;
  copy->BlackAndWhiteMethod = source.BlackAndWhiteMethod;
  copy->AssignImage(source);
  // Null when the copy could not be allocated, or when the conversion did not produce the format
  // and size asked for.
  if (copy->IsEmpty() != source.IsEmpty()) return nullptr;
  copy->ConvertPixelFormat(format);
  if (copy->PixelFormat() != format || copy->Width() != source.Width() || copy->Height() != source.Height())
    return nullptr;
  return copy;
}
