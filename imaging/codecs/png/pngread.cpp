// PNG reader.
//
// libpng reports errors by longjmp. Each call that can fail runs inside a small function that
// holds the jump target and keeps no object with a destructor alive across it; the C++ objects
// (buffers, the bitmap's storage) live in the caller, which the jump never crosses.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/codecs/jpeg/exif.h"
#include "imaging/codecs/png/png.h"
#include "imaging/codecs/png/pngdecode.h"
#include "imaging/codecs/png/pngstandin.h"
#include "imaging/core/globals.h"

namespace {

// The error handler must not return: the jump lands in the setjmp of whichever wrapper made the
// current libpng call (ReadInfo, ApplyTransforms, ReadRows or ReadEnd), and that wrapper returns
// false.
void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are dropped, so damage that libpng only warns about does not stop the read.
void OnWarning(png_structp, png_const_charp) {}

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

struct PngSource {
  TIEStream* stream = nullptr;
  // The last 8-byte read: libpng reads each chunk header in one call, so after png_read_info
  // this is the first IDAT chunk's header.
  uint8_t header[8] = {};
  bool haveHeader = false;
  TPngIdatStandIn standIn;
};

void OnRead(png_structp png, png_bytep data, size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  const size_t standIn = src->standIn.Serve(data, n);
  int64_t got = -1;
  try {
    // An exception cannot pass through libpng's C frames, so a throwing stream is treated as a
    // short read and got stays at -1.
    got = standIn == n ? 0 : src->stream->Read(data + standIn, int64_t(n - standIn));
  } catch (...) {
  }
  // png_error jumps through OnError and never returns here.
  if (got != int64_t(n - standIn)) png_error(png, "unexpected end of data");
  if (n == 8 && standIn == 0) {
    std::memcpy(src->header, data, 8);
    src->haveHeader = true;
  }
}

// libpng allocates a chunk's claimed length before reading it; every block it asks for must be
// one the rest of the file could fill (deflate expands at most about 1032 times).
struct AllocationLimit {
  // The largest block libpng may allocate, in bytes.
  size_t largest = 0;
};

// A refused block reaches libpng as null, as if memory had run out.
png_voidp LimitedMalloc(png_structp png, png_alloc_size_t size) {
  const auto* limit = static_cast<const AllocationLimit*>(png_get_mem_ptr(png));
  return size <= limit->largest ? std::malloc(size) : nullptr;
}

void LimitedFree(png_structp, png_voidp p) { std::free(p); }

// Eight times the widest row libpng allows (a million 64-bit pixels).
constexpr int64_t kLargestBlock = int64_t(64) << 20;

// Example: 10,000 bytes left give 10,320,000 + 1,048,576 = 11,368,576 bytes. 100,000 bytes left
// are capped at 67,108,864. A negative remainder counts as 0 and leaves 1 MiB.
size_t LargestBlockFor(int64_t remaining) {
  return size_t(std::min<int64_t>(kLargestBlock, std::max<int64_t>(0, remaining) * 1032 + (int64_t(1) << 20)));
}

struct ReadContext {
  AllocationLimit limit;
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Frees libpng's structures on every way out of ReadImpl, early returns included. The info
  // struct is freed only when it was created.
  ~ReadContext() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

struct Transforms {
  bool expand = false, strip16 = false, packing = false, grayToRgb = false, bgr = false, tRNSToAlpha = false,
       swap = false;
};

bool ReadInfo(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}

// png_set_interlace_handling returns the number of passes each row is read in.
// png_read_update_info then recomputes channels and row bytes, so the values read back afterwards
// describe the transformed rows.
bool ApplyTransforms(png_structp png, png_infop info, const Transforms* t, int* passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  if (t->expand) png_set_expand(png);
  if (t->strip16) png_set_strip_16(png);
  if (t->packing) png_set_packing(png);
  if (t->grayToRgb) png_set_gray_to_rgb(png);
  if (t->bgr) png_set_bgr(png);
  if (t->tRNSToAlpha) png_set_tRNS_to_alpha(png);
  if (t->swap) png_set_swap(png);
  *passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

// Straight rows go from libpng straight into the bitmap. Alpha rows are 4 bytes per pixel, split
// into three color bytes and an alpha byte. Palette1 rows hold 1-bit indices that are looked up in
// the colormap.
enum class RowMode { Straight, Alpha, Palette1 };

struct RowJob {
  TIEBitmap* image = nullptr;
  TIEBitmap* alpha = nullptr;
  uint8_t* work = nullptr;
  int64_t workStride = 0;  // 0: one work row reused; else a whole-image work area (interlaced)
  RowMode mode = RowMode::Straight;
  int width = 0, height = 0, passes = 1;
  const TRGB* colormap = nullptr;
  int colormapCount = 0;
  const uint8_t* trans = nullptr;  // palette transparency of 1-bit images
  int transCount = 0;
  TProgressRec* progress = nullptr;
  // Percent of progress per row read, counted over all passes.
  double step = 0;
};

void ConvertRow(const RowJob* job, int y, const uint8_t* src) {
  uint8_t* dst = job->image->Scanline(y);
  const int w = job->width;
  // Example: the source bytes 10, 20, 30, 200 give the color bytes 10, 20, 30 and alpha 200.
  if (job->mode == RowMode::Alpha) {
    uint8_t* a = job->alpha->Scanline(y);
    for (int x = 0; x < w; ++x, src += 4, dst += 3) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      a[x] = src[3];
    }
    return;
  }
  uint8_t* a = job->trans ? job->alpha->Scanline(y) : nullptr;
  for (int x = 0; x < w; ++x, dst += 3) {
    // x >> 3 picks the byte and 7 - (x & 7) picks the bit, most significant first: pixel 10 is bit
    // 5 of byte 1.
    int index = (src[x >> 3] >> (7 - (x & 7))) & 1;
    // An index at or past the palette's count gives an all-zero color and, below, full opacity
    // when it is past the tRNS count.
    TRGB c = index < job->colormapCount ? job->colormap[index] : TRGB{};
    dst[0] = c.b;
    dst[1] = c.g;
    dst[2] = c.r;
    if (a) a[x] = index < job->transCount ? job->trans[index] : 255;
  }
}

// Reads every row of every pass, then the end of the file unless the caller aborted.
bool ReadRows(png_structp png, RowJob* job) {
  if (setjmp(png_jmpbuf(png))) return false;
  int rows = 0;
  for (int pass = 0; pass < job->passes; ++pass) {
    int last = -1;
    const bool lastPass = pass == job->passes - 1;
    // With interlace handling, every pass asks for all height rows and adds that pass's pixels to
    // each one. Work rows are therefore converted only on the last pass, once they hold all their
    // pixels. Without interlacing, the single pass is the last one.
    for (int y = 0; y < job->height; ++y) {
      if (job->mode == RowMode::Straight) {
        png_read_row(png, job->image->Scanline(y), nullptr);
      } else {
        uint8_t* work = job->work + job->workStride * y;
        png_read_row(png, work, nullptr);
        if (lastPass) ConvertRow(job, y, work);
      }
      ++rows;
      // Example: height 100 with 7 passes gives a step of 1/7, so row 350 reports 50. A report
      // goes out only when the whole percent changes.
      int pc = int(rows * job->step);
      if (pc != last) {
        last = pc;
        job->progress->Report(pc);
      }
      // An abort counts as success without png_read_end, so the caller keeps the rows already
      // read.
      if (job->progress->Aborted()) return true;
    }
  }
  png_read_end(png, nullptr);
  return true;
}

bool ReadEnd(png_structp png) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_end(png, nullptr);
  return true;
}

// The built-in decoder's row format for this image, when it gives exactly what the libpng
// transformations give. Runs before the transformations are set: expanding clears libpng's
// count of tRNS entries.
bool PlanBuiltinRows(png_structp png, png_infop info, const PngSource& src, bool native, TPngRowFormat* f,
                     uint32_t* firstIdatLength) {
  // Only non-interlaced images with the base filter method and 8- or 16-bit samples qualify. The
  // last 8-byte read must also be an IDAT header, since its length is where the built-in decoder
  // starts.
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0, interlace = 0, compression = 0, filter = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, &compression, &filter);
  if (interlace != PNG_INTERLACE_NONE || filter != PNG_FILTER_TYPE_BASE || (depth != 8 && depth != 16)) return false;
  if (!src.haveHeader || std::memcmp(src.header + 4, "IDAT", 4) != 0) return false;
  *firstIdatLength = BigEndian32(src.header);

  png_bytep trans = nullptr;
  int transCount = 0;
  png_color_16p transColor = nullptr;
  const bool hasTrans = png_get_tRNS(png, info, &trans, &transCount, &transColor) != 0;
  const bool wide = depth == 16;
  switch (type) {
    case PNG_COLOR_TYPE_GRAY:
      if (native) {
        // The native formats copy 8-bit samples and byte-swap 16-bit ones, matching the
        // png_set_swap that ReadImpl sets for native 16-bit images. A gray tRNS key is not applied
        // here.
        f->kind = wide ? TPngRowKind::Gray16Swap : TPngRowKind::Copy8;
        return true;
      }
      f->kind = wide ? TPngRowKind::Gray16 : TPngRowKind::Gray8;
      if (hasTrans && transColor) {
        f->colorKey = true;
        f->keyGray = transColor->gray;
      }
      return true;
    case PNG_COLOR_TYPE_RGB:
      f->kind = wide ? TPngRowKind::Rgb16 : TPngRowKind::Rgb8;
      if (hasTrans && transColor) {
        f->colorKey = true;
        f->keyRed = transColor->red;
        f->keyGreen = transColor->green;
        f->keyBlue = transColor->blue;
      }
      return true;
    case PNG_COLOR_TYPE_PALETTE: {
      // A 16-bit palette image takes libpng's path.
      if (wide) return false;
      if (native) {
        f->kind = TPngRowKind::Copy8;
        return true;
      }
      f->kind = TPngRowKind::Palette8;
      png_colorp plte = nullptr;
      int count = 0;
      png_get_PLTE(png, info, &plte, &count);
      // Palette entries are stored blue, green, red, as the bitmap stores them. At most 256
      // entries are copied.
      for (int i = 0; i < std::min(count, 256); ++i) f->palette[i] = TRGB{plte[i].blue, plte[i].green, plte[i].red};
      if (hasTrans && trans && transCount > 0) {
        f->paletteHasAlpha = true;
        // Entries past the tRNS count are opaque. Example: 3 tRNS values give alphas for indices 0
        // to 2 and 255 from index 3 on.
        for (int i = 0; i < 256; ++i) f->paletteAlpha[i] = i < transCount ? trans[i] : 255;
      }
      return true;
    }
    case PNG_COLOR_TYPE_GRAY_ALPHA: f->kind = wide ? TPngRowKind::GrayAlpha16 : TPngRowKind::GrayAlpha8; return true;
    case PNG_COLOR_TYPE_RGB_ALPHA: f->kind = wide ? TPngRowKind::Rgba16 : TPngRowKind::Rgba8; return true;
    default: return false;
  }
}

// True when libpng's transformed rows are the shape the planned format writes, and the rest of
// the file could hold one row: the built-in decoder keeps a few rows more than libpng does.
bool BuiltinRowsFit(const TPngRowFormat& f, TIEPixelFormat fmt, int channels, size_t rowBytes, png_uint_32 w,
                    RowMode mode, int64_t remaining) {
  // One filtered file row, filter byte included, must be no more than the remaining bytes could
  // inflate to plus 64 KiB. With nothing left, that is rows of up to 65,536 bytes.
  const int64_t fileRow = 1 + int64_t(w) * f.FileBytesPerPixel();
  if (fileRow > remaining * 1032 + (int64_t(1) << 16)) return false;
  const bool alpha = f.WritesAlpha();
  // Formats that write alpha need the split of Alpha mode and the others need Straight, so a
  // Palette1 job never takes the built-in path.
  if (mode != (alpha ? RowMode::Alpha : RowMode::Straight)) return false;
  switch (f.kind) {
    // Copy8 serves native 8-bit gray and palette images, where each libpng row must be exactly one
    // byte per pixel.
    case TPngRowKind::Copy8: return (fmt == ie8g || fmt == ie8p) && channels == 1 && rowBytes == w;
    case TPngRowKind::Gray16Swap: return fmt == ie16g && channels == 1 && rowBytes == size_t(w) * 2;
    // Every other kind writes 24-bit color, with libpng's transformed rows being 3 bytes per
    // pixel, or 4 when alpha is written.
    default: return fmt == ie24RGB && channels == (alpha ? 4 : 3) && rowBytes == size_t(w) * size_t(channels);
  }
}

// Rows by the built-in decoder, then the end of the file by libpng.
bool ReadRowsBuiltin(png_structp png, PngSource& src, const RowJob& job, const TPngRowFormat& format,
                     uint32_t firstIdatLength) {
  TPngRowsJob rows;
  rows.stream = src.stream;
  rows.firstIdatLength = firstIdatLength;
  rows.width = job.width;
  rows.height = job.height;
  rows.format = &format;
  rows.image = job.image;
  rows.alpha = job.alpha;
  rows.progress = job.progress;
  rows.step = job.step;
  rows.lastRowBeforeEnd = job.mode == RowMode::Straight;
  switch (DecodePngRows(rows)) {
    case TPngRowsResult::Refused: return false;
    // A stop from the progress record is success without reading the end of the file, as in
    // ReadRows.
    case TPngRowsResult::Stopped: return true;
    case TPngRowsResult::Done: break;
  }
  src.standIn.Arm(firstIdatLength);
  return ReadEnd(png);
}

// Pixels per meter times 0.0254, rounded half to even. For example, 3780 gives 960120, so q is 96
// and r is 120, giving 96 dpi. Zero, including a missing pHYs chunk, takes the fallback.
int32_t DpiFromPelsPerMeter(png_uint_32 ppm, int32_t fallback) {
  int64_t num = int64_t(ppm) * 254, q = num / 10000, r = num % 10000;
  if (2 * r > 10000 || (2 * r == 10000 && (q & 1))) ++q;
  if (q > INT32_MAX) q = INT32_MAX;
  return q == 0 ? fallback : int32_t(q);
}

// Example: depth 4 and value 9 give 9 * 255 / 15 = 153. Values above the depth's maximum are
// clipped first. 16-bit samples keep their high byte.
uint8_t ScaleSample(unsigned v, int depth) {
  if (depth >= 16) return uint8_t(v >> 8);
  if (depth == 8) return uint8_t(v);
  unsigned max = (1u << depth) - 1;
  return uint8_t(std::min(v, max) * 255 / max);
}

// The embedded profile and the EXIF block of the chunks ahead of the image data.
void ReadColorAndExif(png_structp png, png_infop info, TIOParamsVals& params) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  // A profile is kept only when it loads as valid, and is otherwise cleared.
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile && length > 0) {
    params.InputICCProfile.LoadFromBuffer(profile, length);
    if (!params.InputICCProfile.IsValid()) params.InputICCProfile.Clear();
  }
  png_uint_32 exifLength = 0;
  png_bytep exif = nullptr;
  if (!png_get_eXIf_1(png, info, &exifLength, &exif) || !exif || exifLength == 0 ||
      !IETakeExifPayload(params, IEExifPayloadFromTiff(exif, exifLength)))
    params.Orientation = 1;  // never the previous file's
}

TPngRowPath ReadImpl(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& params, bool paramsOnly, TProgressRec& prog,
                     TPngRowPath rows) {
  constexpr TPngRowPath kLibpng = TPngRowPath::Libpng;
  ReadContext ctx;
  // Allocations are limited by the bytes still ahead in the stream.
  ctx.limit.largest = LargestBlockFor(s.Size() - s.Position());
  ctx.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning, &ctx.limit, LimitedMalloc,
                                     LimitedFree);
  if (ctx.png) ctx.info = png_create_info_struct(ctx.png);
  if (!ctx.png || !ctx.info) {
    prog.Abort();
    return kLibpng;
  }
  // Decompressed text and profiles, chunk counts and sizes: within what the file can hold and
  // libpng's own defaults, whatever the library was built with.
  png_set_chunk_malloc_max(ctx.png, std::min<png_alloc_size_t>(ctx.limit.largest, 8000000));
  png_set_chunk_cache_max(ctx.png, 1000);
  png_set_user_limits(ctx.png, 1000000, 1000000);
  PngSource source;
  source.stream = &s;
  png_set_read_fn(ctx.png, &source, OnRead);
  if (!ReadInfo(ctx.png, ctx.info)) {
    prog.Abort();
    return kLibpng;
  }
  png_structp png = ctx.png;
  png_infop info = ctx.info;
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);

  // The previous file's text keys are cleared. XMP text is taken only while XmpText is empty, so
  // the first XMP chunk wins and is not listed among the text pairs.
  params.PngTextKeys.clear();
  params.PngTextValues.clear();
  png_textp text = nullptr;
  int textCount = 0;
  png_get_text(png, info, &text, &textCount);
  for (int i = 0; i < textCount; ++i) {
    const std::string key = text[i].key ? text[i].key : "";
    if (key == kPngXmpKey && text[i].text && params.XmpText.empty()) {
      params.XmpText = text[i].text;
      continue;
    }
    params.PngTextKeys.push_back(key);
    params.PngTextValues.emplace_back(text[i].text ? text[i].text : "");
  }
  ReadColorAndExif(png, info, params);

  png_colorp plte = nullptr;
  int plteCount = 0;
  if (type == PNG_COLOR_TYPE_PALETTE) png_get_PLTE(png, info, &plte, &plteCount);

  // The background in the file's own terms: its sample depth, or its palette entry.
  png_color_16p bg = nullptr;
  // A palette index past the palette leaves PngBackground unchanged. Gray and color samples are
  // scaled to 8 bits from the file's depth.
  if (png_get_bKGD(png, info, &bg) && bg) {
    if (type == PNG_COLOR_TYPE_PALETTE) {
      if (plte && bg->index < plteCount)
        params.PngBackground = TRGB{plte[bg->index].blue, plte[bg->index].green, plte[bg->index].red};
    } else if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
      uint8_t g = ScaleSample(bg->gray, depth);
      params.PngBackground = TRGB{g, g, g};
    } else {
      params.PngBackground = TRGB{ScaleSample(bg->blue, depth), ScaleSample(bg->green, depth),
                                  ScaleSample(bg->red, depth)};
    }
  }

  // The native pixel format is honored only for 8- or 16-bit palette and gray images. All others
  // are converted.
  const bool native = params.NativePixelFormat && (depth == 8 || depth == 16) &&
                      (type == PNG_COLOR_TYPE_PALETTE || type == PNG_COLOR_TYPE_GRAY);
  Transforms t;
  if (!native) {
    // Depth-1 images get no transformation: 1-bit gray is read as it is into an ie1g bitmap, and
    // 1-bit palette rows go through Palette1 conversion.
    t.expand = (type == PNG_COLOR_TYPE_PALETTE && depth >= 2) || (type == PNG_COLOR_TYPE_GRAY && depth >= 2 && depth <= 7);
    t.strip16 = depth == 16;
    t.packing = depth >= 2 && depth <= 7;
    t.grayToRgb = (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) && depth > 1;
    t.bgr = depth > 1;
    t.tRNSToAlpha = depth > 1;
  } else if (depth == 16) {
    // png_set_swap reverses the file's big-endian byte order in each 16-bit sample.
    t.swap = true;
  }
  TPngRowFormat rowFormat;
  uint32_t firstIdatLength = 0;
  bool builtin = rows == TPngRowPath::Builtin && !paramsOnly &&
                 PlanBuiltinRows(png, info, source, native, &rowFormat, &firstIdatLength);
  int passes = 1;
  if (!ApplyTransforms(png, info, &t, &passes)) {
    prog.Abort();
    return kLibpng;
  }
  // These are read after png_read_update_info, so they describe the transformed rows.
  const int channels = png_get_channels(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);

  params.SetImageCount(1);
  params.Width = params.StoredWidth = int32_t(w);
  params.Height = params.StoredHeight = int32_t(h);
  params.BitsPerSample = depth;
  switch (type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE: params.SamplesPerPixel = 1; break;
    case PNG_COLOR_TYPE_RGB: params.SamplesPerPixel = 3; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: params.SamplesPerPixel = 2; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: params.SamplesPerPixel = 4; break;
    default: break;
  }
  png_uint_32 resX = 0, resY = 0;
  int unit = 0;
  png_get_pHYs(png, info, &resX, &resY, &unit);
  const TIEGlobalSettings& gs = IEGlobalSettings();
  params.SetDpiX(DpiFromPelsPerMeter(resX, gs.DefaultDpiX));
  params.SetDpiY(DpiFromPelsPerMeter(resY, gs.DefaultDpiY));
  params.ColorMap.clear();
  for (int i = 0; i < plteCount; ++i) params.ColorMap.push_back(TRGB{plte[i].blue, plte[i].green, plte[i].red});
  params.PngInterlaced = interlace != PNG_INTERLACE_NONE;
  // A params-only read stops here, before any pixels are allocated or read.
  if (paramsOnly) return kLibpng;

  TIEPixelFormat fmt = ie24RGB;
  // 1-bit gray becomes ie1g, a native palette becomes ie8p, and native gray becomes ie8g or ie16g.
  // Everything else becomes 24-bit color.
  if (depth == 1 && type != PNG_COLOR_TYPE_PALETTE) fmt = ie1g;
  else if (native && type == PNG_COLOR_TYPE_PALETTE) fmt = ie8p;
  else if (native) fmt = depth == 8 ? ie8g : ie16g;

  // Deflate expands at most about 1032 times: refuse sizes the file's bytes cannot hold.
  const int fileChannels = type == PNG_COLOR_TYPE_RGB ? 3 : type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                           : type == PNG_COLOR_TYPE_GRAY_ALPHA                               ? 2
                                                                                             : 1;
  // Example: width 1000, 8-bit RGB, height 500 give (24000 + 7) / 8 = 3000 bytes per row, times
  // 500, plus 500 filter bytes: 1,500,500. Storage pads each row to 4 bytes: 3000 * 500 =
  // 1,500,000.
  const int64_t rawBytes = (int64_t(w) * depth * fileChannels + 7) / 8 * int64_t(h) + int64_t(h);
  const int64_t storage = (int64_t(w) * IEBitsPerPixel[fmt] + 31) / 32 * 4 * int64_t(h);
  const int64_t remaining = std::max<int64_t>(0, s.Size() - s.Position());
  // The image is refused when the 64-bit storage figure differs from the bitmap's own row-length
  // computation. It is also refused when an image above the free-allocation size claims more raw
  // bytes than the rest of the file could inflate to.
  if (storage != TIEBitmap::CalcRowLength(int(w), IEBitsPerPixel[fmt]) * int64_t(h) ||
      (storage > IEGlobalSettings().FreeAllocation && rawBytes > remaining * 1032 + (int64_t(1) << 20))) {
    prog.Abort();
    return kLibpng;
  }
  if (!bmp.Allocate(int(w), int(h), fmt)) {
    prog.Abort();
    return kLibpng;
  }
  if (fmt == ie8p) {
    // Entries past the file's palette are all zero. With native palettes at depth 8, PaletteUsed
    // is 256.
    for (int i = 0; i < 256; ++i) bmp.SetPaletteEntry(i, i < plteCount ? params.ColorMap[size_t(i)] : TRGB{});
    bmp.PaletteUsed = 1 << depth;
  }

  png_bytep trans = nullptr;
  int transCount = 0;
  png_color_16p transColor = nullptr;
  // tRNS is read after the transformations, which matter here only for native palette and 1-bit
  // images.
  const bool hasTrans = png_get_tRNS(png, info, &trans, &transCount, &transColor) != 0;

  RowJob job;
  job.image = &bmp;
  job.width = int(w);
  job.height = int(h);
  job.passes = passes;
  job.progress = &prog;
  job.step = 100.0 / (double(h) * passes);
  job.colormap = params.ColorMap.data();
  job.colormapCount = plteCount;
  std::vector<uint8_t> work;
  if (channels == 4 && fmt == ie24RGB) {
    job.mode = RowMode::Alpha;
    // Alpha rows must be exactly 4 bytes per pixel for ConvertRow to walk them.
    if (rowBytes != size_t(w) * 4) {
      prog.Abort();
      return kLibpng;
    }
  } else if (depth == 1 && type == PNG_COLOR_TYPE_PALETTE) {
    job.mode = RowMode::Palette1;
    if (hasTrans && trans && transCount > 0) {
      job.trans = trans;
      job.transCount = transCount;
    }
  } else if (rowBytes > size_t(bmp.RowLength())) {
    prog.Abort();
    return kLibpng;
  }
  if (job.mode != RowMode::Straight) {
    // A Palette1 stride is w / 8 + 1 bytes: width 10 gives 2 bytes and width 16 gives 3.
    const int64_t stride = job.mode == RowMode::Alpha ? int64_t(w) * 4 : int64_t(w) / 8 + 1;
    if (int64_t(rowBytes) > stride) {
      prog.Abort();
      return kLibpng;
    }
    // Interlaced passes fill each row in steps, so every row needs its own work area.
    work.assign(size_t(passes > 1 ? stride * int64_t(h) : stride), 0);
    job.work = work.data();
    job.workStride = passes > 1 ? stride : 0;
  }
  if (job.mode == RowMode::Alpha || job.trans) {
    job.alpha = bmp.AlphaChannel();
    if (!job.alpha) {
      prog.Abort();
      return kLibpng;
    }
    job.alpha->Full = false;
  }
  // The built-in path is used only when libpng's transformed row shape matches the planned format
  // and the file could hold a row.
  builtin = builtin && BuiltinRowsFit(rowFormat, fmt, channels, rowBytes, w, job.mode, remaining);
  const bool ok = builtin ? ReadRowsBuiltin(png, source, job, rowFormat, firstIdatLength) : ReadRows(png, &job);
  // The path that read the rows is returned even on failure.
  const TPngRowPath used = builtin ? TPngRowPath::Builtin : kLibpng;
  bmp.Scanline(0);
  if (job.alpha) job.alpha->Scanline(0);
  if (!ok) {
    prog.Abort();
    return used;
  }
  // Once the pixels are converted to sRGB, the profile is dropped so the bitmap carries none.
  if (params.WantsSRGB() && IEConvertBitmapToSRGB(bmp, params.InputICCProfile)) params.InputICCProfile.Clear();
  bmp.ColorProfile = params.InputICCProfile;

  // Alpha comes from each pixel's palette index. With 2 tRNS values, indices 0 and 1 take those
  // values and higher indices are 255.
  if (hasTrans && fmt == ie8p && trans && transCount > 0) {
    TIEBitmap* a = bmp.AlphaChannel();
    if (!a) return used;
    for (int y = 0; y < int(h); ++y) {
      const uint8_t* idx = bmp.Scanline(y);
      uint8_t* dst = a->Scanline(y);
      for (png_uint_32 x = 0; x < w; ++x) dst[x] = idx[x] < transCount ? trans[idx[x]] : 255;
    }
    a->Full = false;
  } else if (hasTrans && fmt == ie1g && transColor && transColor->gray <= 1) {
    // 1-bit gray: the bit value named by tRNS is transparent.
    TIEBitmap* a = bmp.AlphaChannel();
    if (!a) return used;
    const int transparentBit = transColor->gray;
    for (int y = 0; y < int(h); ++y) {
      const uint8_t* row = bmp.Scanline(y);
      uint8_t* dst = a->Scanline(y);
      // The bit for pixel x is found as in ConvertRow, and pixels whose bit equals the tRNS gray
      // value become transparent.
      for (png_uint_32 x = 0; x < w; ++x) dst[x] = ((row[x >> 3] >> (7 - (x & 7))) & 1) == transparentBit ? 0 : 255;
    }
    a->Full = false;
  }
  // The EXIF orientation is applied to the pixels, then reset to 1, and the size is updated for
  // rotations.
  if (params.AdjustOrientation && params.Orientation > 1 && params.Orientation <= 8) {
    IEApplyOrientation(bmp, params.Orientation);
    params.SetOrientation(1);
    params.Width = bmp.Width();
    params.Height = bmp.Height();
  }
  return used;
}

}  // namespace

// Any exception from ReadImpl, such as a failed allocation in a vector or string, aborts the
// progress record and reports the libpng path.
TPngRowPath ReadPngStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                          TProgressRec& progress, TPngRowPath rows) {
  try {
    return ReadImpl(stream, bitmap, params, paramsOnly, progress, rows);
  } catch (...) {
    progress.Abort();
  }
  return TPngRowPath::Libpng;
}
