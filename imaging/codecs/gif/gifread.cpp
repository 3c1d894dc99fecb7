// GIF reader: walks every block to the trailer and decodes the one wanted image.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imaging/codecs/gif/gif.h"
#include "imaging/core/globals.h"

namespace {

// One byte of LZW data yields at most about 2730 pixels (12-bit codes that each repeat the
// longest string of a full table); a frame claiming more than this per remaining byte cannot be
// backed by the file, and allocating it would only let a tiny file claim gigabytes.
constexpr int64_t kMaxPixelsPerByte = 4096;
// Frames up to 2^20 pixels pass whatever is left in the stream, so small frames in short files are
// still tried. Above that the limit is the remaining bytes times kMaxPixelsPerByte. With 100 bytes
// left the budget is max(1048576, 409600) = 1048576.
constexpr int64_t kMinPixelBudget = int64_t(1) << 20;

// Reads a length byte and seeks past that many data bytes, repeating until a zero length or a
// failed read. The stream ends up just after the terminator.
void SkipSubBlocks(TIEStream& s) {
  uint8_t n = 0;
  while (s.ReadU8(n) && n != 0) s.Seek(n, TSeekOrigin::Current);
}

// Colour table of 2^(sizeField+1) entries, file order red, green, blue turned into TRGB. Entries
// cut off by the end of the stream stay black.
void ReadTable(TIEStream& s, int sizeField, std::vector<TRGB>& table) {
  // Field 0 gives 2 entries and field 7 gives 256, so 3 * n never exceeds the 768 bytes of raw.
  // The count Read returns is not checked; the zeroed buffer covers short reads.
  const int n = 2 << sizeField;
  uint8_t raw[768] = {};
  s.Read(raw, 3 * n);
  table.assign(size_t(n), TRGB{});
  for (int i = 0; i < n; ++i) table[size_t(i)] = TRGB{raw[3 * i + 2], raw[3 * i + 1], raw[3 * i]};
}

// Fields of the 9-byte image descriptor. In packed, bit 0x80 flags a local table, bit 0x40 flags
// interlacing, and the low three bits give the table size field.
struct Descriptor {
  int left = 0, top = 0, width = 0, height = 0;
  uint8_t packed = 0;
  bool HasLocalTable() const { return packed & 0x80; }
  bool Interlaced() const { return packed & 0x40; }
  int TableSizeField() const { return packed & 7; }
};

// Reads the 9 bytes after the separator: left, top, width and height as little-endian 16-bit
// values, then the flags. On a short read it returns false and leaves d unchanged.
bool ReadDescriptor(TIEStream& s, Descriptor& d) {
  uint8_t b[9];
  if (!s.ReadExact(b, 9)) return false;
  d.left = b[0] | (b[1] << 8);
  d.top = b[2] | (b[3] << 8);
  d.width = b[4] | (b[5] << 8);
  d.height = b[6] | (b[7] << 8);
  d.packed = b[8];
  return true;
}

// Walks the stream once. It keeps the header's global table and the graphic control data that come
// before the wanted descriptor, then decodes only that image into bmp_.
class Reader {
 public:
  Reader(TIEStream& s, TIEBitmap& bmp, bool ignoreAlpha, std::unique_ptr<TIEMask>& mask, bool headerOnly,
         TProgressRec& prog, TIOParamsVals& params)
      : s_(s), bmp_(bmp), ignoreAlpha_(ignoreAlpha), mask_(mask), headerOnly_(headerOnly), prog_(prog),
        params_(params) {}

  // Returns the number of image descriptors met.
  int Run();

 private:
  // Reports progress and returns false once the progress is aborted; every caller stops at that
  // point.
  bool Checkpoint(int percent) {
    prog_.Report(percent);
    return !prog_.Aborted();
  }
  // Marks the progress aborted and returns false, so failure paths can read as `return Fail();`.
  bool Fail() {
    prog_.Abort();
    return false;
  }
  void ReadGraphicControl();
  void ReadComments();
  bool ReadWanted(const Descriptor& d);
  bool Build(const Descriptor& d, const std::vector<TRGB>& table, int bitsPerSample);

  TIEStream& s_;
  TIEBitmap& bmp_;
  bool ignoreAlpha_;
  std::unique_ptr<TIEMask>& mask_;
  bool headerOnly_;
  TProgressRec& prog_;
  TIOParamsVals& params_;

  // Read once from the header and used by any image that has no local table.
  bool hasGlobal_ = false;
  int globalSizeField_ = 0;
  std::vector<TRGB> global_;
  // Graphic control data of the wanted image (all zero until one is read).
  uint8_t gcPacked_ = 0, gcTransparent_ = 0;
  int gcDelay_ = 0;
  // One palette index per pixel in row order, filled by the decoder. Build reads it, and it is
  // released right after.
  std::vector<uint8_t> indexes_;
};

// The first sub-block carries packed flags, a little-endian delay and the transparent index. A
// block shorter than 4 bytes leaves the earlier values in place. Each graphic control seen while
// number == wanted overwrites these values, so the last one before the wanted descriptor wins.
void Reader::ReadGraphicControl() {
  uint8_t size = 0;
  if (!s_.ReadU8(size) || size == 0) return;
  uint8_t d[255];
  const int64_t got = s_.Read(d, size);
  if (size >= 4 && got >= 4) {
    gcPacked_ = d[0];
    gcDelay_ = d[1] | (d[2] << 8);
    gcTransparent_ = d[3];
  }
  SkipSubBlocks(s_);  // the terminator, and whatever a malformed block puts before it
}

// Each sub-block becomes its own comment, cut at its first NUL byte. Empty ones are dropped, and a
// short read ends the loop.
void Reader::ReadComments() {
  uint8_t n = 0;
  char text[255];
  while (s_.ReadU8(n) && n != 0) {
    const int64_t got = std::max<int64_t>(s_.Read(text, n), 0);
    const size_t len = strnlen(text, size_t(got));
    if (len > 0) params_.GifComments.emplace_back(text, len);
    if (got < n) break;
  }
}

// The local table is read first because it lies between the descriptor and the LZW data. The
// parameters are then filled, and the data is either skipped or decoded.
bool Reader::ReadWanted(const Descriptor& d) {
  std::vector<TRGB> local;
  if (d.HasLocalTable()) ReadTable(s_, d.TableSizeField(), local);
  if (!Checkpoint(30)) return false;

  // No colour table at all: the indexes are taken as gray levels.
  std::vector<TRGB> ramp;
  int bitsPerSample = 0;
  const std::vector<TRGB>* table = nullptr;
  if (d.HasLocalTable()) {
    table = &local;
    bitsPerSample = d.TableSizeField() + 1;
  } else if (hasGlobal_) {
    table = &global_;
    bitsPerSample = globalSizeField_ + 1;
  } else {
    ramp.resize(256);
    for (int i = 0; i < 256; ++i) ramp[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    table = &ramp;
    bitsPerSample = 8;
  }

  // An index beyond the chosen table yields a default TRGB instead of reading past the table's
  // end.
  params_.GifTransparentColor = gcTransparent_ < table->size() ? (*table)[gcTransparent_] : TRGB{};
  params_.GifLeft = d.left;
  params_.GifTop = d.top;
  params_.Width = params_.StoredWidth = d.width;
  params_.Height = params_.StoredHeight = d.height;
  params_.GifDelay = gcDelay_;
  // Bit 0 of the packed byte is the transparency flag and bits 2 to 4 are the disposal method.
  params_.GifTransparent = gcPacked_ & 1;
  params_.GifDisposal = uint8_t((gcPacked_ >> 2) & 7);
  params_.GifInterlaced = d.Interlaced();

  if (headerOnly_) {
    s_.Seek(1, TSeekOrigin::Current);  // code size byte
    SkipSubBlocks(s_);
  } else {
    const int64_t pixels = int64_t(d.width) * d.height;
    const int64_t remaining = std::max<int64_t>(s_.Size() - s_.Position(), 0);
    // Example: 2000 x 2000 = 4,000,000 pixels exceeds 2^20, so at least 977 bytes must remain (977
    // * 4096 = 4,001,792).
    if (pixels == 0 || pixels > std::max(kMinPixelBudget, remaining * kMaxPixelsPerByte)) return Fail();
    // Decoding comes before the buffer: first make sure one of the frame's size can be had.
    if (!TIEBitmap::MayAllocate(d.width, d.height, bitsPerSample == 1 ? ie1g : ie8p)) return Fail();
    try {
      indexes_.assign(size_t(pixels), 0);
    } catch (const std::bad_alloc&) {
      return Fail();
    }
    // A decoder set in the parameters takes precedence over the global one.
    TIEGifLzwDecodeProc decode = params_.GifLzwDecode ? params_.GifLzwDecode : IEGlobalSettings().GifLzwDecode;
    if (!decode) return Fail();
    const int64_t before = s_.Position();
    decode(s_, d.height, d.width, indexes_.data(), d.Interlaced());
    // A decoder that consumed no bytes would leave every index at zero, so this is treated as
    // failure.
    if (s_.Position() == before) return Fail();
    if (!Checkpoint(70)) return false;
  }

  params_.BitsPerSample = bitsPerSample;
  // The colour map keeps at most 2^bitsPerSample entries. For the gray ramp that is all 256.
  params_.ColorMap.assign(table->begin(), table->begin() + std::min<size_t>(table->size(), size_t(1) << bitsPerSample));
  if (headerOnly_) return true;
  const bool built = Build(d, *table, bitsPerSample);
  // The index buffer is freed whether or not Build succeeded.
  indexes_.clear();
  indexes_.shrink_to_fit();
  return built;
}

// Picks ie1g only for a 1-bit table that is exactly black then white. Otherwise it picks a palette
// when NativePixelFormat is set, or 24-bit colour.
bool Reader::Build(const Descriptor& d, const std::vector<TRGB>& table, int bitsPerSample) {
  const int w = d.width, h = d.height;
  const bool twoLevel = bitsPerSample == 1 && table.size() == 2 && table[0] == TRGB{0, 0, 0} &&
                        table[1] == TRGB{255, 255, 255};
  const TIEPixelFormat format = twoLevel ? ie1g : params_.NativePixelFormat ? ie8p : ie24RGB;
  if (!bmp_.Allocate(w, h, format)) return Fail();

  // Indexes past the table's end show as black rather than reading beyond it.
  TRGB lut[256] = {};
  std::copy(table.begin(), table.begin() + std::min<size_t>(table.size(), 256), lut);

  // The mask is 8-bit: 0 where a pixel equals the transparent index, 255 elsewhere. An existing
  // mask of matching size and depth is reused. When no pixel matches, the mask is removed.
  if (params_.GifTransparent && !ignoreAlpha_) {
    if (!mask_ || mask_->Width() != w || mask_->Height() != h || mask_->BitsPerPixel() != 8)
      mask_ = std::make_unique<TIEMask>(w, h, 8);
    bool any = false;
    for (int y = 0; y < h; ++y) {
      const uint8_t* in = indexes_.data() + int64_t(y) * w;
      uint8_t* m = mask_->Scanline(y);
      for (int x = 0; x < w; ++x) {
        const bool clear = in[x] == gcTransparent_;
        m[x] = clear ? 0 : 255;
        any |= clear;
      }
    }
    mask_->Full = !any;
    if (!any) mask_.reset();
  }

  if (format == ie8p) {
    for (int i = 0; i < 256; ++i) bmp_.SetPaletteEntry(i, lut[i]);
    // Only the first 2^bitsPerSample palette entries are marked as used.
    bmp_.PaletteUsed = 1 << bitsPerSample;
  }
  for (int y = 0; y < h; ++y) {
    const uint8_t* in = indexes_.data() + int64_t(y) * w;
    uint8_t* out = bmp_.Scanline(y);
    if (format == ie8p) {
      std::memcpy(out, in, size_t(w));
    } else if (format == ie24RGB) {
      // Bytes are written blue, green, red, the reverse of TRGB's r, g, b.
      for (int x = 0; x < w; ++x, out += 3) {
        const TRGB c = lut[in[x]];
        out[0] = c.b;
        out[1] = c.g;
        out[2] = c.r;
      }
    } else {
      // Rows are packed most significant bit first, with a bit set where the index is odd.
      // Example: x = 9 sets bit 0x40 of byte 1.
      std::memset(out, 0, size_t((w + 7) / 8));
      for (int x = 0; x < w; ++x)
        if (in[x] & 1) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  }
  bmp_.Scanline(0);  // hands a file-backed last row back to its file
  return true;
}

// The 13-byte header holds the signature and version (6 bytes), the screen width and height, a
// flags byte, the background index and the aspect byte. Bit 0x80 of the flags means a global table
// follows.
int Reader::Run() {
  if (!Checkpoint(0)) return 0;
  uint8_t h[13];
  if (!s_.ReadExact(h, 13) || std::memcmp(h, "GIF", 3) != 0) {
    Fail();
    return 0;
  }
  params_.GifVersion.assign(reinterpret_cast<const char*>(h), 6);
  params_.GifScreenWidth = h[6] | (h[7] << 8);
  params_.GifScreenHeight = h[8] | (h[9] << 8);
  params_.GifAspectRatio = h[12];
  const TIEGlobalSettings& gs = IEGlobalSettings();
  params_.SetDpi(gs.DefaultDpiX, gs.DefaultDpiY);
  params_.SamplesPerPixel = 1;
  if (h[10] & 0x80) {
    hasGlobal_ = true;
    globalSizeField_ = h[10] & 7;
    ReadTable(s_, globalSizeField_, global_);
    params_.GifBackground = h[11] < global_.size() ? global_[h[11]] : TRGB{};
  }
  // A stream that ends right after the header and global table holds no image, so this fails.
  if (s_.Position() >= s_.Size()) {
    Fail();
    return 0;
  }

  const int wanted = params_.ImageIndex;
  int number = 0;
  bool delivered = false;
  uint8_t b = 0;
  // Any byte other than an extension or descriptor introducer is skipped alone. For images other
  // than the wanted one, the local table, the code size byte and the data sub-blocks are skipped.
  while (s_.ReadU8(b) && b != 0x3B) {
    if (b == 0x21) {
      uint8_t label = 0;
      if (!s_.ReadU8(label)) break;
      if (label == 0xF9 && number == wanted) ReadGraphicControl();
      else if (label == 0xFE) ReadComments();
      else SkipSubBlocks(s_);
    } else if (b == 0x2C) {
      Descriptor d;
      if (!ReadDescriptor(s_, d)) break;
      if (number == wanted) {
        // When the wanted image fails, the count stops at that image and the walk ends.
        if (!ReadWanted(d)) {
          params_.SetImageCount(number + 1);
          return number + 1;
        }
        delivered = true;
      } else {
        if (d.HasLocalTable()) s_.Seek(3 * (2 << d.TableSizeField()), TSeekOrigin::Current);
        s_.Seek(1, TSeekOrigin::Current);
        SkipSubBlocks(s_);
      }
      ++number;
    }
  }
  // Counts every descriptor met before the trailer or the end of the stream.
  params_.SetImageCount(number);
  // Asking for an image the file does not hold is a failure, not an empty success.
  if (!delivered) Fail();
  if (!prog_.Aborted()) prog_.Report(100);
  return number;
}

}  // namespace

// Any exception thrown while reading becomes an abort, and imageCount then stays 0.
void ReadGifStream(TIEStream& stream, TIEBitmap& bitmap, int& imageCount, bool ignoreAlpha,
                   std::unique_ptr<TIEMask>& alphaMask, bool headerOnly, TProgressRec& progress,
                   TIOParamsVals& params) {
  imageCount = 0;
  try {
    Reader r(stream, bitmap, ignoreAlpha, alphaMask, headerOnly, progress, params);
    imageCount = r.Run();
  } catch (...) {
    progress.Abort();
  }
}

// The position guard restores the stream. This repeats the walk in Run, skipping every extension's
// sub-blocks after its label and counting descriptors.
int GifImageCount(TIEStream& stream) {
  TIEStreamPositionGuard keep(stream);
  uint8_t h[13];
  if (!stream.ReadExact(h, 13) || std::memcmp(h, "GIF", 3) != 0) return 0;
  if (h[10] & 0x80) stream.Seek(3 * (2 << (h[10] & 7)), TSeekOrigin::Current);
  int count = 0;
  uint8_t b = 0;
  while (stream.ReadU8(b) && b != 0x3B) {
    if (b == 0x21) {
      if (!stream.ReadU8(b)) break;
      SkipSubBlocks(stream);
    } else if (b == 0x2C) {
      Descriptor d;
      if (!ReadDescriptor(stream, d)) break;
      if (d.HasLocalTable()) stream.Seek(3 * (2 << d.TableSizeField()), TSeekOrigin::Current);
      stream.Seek(1, TSeekOrigin::Current);
      SkipSubBlocks(stream);
      ++count;
    }
  }
  return count;
}
