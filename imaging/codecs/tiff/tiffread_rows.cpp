/*
 * Turns the stored bytes of one chunk into decoded rows through a TChunkRows object chosen by the
 * page's compression. Uncompressed and Deflate chunks are read from the stream only as rows are
 * asked for. LZW, PackBits, WebP and Zstd chunks are decoded whole into a buffer of Rows ×
 * RowBytes, which BufferRows then hands out. Fax, LZMA, LogLuv and ThunderScan chunks go to
 * decoders opened in their own units. Callers then run UndoPredictor on each row, and ReverseBits
 * serves FillOrder 2 through a table built at start-up.
 */
#include "imaging/codecs/tiff/tiffread_rows.h"

#include <zlib.h>
#include <webp/decode.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "imaging/codecs/tiff/tiffread_coders.h"
#include "imaging/codecs/tiff/tiffread_logluv.h"
#include "imaging/codecs/tiff/tifflzw.h"
#include "imaging/core/globals.h"

namespace tiffr {

namespace {

// Size of each read of Deflate input, so the input buffer stays at most 64 KiB whatever the
// chunk's byte count.
constexpr int64_t kInputChunk = 64 * 1024;

// Swaps nibbles, then bit pairs, then single bits; for example 0x01 becomes 0x10, then 0x40, then
// 0x80.
uint8_t Reversed(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// All 256 reversed bytes, filled once during static initialisation, so ReverseBits costs one
// lookup per byte.
struct ReverseTable {
  uint8_t t[256];
  ReverseTable() {
    for (int i = 0; i < 256; ++i) t[i] = Reversed(uint8_t(i));
  }
};
const ReverseTable kReverse;

// Bytes of a chunk in the stream: a count of 0 runs to the end, any count is cut at the end.
uint64_t ChunkLength(const TTiffFile& file, uint64_t offset, uint64_t byteCount) {
  // With 100 bytes left in the stream, a byte count of 500 gives 100, and a byte count of 0 also
  // gives 100.
  const uint64_t avail = file.Available(offset);
  return byteCount == 0 ? avail : std::min(byteCount, avail);
}

// Uncompressed rows straight from the stream, one read per row.
class RawRows : public TChunkRows {
 public:
  // left_ starts at the reachable length, so reads stay inside both the chunk and the stream.
  RawRows(const TTiffFile& f, const TChunk& c, bool reverse)
      : f_(f), pos_(c.Offset), left_(ChunkLength(f, c.Offset, c.ByteCount)), rowBytes_(c.RowBytes),
        reverse_(reverse) {}
  bool Next(uint8_t* row) override {
    if (left_ == 0) return false;
    const uint64_t n = std::min<uint64_t>(left_, uint64_t(rowBytes_));
    if (!f_.ReadAt(pos_, row, n)) return false;
    // A row cut by the end of the data keeps what there is.
    if (n < uint64_t(rowBytes_)) std::memset(row + n, 0, size_t(uint64_t(rowBytes_) - n));
    // Only the n bytes read are reversed; the zero padding reads the same either way.
    if (reverse_) ReverseBits(row, int64_t(n));
    pos_ += n;
    left_ -= n;
    return true;
  }

 private:
  const TTiffFile& f_;
  uint64_t pos_, left_;
  int64_t rowBytes_;
  bool reverse_;
};

// Rows handed out from a chunk decoded whole.
class BufferRows : public TChunkRows {
 public:
  // valid is the number of decoded bytes. failed_ belongs to the base class, so it is set in the
  // body because a mem-initializer cannot name it.
  BufferRows(std::vector<uint8_t> data, int64_t valid, int64_t rowBytes, bool failed)
      : data_(std::move(data)), valid_(valid), rowBytes_(rowBytes) {
    failed_ = failed;
  }
  bool Next(uint8_t* row) override {
    // A trailing partial row is dropped. For example, valid 250 with rowBytes 100 gives two rows
    // and then false.
    if (pos_ + rowBytes_ > valid_) return false;
    std::memcpy(row, data_.data() + pos_, size_t(rowBytes_));
    pos_ += rowBytes_;
    return true;
  }

 private:
  std::vector<uint8_t> data_;
  int64_t valid_, pos_ = 0, rowBytes_;
};

// Deflate inflated as the rows are asked for, the input read in pieces.
class InflateRows : public TChunkRows {
 public:
  InflateRows(const TTiffFile& f, const TChunk& c)
      : f_(f), pos_(c.Offset), left_(ChunkLength(f, c.Offset, c.ByteCount)), rowBytes_(c.RowBytes) {
    // Zeroing leaves zalloc, zfree and opaque null, so zlib uses its default allocator. It also
    // leaves avail_in at 0, so the first Next reads input.
    std::memset(&z_, 0, sizeof z_);
    // When initialisation fails, every Next returns false and the destructor skips inflateEnd.
    ok_ = inflateInit(&z_) == Z_OK;
  }
  ~InflateRows() override {
    if (ok_) inflateEnd(&z_);
  }
  bool Next(uint8_t* row) override {
    if (!ok_ || ended_) return false;
    z_.next_out = row;
    z_.avail_out = uInt(rowBytes_);
    while (z_.avail_out > 0) {
      // New input is read only once zlib has used up the previous piece. in_ must outlive each
      // call, because z_.next_in points into it between rows.
      if (z_.avail_in == 0) {
        // The input is used up, so the row keeps whatever was inflated into it so far.
        if (left_ == 0) break;
        const uint64_t n = std::min<uint64_t>(left_, kInputChunk);
        in_.resize(size_t(n));
        if (!f_.ReadAt(pos_, in_.data(), n)) break;
        pos_ += n;
        left_ -= n;
        z_.next_in = in_.data();
        z_.avail_in = uInt(n);
      }
      const int r = inflate(&z_, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      if (r != Z_OK) {
        // Corrupt data: what came out before the damage is kept.
        ended_ = true;
        break;
      }
    }
    // A row that received no bytes ends the chunk. A partial row is zero-padded; for example, 60
    // of 100 bytes inflated leaves the last 40 zeroed.
    if (z_.avail_out == uInt(rowBytes_)) return false;
    if (z_.avail_out > 0) std::memset(z_.next_out, 0, z_.avail_out);
    return true;
  }

 private:
  const TTiffFile& f_;
  uint64_t pos_, left_;
  int64_t rowBytes_;
  z_stream z_;
  bool ok_ = false, ended_ = false;
  std::vector<uint8_t> in_;
};

// Next always succeeds, so these rows never run out and the caller must stop at the chunk's row
// count.
class FillRows : public TChunkRows {
 public:
  FillRows(int64_t rowBytes, uint8_t value) : rowBytes_(rowBytes), value_(value) {}
  bool Next(uint8_t* row) override {
    std::memset(row, value_, size_t(rowBytes_));
    return true;
  }

 private:
  int64_t rowBytes_;
  uint8_t value_;
};

// Undoes horizontal differencing for samples sizeof(T) bytes wide, read and written in the file's
// byte order, with sums wrapping at the type's width. For example, big-endian 16-bit bytes 00 05
// 00 03 with stride 1 become 5 and 8.
template <class T>
void AddRow(uint8_t* row, int64_t n, int stride, bool big) {
  auto get = [&](int64_t i) {
    T v = 0;
    for (size_t b = 0; b < sizeof(T); ++b) {
      const uint8_t byte = row[i * int64_t(sizeof(T)) + int64_t(b)];
      v |= T(byte) << (8 * (big ? sizeof(T) - 1 - b : b));
    }
    return v;
  };
  auto put = [&](int64_t i, T v) {
    for (size_t b = 0; b < sizeof(T); ++b)
      row[i * int64_t(sizeof(T)) + int64_t(b)] = uint8_t(v >> (8 * (big ? sizeof(T) - 1 - b : b)));
  };
  // Runs left to right, so each sum adds a sample that has already been restored.
  for (int64_t i = stride; i < n; ++i) put(i, T(get(i) + get(i - stride)));
}

}  // namespace

void ReverseBits(uint8_t* p, int64_t n) {
  for (int64_t i = 0; i < n; ++i) p[i] = kReverse.t[p[i]];
}

std::unique_ptr<TChunkRows> MakeFillRows(int64_t rowBytes, uint8_t value) {
  return std::make_unique<FillRows>(rowBytes, value);
}

std::vector<uint8_t> ReadChunkData(const TTiffFile& file, uint64_t offset, uint64_t byteCount) {
  std::vector<uint8_t> data(size_t(ChunkLength(file, offset, byteCount)));
  // A failed read gives an empty vector, so the decoders see no input.
  if (!file.ReadAt(offset, data.data(), data.size())) data.clear();
  return data;
}

// WebP is accepted only as 8-bit interleaved RGB or RGBA, the two layouts it is decoded into. The
// ThunderScan condition matches the check in OpenThunderScanRows.
bool CompressionSupported(const TTIFFReaderContext& ctx) {
  switch (ctx.Compression) {
    case kCompNone: case kCompLZW: case kCompDeflate: case kCompAdobeDeflate: case kCompJPEG: case kCompOJPEG:
    case kCompLZMA: case kCompZstd:
      return true;
    case kCompWebP:
      return ctx.BitsPerSample == 8 && (ctx.SamplesPerPixel == 3 || ctx.SamplesPerPixel == 4) &&
             ctx.PlanarConfig == 1 && ctx.Photometric == kPhotoRGB;
    case kCompSGILog: case kCompSGILog24:
      return ctx.LogLuv != TLogLuv::None;
    case kCompThunderScan:
      return ctx.BitsPerSample == 4 && ctx.SamplesPerPixel == 1;
    case kCompPackBits:
      return HavePackBitsDecoder();
    case kCompMH: case kCompG3: case kCompG4:
      return HaveFaxDecoder();
    default:
      return false;
  }
}

std::unique_ptr<TChunkRows> OpenChunkRows(const TTiffFile& file, const TTIFFReaderContext& ctx,
                                          const TChunk& chunk, const TIOParamsVals& params) {
  if (chunk.RowBytes <= 0 || chunk.Rows <= 0) return nullptr;
  // FillOrder 2 stores the lowest bit first. The flag goes to the bit-level decoders, but the raw,
  // Deflate, WebP and Zstd paths in this switch take it only for raw rows.
  const bool reverse = ctx.FillOrder == 2;
  switch (ctx.Compression) {
    case kCompNone:
      return std::make_unique<RawRows>(file, chunk, reverse);
    case kCompDeflate:
    case kCompAdobeDeflate:
      return std::make_unique<InflateRows>(file, chunk);
    case kCompLZW: {
      // A decoder set in the read's params takes precedence over the global setting; with neither
      // set, LZW chunks cannot be read.
      const TIETiffLzwDecodeProc decode = params.TiffLzwDecode ? params.TiffLzwDecode : IEGlobalSettings().TiffLzwDecode;
      if (!decode) return nullptr;
      const std::vector<uint8_t> in = ReadChunkData(file, chunk.Offset, chunk.ByteCount);
      std::vector<uint8_t> out(size_t(chunk.Rows * chunk.RowBytes));
      // The replaceable decoder reads only the standard variant; the early one is always ours.
      const bool old = IsOldTiffLzw(in.data(), int64_t(in.size()), reverse);
      bool failed = false;
      const int64_t got = (old ? TiffOldLzwDecode : decode)(in.data(), int64_t(in.size()), reverse, out.data(), int64_t(out.size()), failed);
      // The decoder's count is clamped to the buffer, so BufferRows never reads past it even on a
      // bad return value.
      return std::make_unique<BufferRows>(std::move(out), std::clamp<int64_t>(got, 0, int64_t(out.size())),
                                          chunk.RowBytes, failed);
    }
    case kCompPackBits: {
      const std::vector<uint8_t> in = ReadChunkData(file, chunk.Offset, chunk.ByteCount);
      std::vector<uint8_t> out(size_t(chunk.Rows * chunk.RowBytes));
      const int64_t got = PackBitsDecodeChunk(in.data(), int64_t(in.size()), out.data(), int64_t(out.size()), reverse);
      return std::make_unique<BufferRows>(std::move(out), got, chunk.RowBytes, false);
    }
    case kCompMH:
    case kCompG3:
    case kCompG4:
      return OpenFaxRows(file, ctx, chunk);
    case kCompLZMA:
      return OpenLzmaRows(file, chunk);
    case kCompWebP: {
      // Each chunk is one picture of the chunk's width and rows, RGB or RGBA as the page's samples.
      const std::vector<uint8_t> in = ReadChunkData(file, chunk.Offset, chunk.ByteCount);
      std::vector<uint8_t> out(size_t(chunk.Rows * chunk.RowBytes));
      int w = 0, h = 0;
      // The width must match exactly, but the picture may have fewer rows than the chunk, as at
      // the end of a last strip. Rows must be tightly packed; for example, width 100 RGB needs
      // RowBytes 300.
      const bool fits = WebPGetInfo(in.data(), in.size(), &w, &h) && w == chunk.Width && h <= chunk.Rows &&
                        chunk.RowBytes == chunk.Width * ctx.SamplesPerPixel;
      const bool ok = fits && (ctx.SamplesPerPixel == 4
                                   ? WebPDecodeRGBAInto(in.data(), in.size(), out.data(), out.size(), int(chunk.RowBytes))
                                   : WebPDecodeRGBInto(in.data(), in.size(), out.data(), out.size(), int(chunk.RowBytes)));
      // On success only the h decoded rows are valid. On failure no rows are handed out and the
      // chunk is marked failed.
      return std::make_unique<BufferRows>(std::move(out), ok ? int64_t(h) * chunk.RowBytes : 0, chunk.RowBytes, !ok);
    }
    case kCompZstd: {
      // In one go into the chunk's buffer: the one-shot decoder keeps no window of its own, so a
      // frame header cannot make it reserve more than the page justifies.
      const std::vector<uint8_t> in = ReadChunkData(file, chunk.Offset, chunk.ByteCount);
      std::vector<uint8_t> out(size_t(chunk.Rows * chunk.RowBytes));
      // The decoded size is capped by out.size(), and ZSTD_decompress returns an error when the
      // frame's content does not fit, so oversized data counts as corrupt.
      const size_t got = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
      const bool failed = ZSTD_isError(got);
      return std::make_unique<BufferRows>(std::move(out), failed ? 0 : int64_t(got), chunk.RowBytes, failed);
    }
    case kCompSGILog:
    case kCompSGILog24:
      return OpenLogLuvRows(file, ctx, chunk);
    case kCompThunderScan:
      return OpenThunderScanRows(file, ctx, chunk);
    default:
      return nullptr;
  }
}

bool UndoPredictor(const TTIFFReaderContext& ctx, uint8_t* row, int64_t pixels, int stride) {
  // n counts samples, not bytes.
  const int64_t n = pixels * stride;
  if (ctx.Predictor == 2) {
    switch (ctx.BitsPerSample) {
      case 8:
        // Each byte adds the one stride earlier, wrapping at 256. Other depths, such as 4 bits,
        // fall to the default and return false.
        for (int64_t i = stride; i < n; ++i) row[i] = uint8_t(row[i] + row[i - stride]);
        return true;
      case 16: AddRow<uint16_t>(row, n, stride, ctx.BigEndian); return true;
      case 32: AddRow<uint32_t>(row, n, stride, ctx.BigEndian); return true;
      case 64: AddRow<uint64_t>(row, n, stride, ctx.BigEndian); return true;
      default: return false;
    }
  }
  if (ctx.Predictor == 3 && ctx.SampleFormat == kFormatFloat && ctx.BitsPerSample % 8 == 0 &&
      ctx.BitsPerSample >= 16 && ctx.BitsPerSample <= 64) {
    // Bytes were differenced as one run, after the samples' bytes had been split into planes
    // from the most significant one down.
    const int bps = ctx.BitsPerSample / 8;
    const int64_t bytes = n * bps;
    // After byte differencing is undone across the whole row, tmp holds byte plane b at b × n. For
    // example, with n = 2 and bps = 2, tmp is hi0 hi1 lo0 lo1. For little-endian data, plane 0
    // (the high bytes) goes to offsets 1 and 3.
    for (int64_t i = stride; i < bytes; ++i) row[i] = uint8_t(row[i] + row[i - stride]);
    std::vector<uint8_t> tmp(row, row + bytes);
    for (int64_t s = 0; s < n; ++s)
      for (int b = 0; b < bps; ++b) row[s * bps + (ctx.BigEndian ? b : bps - 1 - b)] = tmp[size_t(b * n + s)];
    return true;
  }
  // Predictor 1 leaves the row unchanged and succeeds. Any other predictor, or an unsupported
  // depth, returns false.
  return ctx.Predictor == 1;
}

}  // namespace tiffr
