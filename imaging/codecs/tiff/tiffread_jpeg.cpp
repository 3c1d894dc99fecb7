#include "imaging/codecs/tiff/tiffread_jpeg.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/codecs/jpeg/jpeg.h"
#include "imaging/codecs/tiff/tiffread_pixels.h"
#include "imaging/codecs/tiff/tiffread_rows.h"

namespace tiffr {

namespace {

int BytesPerPixel(TIEPixelFormat f) {
  switch (f) {
    case ie8g: case ie8p: return 1;
    case ie16g: return 2;
    case ieCMYK: return 4;
    case ieRGB48: return 6;
    default: return 3;
  }
}

// Decodes a JPEG stream held in memory and copies at most rowLimit rows of it into the target.
int64_t DecodeInto(const uint8_t* data, size_t size, const std::vector<uint8_t>* tables, const TTIFFReaderContext& ctx,
                   const TJpegTarget& target, int64_t rowLimit, TProgressRec& progress) {
  TIEBitmap& dst = *target.Bitmap;
  TIEMemoryStream stream(data, int64_t(size));
  TIEMemoryStream tableStream(tables && !tables->empty() ? tables->data() : nullptr,
                              tables ? int64_t(tables->size()) : 0);
  TIEJpegReadOptions opt;
  opt.Tables = tables && !tables->empty() ? &tableStream : nullptr;
  opt.Native = dst.PixelFormat() == ie8g || dst.PixelFormat() == ieCMYK;
  opt.RowLimit = int(std::min<int64_t>(rowLimit, target.Height));
  opt.ReadIccFirst = false;
  opt.ApplyIcc = false;
  opt.InvertCMYK = true;  // TIFF stores ink amounts whatever markers the stream carries
  opt.Metadata = false;
  // RGB pages hold their components as they are: no colour conversion, only the byte order.
  const bool rgb = ctx.Photometric == kPhotoRGB;
  // Old-style streams may hold YCbCr in a reduced range that only the page's reference black and
  // white describe; the JPEG library's conversion assumes the full range.
  const double* rbw = ctx.ReferenceBlackWhite;
  const bool ownYCbCr = ctx.OldJpeg && ctx.Photometric == kPhotoYCbCr && dst.PixelFormat() == ie24RGB &&
                        !(rbw[0] == 0 && rbw[1] == 255 && rbw[2] == 128 && rbw[3] == 255 && rbw[4] == 128 &&
                          rbw[5] == 255);
  opt.KeepYCbCr = rgb || ownYCbCr;
  TRowConverter ycc;
  if (ownYCbCr) {
    TTIFFReaderContext plain = ctx;
    plain.SamplesPerPixel = 3;
    plain.SubsamplingH = plain.SubsamplingV = 1;
    plain.Compression = kCompNone;
    plain.OldJpeg = false;
    ycc.Init(plain, ie24RGB, false, {});
  }

  TIOParamsVals scratch;
  TIEBitmap tile;
  TProgressRec sub;
  sub.Aborting = progress.Aborting;
  IEReadJpegStream(stream, tile, scratch, sub, opt);
  if (tile.IsEmpty()) return 0;
  if (tile.PixelFormat() != dst.PixelFormat()) tile.ConvertPixelFormat(dst.PixelFormat());
  if (tile.PixelFormat() != dst.PixelFormat()) return 0;

  const int bpp = BytesPerPixel(dst.PixelFormat());
  const int64_t rows = std::min<int64_t>({int64_t(tile.Height()), target.Height, rowLimit});
  const int64_t cols = std::min<int64_t>(tile.Width(), target.Width);
  const bool swap = rgb && dst.PixelFormat() == ie24RGB && tile.PixelFormat() == ie24RGB;
  for (int64_t r = 0; r < rows; ++r) {
    const uint8_t* s = tile.Scanline(int(r));
    uint8_t* d = dst.Scanline(int(target.Y + r));
    if (!s || !d) break;
    d += target.X * bpp;
    if (ownYCbCr) ycc.Convert(&s, cols, d, 0, nullptr);
    else std::memcpy(d, s, size_t(cols * bpp));
    if (swap)
      for (int64_t x = 0; x < cols; ++x) std::swap(d[3 * x], d[3 * x + 2]);
    progress.Step();
  }
  return rows;
}

bool StartsWithSoi(const std::vector<uint8_t>& d) { return d.size() >= 2 && d[0] == 0xFF && d[1] == 0xD8; }

// Cuts a header stream before its first scan; the scan header goes to `sos`. A header whose
// segments cannot be followed is kept whole.
void SplitAtScan(std::vector<uint8_t>& header, std::vector<uint8_t>& sos) {
  if (!StartsWithSoi(header)) return;
  size_t p = 2;
  while (p + 4 <= header.size() && header[p] == 0xFF) {
    const uint8_t m = header[p + 1];
    if (m == 0xFF) {
      ++p;  // fill byte
      continue;
    }
    const size_t len = size_t(header[p + 2]) << 8 | header[p + 3];
    if (m == 0xDA) {
      sos.assign(header.begin() + long(p), header.begin() + long(std::min(header.size(), p + 2 + len)));
      header.resize(p);
      return;
    }
    p += 2 + len;
  }
}

void PutMarker(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& body) {
  const size_t len = body.size() + 2;
  out.insert(out.end(), {0xFF, marker, uint8_t(len >> 8), uint8_t(len & 0xFF)});
  out.insert(out.end(), body.begin(), body.end());
}

// A stream header made from the table tags (quantisation tables of 64 bytes, Huffman tables of 16
// counts and their values) for pages that carry no interchange-format stream; empty when a table
// cannot be read.
std::vector<uint8_t> SynthesizeHeader(const TTiffFile& file, const TTIFFReaderContext& ctx) {
  const int n = ctx.SamplesPerPixel >= 3 ? 3 : 1;
  if (ctx.JpegQTables.empty() || ctx.JpegDCTables.empty() || ctx.JpegACTables.empty()) return {};
  if (ctx.Width > 65535 || ctx.Height > 65535) return {};
  auto pick = [](const std::vector<uint64_t>& v, int i) { return v[size_t(std::min<int>(i, int(v.size()) - 1))]; };
  std::vector<uint8_t> out{0xFF, 0xD8};
  for (int i = 0; i < n; ++i) {
    std::vector<uint8_t> q(65);
    q[0] = uint8_t(i);
    if (!file.ReadAt(pick(ctx.JpegQTables, i), q.data() + 1, 64)) return {};
    PutMarker(out, 0xDB, q);
  }
  for (int cls = 0; cls < 2; ++cls)
    for (int i = 0; i < n; ++i) {
      const uint64_t at = pick(cls == 0 ? ctx.JpegDCTables : ctx.JpegACTables, i);
      std::vector<uint8_t> h(17);
      h[0] = uint8_t(cls << 4 | i);
      if (!file.ReadAt(at, h.data() + 1, 16)) return {};
      size_t values = 0;
      for (int k = 1; k <= 16; ++k) values += h[size_t(k)];
      if (values > 256) return {};
      h.resize(17 + values);
      if (!file.ReadAt(at + 16, h.data() + 17, values)) return {};
      PutMarker(out, 0xC4, h);
    }
  std::vector<uint8_t> sof{8, uint8_t(ctx.Height >> 8), uint8_t(ctx.Height), uint8_t(ctx.Width >> 8),
                           uint8_t(ctx.Width), uint8_t(n)};
  for (int i = 0; i < n; ++i) {
    const uint8_t sampling = i == 0 && n == 3 ? uint8_t(ctx.SubsamplingH << 4 | ctx.SubsamplingV) : uint8_t(0x11);
    sof.insert(sof.end(), {uint8_t(i + 1), sampling, uint8_t(i)});
  }
  PutMarker(out, 0xC0, sof);
  if (ctx.JpegRestartInterval > 0)
    PutMarker(out, 0xDD, {uint8_t(ctx.JpegRestartInterval >> 8), uint8_t(ctx.JpegRestartInterval)});
  std::vector<uint8_t> sos{uint8_t(n)};
  for (int i = 0; i < n; ++i) sos.insert(sos.end(), {uint8_t(i + 1), uint8_t(i << 4 | i)});
  sos.insert(sos.end(), {0, 63, 0});
  PutMarker(out, 0xDA, sos);
  return out;
}

}  // namespace

int64_t ReadJpegChunk(const TTiffFile& file, const TTIFFReaderContext& ctx, uint64_t offset, uint64_t byteCount,
                      const TJpegTarget& target, TProgressRec& progress) {
  const std::vector<uint8_t> data = ReadChunkData(file, offset, byteCount);
  if (data.empty()) return 0;
  return DecodeInto(data.data(), data.size(), &ctx.JpegTables, ctx, target, target.Height, progress);
}

void ReadOldJpegPage(const TTiffFile& file, const TTIFFReaderContext& ctx, TIEBitmap& bitmap, TProgressRec& progress) {
  TJpegTarget whole{&bitmap, 0, 0, ctx.Width, ctx.Height};
  std::vector<uint8_t> header;
  if (ctx.HasJpegIF && ctx.JpegIFOffset > 0) header = ReadChunkData(file, ctx.JpegIFOffset, ctx.JpegIFLength);
  else header = SynthesizeHeader(file, ctx);

  // An interchange stream that holds every strip is the whole image on its own.
  const uint64_t ifEnd = ctx.JpegIFOffset + header.size();
  const bool covers = ctx.HasJpegIF && StartsWithSoi(header) &&
                      std::all_of(ctx.Offsets.begin(), ctx.Offsets.end(), [&](uint64_t o) {
                        return o >= ctx.JpegIFOffset && o < ifEnd;
                      });
  if (covers) {
    DecodeInto(header.data(), header.size(), nullptr, ctx, whole, ctx.Height, progress);
    return;
  }
  const int64_t strips = std::min<int64_t>(int64_t(ctx.Offsets.size()), ctx.ChunksDown());
  // Each strip is coded on its own and gives the first rows of the stream it completes: the
  // header's tables in front, then a scan header (the first strip's, else the header's) when the
  // strip starts straight with coded data.
  std::vector<uint8_t> sos;
  SplitAtScan(header, sos);
  for (int64_t s = 0; s < strips && !progress.Aborted(); ++s) {
    const uint64_t count = s < int64_t(ctx.ByteCounts.size()) ? ctx.ByteCounts[size_t(s)] : 0;
    std::vector<uint8_t> data = ReadChunkData(file, ctx.Offsets[size_t(s)], count);
    if (data.empty()) continue;
    if (s == 0 && data.size() >= 4 && data[0] == 0xFF && data[1] == 0xDA)
      sos.assign(data.begin(), data.begin() + std::min<size_t>(data.size(), 2 + (size_t(data[2]) << 8 | data[3])));
    if (!StartsWithSoi(data)) {
      const bool hasScanHeader = data.size() >= 2 && data[0] == 0xFF && data[1] == 0xDA;
      if (!hasScanHeader) data.insert(data.begin(), sos.begin(), sos.end());
      data.insert(data.begin(), header.begin(), header.end());
    }
    const int64_t y0 = s * ctx.RowsPerStrip;
    TJpegTarget t{&bitmap, 0, y0, ctx.Width, std::min(ctx.RowsPerStrip, ctx.Height - y0)};
    DecodeInto(data.data(), data.size(), nullptr, ctx, t, t.Height, progress);
  }
}

}  // namespace tiffr
