// LogL and LogLuv chunks decoded by libtiff's SGILog codec, which also owns the table of the
// 24-bit chromaticity code; libtiff reads the file through the reader's own stream.
#include "imaging/codecs/tiff/tiffread_logluv.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <vector>

namespace tiffr {

namespace {

// The handle libtiff hands back to every callback: the file, whose offsets count from Base, and
// the one read position that SeekProc and ReadProc share. Because positions are file offsets, the
// IFD offset passed to TIFFSetSubDirectory lands where the reader's own offsets do.
struct Client {
  const TTiffFile* file;
  uint64_t pos = 0;
};

// Reads at most n bytes from the shared position, cut at the end of the file; a negative n counts
// as 0. At or beyond the end (for example pos equal to Size, where Available gives 0), or when the
// stream read fails, it returns 0, which libtiff takes as a short read. The position moves only by
// bytes actually read.
tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t n) {
  Client& c = *static_cast<Client*>(h);
  const uint64_t k = std::min<uint64_t>(uint64_t(std::max<tmsize_t>(n, 0)), c.file->Available(c.pos));
  if (k == 0 || !c.file->ReadAt(c.pos, buf, k)) return 0;
  c.pos += k;
  return tmsize_t(k);
}
// The handle is opened for reading only, so any write reports no bytes written.
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return 0; }
// The position is set without a bounds check. A position beyond the end is allowed, and ReadProc
// then returns 0 there. An unknown whence gives -1, which libtiff treats as a failed seek.
toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  Client& c = *static_cast<Client*>(h);
  const uint64_t size = uint64_t(c.file->Size);
  switch (whence) {
    case SEEK_SET: c.pos = off; break;
    case SEEK_CUR: c.pos += off; break;
    case SEEK_END: c.pos = size + off; break;
    default: return toff_t(-1);
  }
  return c.pos;
}
int CloseProc(thandle_t) { return 0; }
// Reports Size, the bytes from Base, so libtiff sees only the TIFF structure and not the whole
// stream.
toff_t SizeProc(thandle_t h) { return toff_t(static_cast<Client*>(h)->file->Size); }
// Mapping is always declined, so libtiff reads every byte through ReadProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}
// Swallows errors and warnings. A failure shows only as a null handle, a failed call or a read
// count that is not positive.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff's picture of one chunk, as 8-bit gray or RGB rows; empty when it cannot decode it.
std::vector<uint8_t> DecodeChunk(const TTiffFile& file, const TTIFFReaderContext& ctx, const TChunk& chunk) {
  std::vector<uint8_t> out;
  Client client{&file};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return out;
  TIFFOpenOptionsSetErrorHandlerExtR(opts, Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, Quiet, nullptr);
  // The codec needs a row of floats at most: far less than any image we would allocate.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, 64 << 20);
  TIFF* tif = TIFFClientOpenExt("tiff", "rhm", &client, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                UnmapProc, opts);
  TIFFOpenOptionsFree(opts);
  if (!tif) return out;
  // Both calls must succeed before any read: the first moves libtiff to this page's IFD by its
  // offset, and the second makes the SGILog codec output 8-bit gray or RGB instead of floats.
  if (TIFFSetSubDirectory(tif, ctx.IfdOffset) && TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_8BIT)) {
    // The buffer holds the chunk's full rows, but libtiff may return fewer bytes (for example a
    // last strip with fewer rows), so it is cut to what was read. A failure (-1) leaves it empty.
    out.resize(size_t(chunk.Rows * chunk.RowBytes));
    const tmsize_t got = ctx.Tiled ? TIFFReadEncodedTile(tif, uint32_t(chunk.Index), out.data(), tmsize_t(out.size()))
                                   : TIFFReadEncodedStrip(tif, uint32_t(chunk.Index), out.data(), tmsize_t(out.size()));
    out.resize(got > 0 ? size_t(got) : 0);
  }
  TIFFClose(tif);
  return out;
}

// Hands out the decoded buffer one row at a time. A trailing partial row is never returned.
class DecodedRows : public TChunkRows {
 public:
  DecodedRows(std::vector<uint8_t> data, int64_t rowBytes) : data_(std::move(data)), rowBytes_(size_t(rowBytes)) {}
  bool Next(uint8_t* row) override {
    if (pos_ + rowBytes_ > data_.size()) return false;
    std::copy(data_.begin() + int64_t(pos_), data_.begin() + int64_t(pos_ + rowBytes_), row);
    pos_ += rowBytes_;
    return true;
  }

 private:
  std::vector<uint8_t> data_;
  size_t rowBytes_, pos_ = 0;
};

}  // namespace

// Only contiguous pages are changed. LogL needs SGILog; LogLuv takes either codec. Since libtiff
// has already undone the coding, the predictor is reset, and the extra samples are cleared so the
// rows carry no alpha.
void AdoptLogLuvPage(TTIFFReaderContext& ctx) {
  const bool log = ctx.Compression == kCompSGILog, log24 = ctx.Compression == kCompSGILog24;
  if ((!log && !log24) || ctx.PlanarConfig != 1) return;
  if (log && ctx.Photometric == kPhotoLogL) {
    ctx.LogLuv = TLogLuv::L16;
    ctx.Photometric = kPhotoBlackIsZero;
    ctx.SamplesPerPixel = 1;
  } else if (ctx.Photometric == kPhotoLogLuv) {
    ctx.LogLuv = log ? TLogLuv::Luv32 : TLogLuv::Luv24;
    ctx.Photometric = kPhotoRGB;
    ctx.SamplesPerPixel = 3;
  } else {
    return;
  }
  ctx.BitsPerSample = 8;
  ctx.SampleFormat = kFormatUInt;
  ctx.Predictor = 1;
  ctx.ExtraSamples.clear();
}

std::unique_ptr<TChunkRows> OpenLogLuvRows(const TTiffFile& file, const TTIFFReaderContext& ctx, const TChunk& chunk) {
  // libtiff numbers chunks with a uint32_t, hence the range check; a page that AdoptLogLuvPage
  // left alone gets no rows.
  if (ctx.LogLuv == TLogLuv::None || chunk.Index < 0 || chunk.Index > INT32_MAX) return nullptr;
  std::vector<uint8_t> rows = DecodeChunk(file, ctx, chunk);
  if (rows.empty()) return nullptr;
  return std::make_unique<DecodedRows>(std::move(rows), chunk.RowBytes);
}

}  // namespace tiffr
