// TIFF reader: finds the page, reads its tags into the params and decodes its strips or tiles.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/codecs/tiff/tiff.h"
#include "imaging/codecs/tiff/tiffread_context.h"
#include "imaging/codecs/tiff/tiffread_exif.h"
#include "imaging/codecs/tiff/tiffread_ifd.h"
#include "imaging/codecs/tiff/tiffread_jpeg.h"
#include "imaging/codecs/tiff/tiffread_logluv.h"
#include "imaging/codecs/tiff/tiffread_pixels.h"
#include "imaging/codecs/tiff/tiffread_rows.h"
#include "imaging/codecs/tiff/tiffread_stream.h"
#include "imaging/core/cms.h"
#include "imaging/core/globals.h"

using namespace tiffr;

namespace {

// Decoded data a file may claim per byte it holds. Beyond these ratios (and a floor that lets
// any modest image through, truncated or not) a page is taken as bogus rather than allocated.
constexpr int64_t kMinPixels = int64_t(1) << 24;
// With kMinPixels (2^24 = 16,777,216 pixels), this 2^26 = 67,108,864-byte floor lets any page up
// to that size pass WithinBudget, whatever the file size and compression.
constexpr int64_t kMinDecodedBytes = int64_t(1) << 26;
// With SmallPreview set, Prepare rejects a page whose width or height is over 400.
constexpr int kPreviewLimit = 400;

// The largest decoded-to-stored ratio WithinBudget accepts. Uncompressed data can only give back
// its own size, PackBits is allowed 64 times, and every other code 4096 times.
int64_t DecodedPerByte(uint32_t compression) {
  switch (compression) {
    case kCompNone: return 1;
    case kCompPackBits: return 64;
    default: return 4096;  // LZW, Deflate, JPEG and fax codes can all describe long runs briefly
  }
}

// Returns 0 if either factor is not positive, and the int64 maximum instead of wrapping. A hostile
// geometry then only saturates the budget sums. For example, SatMul(2^40, 2^40) gives the maximum,
// which fails any budget.
int64_t SatMul(int64_t a, int64_t b) {
  if (a <= 0 || b <= 0) return 0;
  return a > std::numeric_limits<int64_t>::max() / b ? std::numeric_limits<int64_t>::max() : a * b;
}
// Rounds up for positive operands, e.g. CeilDiv(10, 4) = 3. There is no guard here, so b must not
// be zero.
int64_t CeilDiv(int64_t a, int64_t b) { return a / b + (a % b != 0); }

// Geometry of the chunks of one plane.
struct PlaneGeometry {
  int64_t RowBytes = 0;  // decoded bytes of one chunk row
  int64_t Rows = 0;      // decoded rows of a full chunk
};

// Decodes the page described by ctx_ into bmp_. Run calls Prepare and then one of the chunk
// readers. It holds only references, so every argument must outlive it.
class PageReader {
 public:
  PageReader(const TTiffFile& file, TTIFFReaderContext& ctx, TIEBitmap& bmp, TIOParamsVals& params,
             TProgressRec& progress, const TTiffReadOptions& opt)
      : file_(file), ctx_(ctx), bmp_(bmp), params_(params), prog_(progress), opt_(opt) {}

  void Run();

 private:
  // Lets each check in Prepare end with `return Fail();`. The abort it records is what callers and
  // the chunk loops test through prog_.Aborted().
  bool Fail() {
    prog_.Abort();
    return false;
  }
  bool Prepare();
  bool WithinBudget() const;
  void ReadChunks();
  void ReadJpegChunks();
  void ReadRows(int64_t x0, int64_t y0, int64_t cw, int64_t ch, std::vector<std::unique_ptr<TChunkRows>>& src);
  void ReadYCbCrUnits(int64_t x0, int64_t y0, int64_t cw, int64_t ch, TChunkRows& src);
  void ReadYCbCrPlanar(int64_t x0, int64_t y0, int64_t cw, int64_t ch, std::vector<std::unique_ptr<TChunkRows>>& src);
  TChunk ChunkAt(int64_t index, int plane, int64_t rows) const;
  // Null when the page has no wanted alpha or the bitmap gave none; Convert then gets null.
  uint8_t* AlphaRow(int64_t y) { return alpha_ ? alpha_->Scanline(int(y)) : nullptr; }
  // The number of leading samples that carry colour; samples from this index on are extras. RGB
  // with 4 samples gives 3, and RGB with only 2 samples gives 2.
  int ColourSamples() const {
    switch (ctx_.Photometric) {
      case kPhotoRGB: case kPhotoYCbCr: case kPhotoCIELab: return std::min(3, ctx_.SamplesPerPixel);
      case kPhotoSeparated: return std::min(4, ctx_.SamplesPerPixel);
      default: return 1;
    }
  }

  const TTiffFile& file_;
  TTIFFReaderContext& ctx_;
  TIEBitmap& bmp_;
  TIOParamsVals& params_;
  TProgressRec& prog_;
  const TTiffReadOptions& opt_;

  // Replaced in Prepare by ChoosePixelFormat; the default only stands until then.
  TIEPixelFormat format_ = ie24RGB;
  TRowConverter conv_;
  TIEBitmap* alpha_ = nullptr;
  bool predict_ = false;
  // Tile size, or the full width and RowsPerStrip for strips.
  int64_t chunkW_ = 0, chunkH_ = 0;
  // One entry per ctx_.Planes(), indexed by the same plane number ChunkAt and ReadChunks use.
  std::vector<PlaneGeometry> planes_;
};

// Runs the checks first, then chooses the format and converter, sets up the predictor and
// geometry, checks the budget and only then allocates. A bogus page is thus rejected before any
// memory is taken for it.
bool PageReader::Prepare() {
  const bool jpeg = ctx_.Compression == kCompJPEG || ctx_.OldJpeg;
  // LZW needs a decoder in the params or in the global slot; IEInstallTiffLzwCoders fills the
  // latter.
  if (ctx_.Compression == kCompLZW && !params_.TiffLzwDecode && !IEGlobalSettings().TiffLzwDecode) return Fail();
  // JPEG is left out of CompressionSupported because ReadJpegChunks and ReadOldJpegPage decode it
  // themselves.
  if (!jpeg && !CompressionSupported(ctx_)) return Fail();
  if (opt_.SmallPreview && (ctx_.Width > kPreviewLimit || ctx_.Height > kPreviewLimit)) return Fail();
  // Without chunk offsets, only an old-style JPEG page with an interchange-format offset can be
  // read.
  if (!ctx_.HasOffsets && !(ctx_.OldJpeg && ctx_.HasJpegIF)) return Fail();
  if (ctx_.Tiled && (ctx_.TileWidth <= 0 || ctx_.TileLength <= 0)) return Fail();
  if (jpeg && (ctx_.BitsPerSample != 8 || ctx_.PlanarConfig != 1)) return Fail();

  format_ = ChoosePixelFormat(ctx_, params_.NativePixelFormat);
  // JPEG pages get no alpha and no converter, since their readers write the bitmap directly.
  const bool wantAlpha = !opt_.IgnoreAlpha && PageHasAlpha(ctx_) && !jpeg;
  if (!jpeg && !conv_.Init(ctx_, format_, wantAlpha, params_.ColorMap)) return Fail();

  predict_ = (ctx_.Compression == kCompLZW || ctx_.Compression == kCompDeflate ||
              ctx_.Compression == kCompAdobeDeflate || ctx_.Compression == kCompLZMA ||
              ctx_.Compression == kCompZstd) &&
             ctx_.Predictor != 1;
  if (predict_) {
    const int b = ctx_.BitsPerSample;
    // Predictor 2 needs a whole-byte integer width. Predictor 3 needs float samples of at least 16
    // bits and a whole number of bytes.
    const bool ok = (ctx_.Predictor == 2 && (b == 8 || b == 16 || b == 32 || b == 64)) ||
                    (ctx_.Predictor == 3 && ctx_.SampleFormat == kFormatFloat && b % 8 == 0 && b >= 16);
    // Data units of interleaved subsampled YCbCr have no pixels to difference.
    if (!ok || (IsSubsampledYCbCr(ctx_) && ctx_.PlanarConfig == 1)) return Fail();
  }

  chunkW_ = ctx_.Tiled ? ctx_.TileWidth : ctx_.Width;
  chunkH_ = ctx_.Tiled ? ctx_.TileLength : ctx_.RowsPerStrip;
  const bool sub = IsSubsampledYCbCr(ctx_);
  // Interleaved subsampled strips must hold whole units vertically, unless the page is a single
  // strip. With SubsamplingV 2, RowsPerStrip 5 and three strips, the page is rejected.
  if (sub && ctx_.PlanarConfig == 1 && chunkH_ % ctx_.SubsamplingV != 0 && ctx_.ChunksDown() > 1) return Fail();
  planes_.assign(size_t(ctx_.Planes()), {});
  for (int p = 0; p < ctx_.Planes(); ++p) {
    PlaneGeometry& g = planes_[size_t(p)];
    // The one interleaved plane holds rows of units: chunkH_ 16 with SubsamplingV 2 gives 8 rows.
    if (sub && ctx_.PlanarConfig == 1) {
      g.RowBytes = ChunkRowBytes(ctx_, chunkW_);
      g.Rows = CeilDiv(chunkH_, ctx_.SubsamplingV);
    } else if (sub && p > 0) {
      g.RowBytes = CeilDiv(chunkW_, ctx_.SubsamplingH);
      g.Rows = CeilDiv(chunkH_, ctx_.SubsamplingV);
    } else {
      g.RowBytes = ChunkRowBytes(ctx_, chunkW_);
      g.Rows = chunkH_;
    }
  }
  // Checked before Allocate; each row size must also fit the int32 the row readers take.
  if (!WithinBudget()) return Fail();
  for (const PlaneGeometry& g : planes_)
    if (g.RowBytes > std::numeric_limits<int32_t>::max()) return Fail();

  bmp_.RemoveAlphaChannel(false);
  bmp_.FreeImage();  // rows a short strip leaves are blank, never the previous image
  if (!bmp_.Allocate(int(ctx_.Width), int(ctx_.Height), format_)) return Fail();
  // Two-level pages are paper: rows that no data reach stay white.
  if (format_ == ie1g) bmp_.Fill(1);
  // At most 256 palette entries are copied, however long the map is.
  if (format_ == ie8p)
    for (int i = 0; i < std::min(256, params_.ColorMapCount()); ++i) bmp_.SetPaletteEntry(i, params_.ColorMap[size_t(i)]);
  if (wantAlpha) {
    alpha_ = bmp_.AlphaChannel();
    if (alpha_) alpha_->Full = false;
  }
  return true;
}

// Worked example: uncompressed, a 1,000,000-byte file justifies 1,000,000 decoded bytes. One plane
// of 9,000-byte rows, 3,000 rows and one chunk needs 27,000,000, which passes under the 2^26
// floor. At 24 bits a pixel the file justifies 333,333 pixels. The 9,000,000 pixels still pass
// under the 2^24 floor.
bool PageReader::WithinBudget() const {
  const int64_t perByte = DecodedPerByte(ctx_.Compression);
  const int64_t justified = SatMul(std::max<int64_t>(file_.Size, 1), perByte);
  int64_t decoded = 0;
  const int64_t chunks = SatMul(ctx_.ChunksAcross(), ctx_.ChunksDown());
  for (const PlaneGeometry& g : planes_) decoded = std::max(decoded, SatMul(SatMul(g.RowBytes, g.Rows), chunks));
  // The largest plane times the plane count is an upper bound, so it also covers smaller chroma
  // planes.
  decoded = SatMul(decoded, int64_t(planes_.size()));
  if (decoded > std::max(kMinDecodedBytes, justified)) return false;
  // Pixels per decoded byte, from the bits one pixel takes in the file.
  const int64_t bitsPerPixel = std::max<int64_t>(int64_t(ctx_.BitsPerSample) * ctx_.SamplesPerPixel, 1);
  const int64_t pixelsJustified = SatMul(justified, 8) / bitsPerPixel;
  return SatMul(ctx_.Width, ctx_.Height) <= std::max(kMinPixels, pixelsJustified);
}

// An index past the offset array gives a default-constructed TChunk. A missing byte count becomes
// 0.
TChunk PageReader::ChunkAt(int64_t index, int plane, int64_t rows) const {
  TChunk c;
  if (index < 0 || size_t(index) >= ctx_.Offsets.size()) return c;
  c.Index = index;
  c.Offset = ctx_.Offsets[size_t(index)];
  c.ByteCount = size_t(index) < ctx_.ByteCounts.size() ? ctx_.ByteCounts[size_t(index)] : 0;
  c.Width = chunkW_;
  c.RowBytes = planes_[size_t(plane)].RowBytes;
  c.Rows = rows;
  return c;
}

// Each Step stands for one row of one chunk column, so the total is Height × ChunksAcross. For
// example, 1000 rows and 4 tiles across give 0.025 per row. OldJpeg is tested first because it can
// be set whatever the Compression value. CIELab results are turned into RGB afterwards.
void PageReader::Run() {
  if (!Prepare()) return;
  prog_.per = 100.0 / double(std::max<int64_t>(SatMul(ctx_.Height, ctx_.ChunksAcross()), 1));
  prog_.val = 0;
  if (ctx_.OldJpeg) ReadOldJpegPage(file_, ctx_, bmp_, prog_);
  else if (ctx_.Compression == kCompJPEG) ReadJpegChunks();
  else ReadChunks();
  if (bmp_.PixelFormat() == ieCIELab) bmp_.ConvertPixelFormat(ie24RGB);
}

// Chunks are taken row by row. A zero offset is skipped, which leaves that area as allocated. Edge
// chunks are clipped: width 1000 with 256-wide tiles gives a last tile at x 768, 232 wide.
void PageReader::ReadJpegChunks() {
  const int64_t across = ctx_.ChunksAcross(), down = ctx_.ChunksDown();
  for (int64_t cy = 0; cy < down && !prog_.Aborted(); ++cy)
    for (int64_t cx = 0; cx < across && !prog_.Aborted(); ++cx) {
      const int64_t i = cy * across + cx;
      if (size_t(i) >= ctx_.Offsets.size() || ctx_.Offsets[size_t(i)] == 0) continue;
      TJpegTarget t{&bmp_, cx * chunkW_, cy * chunkH_, 0, 0};
      t.Width = std::min(chunkW_, ctx_.Width - t.X);
      t.Height = std::min(chunkH_, ctx_.Height - t.Y);
      const uint64_t count = size_t(i) < ctx_.ByteCounts.size() ? ctx_.ByteCounts[size_t(i)] : 0;
      ReadJpegChunk(file_, ctx_, ctx_.Offsets[size_t(i)], count, t, prog_);
    }
}

// Planar pages store every chunk of plane 0 first. With 3 across and 2 down, perPlane is 6, and
// chunk (cx 2, cy 1) of plane 1 is index 6 + 3 + 2 = 11.
void PageReader::ReadChunks() {
  const int64_t across = ctx_.ChunksAcross(), down = ctx_.ChunksDown();
  const int64_t perPlane = across * down;
  const bool sub = IsSubsampledYCbCr(ctx_);
  std::vector<std::unique_ptr<TChunkRows>> src(planes_.size());
  for (int64_t cy = 0; cy < down && !prog_.Aborted(); ++cy) {
    for (int64_t cx = 0; cx < across && !prog_.Aborted(); ++cx) {
      const int64_t x0 = cx * chunkW_, y0 = cy * chunkH_;
      const int64_t cw = std::min(chunkW_, ctx_.Width - x0), ch = std::min(chunkH_, ctx_.Height - y0);
      // A strip holds only the rows of the image; a tile always holds all of its rows.
      const int64_t dataRows = ctx_.Tiled ? chunkH_ : ch;
      size_t found = 0;
      for (size_t p = 0; p < planes_.size(); ++p) {
        // Full-height planes read dataRows rows and subsampled ones read fewer: 15 rows with
        // SubsamplingV 2 gives 8.
        const int64_t rows = planes_[p].Rows == chunkH_ ? dataRows : CeilDiv(dataRows, ctx_.SubsamplingV);
        const TChunk c = ChunkAt(int64_t(p) * perPlane + cy * across + cx, int(p), rows);
        // A zero offset counts as no data for that plane.
        src[p] = c.Offset ? OpenChunkRows(file_, ctx_, c, params_) : nullptr;
        if (src[p]) ++found;
      }
      // A plane without data reads as 0, or as opaque when it is an extra sample.
      if (found > 0 && found < src.size() && !sub)
        for (size_t p = 0; p < src.size(); ++p)
          if (!src[p]) src[p] = MakeFillRows(planes_[p].RowBytes, p >= size_t(ColourSamples()) ? 0xFF : 0x00);
      // A skipped chunk still advances progress by its rows. A subsampled page needs every plane.
      if (found == 0 || (sub && found < src.size())) {
        prog_.val += int(ch);
        continue;
      }
      if (sub && ctx_.PlanarConfig == 1) ReadYCbCrUnits(x0, y0, cw, ch, *src[0]);
      else if (sub) ReadYCbCrPlanar(x0, y0, cw, ch, src);
      else ReadRows(x0, y0, cw, ch, src);
      // Rows already written stay, but any source that failed aborts the whole read.
      for (auto& s : src)
        if (s->Failed()) prog_.Abort();
    }
  }
}

// Each plane buffer gets 8 spare bytes. The predictor is undone over the full chunkW_, since a
// tile row spans the whole tile, while only cw pixels are converted. The first plane that runs out
// ends the chunk; the rows after it stay blank.
void PageReader::ReadRows(int64_t x0, int64_t y0, int64_t cw, int64_t ch, std::vector<std::unique_ptr<TChunkRows>>& src) {
  const size_t np = src.size();
  std::vector<std::vector<uint8_t>> bufs(np);
  std::vector<const uint8_t*> rows(np);
  for (size_t p = 0; p < np; ++p) {
    bufs[p].resize(size_t(planes_[p].RowBytes) + 8);  // slack for unpacking reads
    rows[p] = bufs[p].data();
  }
  // Interleaved rows interleave all samples, so the predictor steps over SamplesPerPixel; planar
  // rows hold one sample each.
  const int stride = ctx_.PlanarConfig == 2 ? 1 : ctx_.SamplesPerPixel;
  for (int64_t r = 0; r < ch && !prog_.Aborted(); ++r) {
    bool ok = true;
    for (size_t p = 0; p < np && ok; ++p) ok = src[p]->Next(bufs[p].data());
    if (!ok) break;
    if (predict_)
      for (size_t p = 0; p < np; ++p) UndoPredictor(ctx_, bufs[p].data(), chunkW_, stride);
    uint8_t* alpha = AlphaRow(y0 + r);
    conv_.Convert(rows.data(), cw, bmp_.Scanline(int(y0 + r)), x0, alpha);
    prog_.Step();
  }
}

// Each unit row covers v image rows. Rows past ch get a null target, and the 3-bytes-a-pixel copy
// assumes the 24-bit format. Example: v 2 and ch 5 read units at r 0, 2 and 4, and the last one
// yields only row 4.
void PageReader::ReadYCbCrUnits(int64_t x0, int64_t y0, int64_t cw, int64_t ch, TChunkRows& src) {
  const int v = ctx_.SubsamplingV;
  std::vector<uint8_t> unit(size_t(planes_[0].RowBytes));
  std::vector<uint8_t> out(size_t(cw) * 3 * size_t(v));
  std::vector<uint8_t*> rows(static_cast<size_t>(v));
  for (int64_t r = 0; r < ch && !prog_.Aborted(); r += v) {
    if (!src.Next(unit.data())) break;
    for (int k = 0; k < v; ++k) rows[size_t(k)] = r + k < ch ? out.data() + size_t(k) * size_t(cw) * 3 : nullptr;
    conv_.ConvertYCbCrUnits(unit.data(), cw, rows.data(), v);
    for (int k = 0; k < v && r + k < ch; ++k) {
      std::memcpy(bmp_.Scanline(int(y0 + r + k)) + 3 * x0, rows[size_t(k)], size_t(cw) * 3);
      prog_.Step();
    }
  }
}

// A chroma row is read once every SubsamplingV luma rows and reused, so with 2, rows 0 and 1 share
// chroma row 0. Fewer than three planes write nothing.
void PageReader::ReadYCbCrPlanar(int64_t x0, int64_t y0, int64_t cw, int64_t ch,
                                 std::vector<std::unique_ptr<TChunkRows>>& src) {
  if (src.size() < 3) return;
  std::vector<uint8_t> y(size_t(planes_[0].RowBytes)), cb(size_t(planes_[1].RowBytes)), cr(size_t(planes_[2].RowBytes));
  for (int64_t r = 0; r < ch && !prog_.Aborted(); ++r) {
    if (r % ctx_.SubsamplingV == 0) {
      if (!(src[1]->Next(cb.data()) && src[2]->Next(cr.data()))) break;
      if (predict_) {
        UndoPredictor(ctx_, cb.data(), int64_t(cb.size()), 1);
        UndoPredictor(ctx_, cr.data(), int64_t(cr.size()), 1);
      }
    }
    if (!src[0]->Next(y.data())) break;
    if (predict_) UndoPredictor(ctx_, y.data(), chunkW_, 1);
    conv_.ConvertYCbCrPlanar(y.data(), cb.data(), cr.data(), cw, bmp_.Scanline(int(y0 + r)), x0);
    prog_.Step();
  }
}

// The page's orientation and colour profile once the pixels are in.
void Finish(TIEBitmap& bmp, TIOParamsVals& params, TProgressRec& progress) {
  // An aborted read that still produced pixels gets its orientation and profile too.
  if (progress.Aborted() && bmp.IsEmpty()) return;
  if (params.AdjustOrientation && params.Orientation > 1 && params.Orientation <= 8) {
    IEApplyOrientation(bmp, params.Orientation);
    // Resetting to 1 keeps the orientation from being applied twice.
    params.SetOrientation(1);
    params.Width = bmp.Width();
    params.Height = bmp.Height();
  }
  const TIEICC& icc = params.InputICCProfile;
  std::unique_ptr<TIEIccTransform> t;
  // Only 24-bit RGB bitmaps with a valid profile are transformed, and only when the global setting
  // asks for it.
  if (IEGlobalSettings().ApplyIccProfiles && bmp.PixelFormat() == ie24RGB && icc.IsValid())
    t = TIEIccTransform::ToSRGB(icc, false);
  if (t) {
    std::vector<uint8_t> row(size_t(bmp.Width()) * 3);
    for (int y = 0; y < bmp.Height(); ++y) {
      uint8_t* p = bmp.Scanline(y);
      // The transform reads from the copy and writes back into the scanline.
      std::memcpy(row.data(), p, row.size());
      t->Apply(row.data(), p, bmp.Width());
    }
    params.InputICCProfile.Clear();  // the pixels are no longer in the profile's space
  }
  // After a transform this hands the bitmap an emptied profile.
  bmp.ColorProfile = params.InputICCProfile;
}

}  // namespace

// Returns the page count even when the page fails, and 0 when the header is unreadable or an
// exception is thrown. Embedded streams are not rewound.
int ReadTiffStream(TIEBitmap& bitmap, TIEStream& stream, TIOParamsVals& params, TProgressRec& progress,
                   const TTiffReadOptions& options) {
  try {
    if (!options.Embedded) stream.SetPosition(0);
    TTiffFile file;
    if (!ReadTiffHeader(stream, file)) {
      progress.Abort();
      return 0;
    }
    const int64_t pages = CountTiffPages(file);
    params.SetImageCount(int32_t(pages));
    TIETIFFIFDReader ifd(file);
    // An ImageIndex past the last page gives offset 0, which aborts.
    const uint64_t at = params.ImageIndex < pages ? TiffPageOffset(file, params.ImageIndex) : 0;
    if (at == 0 || !ifd.Read(at)) {
      progress.Abort();
      return int(pages);
    }
    uint64_t pageAt = at;
    if (params.TiffSubIndex >= 0) {
      // TiffSubIndex picks one entry of the SubIFDs tag; offsets below 8 are rejected.
      pageAt = ifd.UInt(330, 0, uint64_t(params.TiffSubIndex));
      if (pageAt < 8 || !ifd.Read(pageAt)) {
        progress.Abort();
        return int(pages);
      }
    }
    TTIFFReaderContext ctx;
    if (!ReadPageTags(ifd, params.TiffTileIndex, ctx)) {
      progress.Abort();
      return int(pages);
    }
    // A one-sample, one-bit page with compression from none to G4 that is tagged RGB is read as
    // WhiteIsZero.
    if (ctx.SamplesPerPixel == 1 && ctx.BitsPerSample == 1 && ctx.Compression >= kCompNone &&
        ctx.Compression <= kCompG4 && ctx.Photometric == kPhotoRGB)
      ctx.Photometric = kPhotoWhiteIsZero;
    FillPageParams(ifd, ctx, params);
    ReadExifDirectories(ifd, params);
    ctx.IfdOffset = pageAt;
    AdoptLogLuvPage(ctx);
    if (ctx.Width <= 0 || ctx.Height <= 0 || ctx.SamplesPerPixel < 1 || ctx.BitsPerSample < 1) {
      progress.Abort();
      return int(pages);
    }
    // HeaderOnly returns with the params filled but no bitmap allocated.
    if (options.HeaderOnly) return int(pages);

    PageReader reader(file, ctx, bitmap, params, progress, options);
    reader.Run();
    Finish(bitmap, params, progress);
    return int(pages);
  } catch (...) {
    // Allocation failures inside the decoders end the read like bad data.
    progress.Abort();
    return 0;
  }
}

int TiffPageCount(TIEStream& stream) {
  TIEStreamPositionGuard guard(stream);
  TTiffFile file;
  if (!ReadTiffHeader(stream, file)) return 0;
  return int(CountTiffPages(file));
}

// Uses the default options with only HeaderOnly set, and drops the page count.
void IEReadTiff(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TProgressRec& progress) {
  TTiffReadOptions opt;
  opt.HeaderOnly = paramsOnly;
  ReadTiffStream(bitmap, stream, params, progress, opt);
}
