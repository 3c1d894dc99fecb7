// PNG writer: gray, palette, RGB and RGB + alpha output.
//
// As in the reader, libpng's longjmp lands in WriteCore, which owns no object with a destructor;
// buffers, copies and the quantizer live in WriteImpl.
#include <png.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/codecs/jpeg/exif.h"
#include "imaging/codecs/png/png.h"
#include "imaging/codecs/png/pngimagedata.h"
#include "imaging/core/globals.h"
#include "imaging/core/swaprb.h"
#include "imaging/proc/quantizer.h"

namespace {

const char kCreateError[] = "Error on creating PNG";

void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

struct Sink {
  TIEStream* stream;
  std::atomic<bool>* aborting;
};

void OnWrite(png_structp png, png_bytep data, size_t n) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  if (*sink->aborting) return;  // after a short write the rest goes nowhere
  try {
    IESafeWrite(*sink->stream, *sink->aborting, data, int64_t(n));
  } catch (...) {
    *sink->aborting = true;
  }
}
void OnFlush(png_structp) {}

struct WriteContext {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteContext() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

enum class Kind { Gray1, Gray, Palette, PaletteAlpha, RGB, RGBA };

struct WriteJob {
  png_uint_32 width = 0, height = 0;
  int depth = 8, colorType = PNG_COLOR_TYPE_RGB;
  bool interlaced = false;
  png_color palette[256] = {};
  int paletteCount = 0;
  png_byte transparent = 0;
  bool tRNS = false;
  png_color_16 background = {};
  png_uint_32 ppmX = 0, ppmY = 0;
  int filters = PNG_FILTER_NONE, level = 6;
  png_text* text = nullptr;
  int textCount = 0;
  const TIEICC* icc = nullptr;      // embedded when set
  std::vector<uint8_t> exif;        // bare TIFF structure; none when empty

  Kind kind = Kind::RGB;
  TIEBitmap* src = nullptr;
  const TIEMask* mask = nullptr;
  TIEQuantizer* quantizer = nullptr;
  uint8_t* row = nullptr;  // work row: width * 4 bytes
  uint8_t* rgbRow = nullptr;     // RGB or RGBA order of a row, for the own image-data path
  TPngImageData* data = nullptr;  // the own image-data path; null: libpng filters and compresses
  uint8_t grayOfIndex[256] = {};
  TProgressRec* progress = nullptr;
  std::atomic<bool>* aborting = nullptr;
};

uint8_t MaskValue(const TIEMask* m, int x, int y) { return m->BitsPerPixel() == 8 ? m->Scanline(y)[x] : m->GetPixel(x, y); }

// Gray level of each pixel of a gray-found source, one byte per pixel.
void GrayRow(WriteJob* job, const uint8_t* s, uint8_t* out) {
  const int w = int(job->width);
  switch (job->src->PixelFormat()) {
    case ie8g: std::memcpy(out, s, size_t(w)); break;
    case ie16g:
      for (int x = 0; x < w; ++x) {
        uint16_t v;
        std::memcpy(&v, s + 2 * x, 2);
        out[x] = uint8_t(v >> 8);
      }
      break;
    case ie8p:
      for (int x = 0; x < w; ++x) out[x] = job->grayOfIndex[s[x]];
      break;
    default: job->quantizer->MapRow(s, w, out); break;
  }
}

const uint8_t* BuildRow(WriteJob* job, int y) {
  const int w = int(job->width);
  const uint8_t* s = job->src->Scanline(y);
  uint8_t* row = job->row;
  switch (job->kind) {
    case Kind::Gray1:
    case Kind::RGB:
      return s;
    case Kind::RGBA:
      for (int x = 0; x < w; ++x) {
        row[4 * x] = s[3 * x];
        row[4 * x + 1] = s[3 * x + 1];
        row[4 * x + 2] = s[3 * x + 2];
        row[4 * x + 3] = MaskValue(job->mask, x, y);
      }
      return row;
    case Kind::Palette:
      if (job->src->PixelFormat() == ie8p) return s;
      job->quantizer->MapRow(s, w, row);
      return row;
    case Kind::PaletteAlpha:
      // Entry 0 is the transparent background; the quantizer's colours follow it.
      job->quantizer->MapRow(s, w, row);
      for (int x = 0; x < w; ++x) row[x] = MaskValue(job->mask, x, y) == 255 ? uint8_t(row[x] + 1) : 0;
      return row;
    case Kind::Gray:
      if (job->depth == 8) {
        GrayRow(job, s, row);
      } else {
        GrayRow(job, s, row + w);
        for (int x = 0; x < w; ++x) {
          row[2 * x] = row[w + x];
          row[2 * x + 1] = 0;
        }
      }
      return row;
  }
  return s;
}

// IDAT chunks of the own path: small enough to stream, large enough to cost nothing.
constexpr size_t kIdatChunk = size_t(1) << 18;

// Rows filtered and compressed by TPngImageData; libpng writes only the chunks around them.
bool WriteOwnImageData(png_structp png, WriteJob* job) {
  const int channels = job->kind == Kind::RGBA ? 4 : job->kind == Kind::RGB ? 3 : 0;
  int last = -1;
  for (png_uint_32 y = 0; y < job->height; ++y) {
    const uint8_t* row = BuildRow(job, int(y));
    if (channels == 3) {  // blue, green, red (alpha) to the file's order
      IESwapRedBlue(row, int(job->width), job->rgbRow);
      row = job->rgbRow;
    } else if (channels == 4) {
      uint8_t* d = job->rgbRow;
      for (png_uint_32 x = 0; x < job->width; ++x, row += 4, d += 4) {
        d[0] = row[2];
        d[1] = row[1];
        d[2] = row[0];
        d[3] = row[3];
      }
      row = job->rgbRow;
    }
    job->data->AddRow(row);
    const int pc = int(uint64_t(y + 1) * 90 / job->height);
    if (pc != last) {
      last = pc;
      job->progress->Report(pc);
    }
    if (*job->aborting) return true;
  }
  if (!job->data->Compress(job->level)) return false;
  const std::vector<uint8_t>& z = job->data->Stream();
  for (size_t at = 0; at < z.size() && !*job->aborting; at += kIdatChunk)
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), z.data() + at, std::min(kIdatChunk, z.size() - at));
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  job->progress->Report(100);
  return true;
}

bool WriteCore(png_structp png, png_infop info, WriteJob* job) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, job->width, job->height, job->depth, job->colorType,
               job->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  if (job->paletteCount > 0) png_set_PLTE(png, info, job->palette, job->paletteCount);
  if (job->tRNS) png_set_tRNS(png, info, &job->transparent, 1, nullptr);
  png_set_pHYs(png, info, job->ppmX, job->ppmY, PNG_RESOLUTION_METER);
  png_set_bKGD(png, info, &job->background);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, job->filters);
  png_set_compression_level(png, job->level);
  if (job->textCount > 0) png_set_text(png, info, job->text, job->textCount);
  if (job->icc) {
    // A profile the library finds fault with is left out rather than failing the image.
    png_set_benign_errors(png, 1);
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, job->icc->Raw.data(),
                 png_uint_32(job->icc->Raw.size()));
  }
  if (!job->exif.empty()) png_set_eXIf_1(png, info, png_uint_32(job->exif.size()), job->exif.data());
  png_write_info(png, info);
  if (job->data) return WriteOwnImageData(png, job);
  if (job->kind == Kind::RGB || job->kind == Kind::RGBA) png_set_bgr(png);
  const int passes = png_set_interlace_handling(png);
  const double step = 100.0 / (double(passes) * job->height);
  int rows = 0, last = -1;
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < job->height; ++y) {
      png_write_row(png, BuildRow(job, int(y)));
      int pc = int(++rows * step);
      if (pc != last) {
        last = pc;
        job->progress->Report(pc);
      }
      if (*job->aborting) return true;
    }
  }
  png_write_end(png, nullptr);
  return true;
}

// Round(dpi * 100 / 2.54); never exactly half way.
png_uint_32 PelsPerMeter(int32_t dpi) { return dpi <= 0 ? 0 : png_uint_32((int64_t(dpi) * 10000 + 127) / 254); }

int Luminance(TRGB c) { return IELuminance(c.r, c.g, c.b); }

// A 1-bit copy of an image of at most two colours, the lighter one on the 1 bits; null when
// the image has more colours.
std::unique_ptr<TIEBitmap> TwoColorCopy(TIEBitmap& rgb) {
  const int w = rgb.Width(), h = rgb.Height();
  TRGB colors[2];
  const int found = IEFirstTwoColors(rgb, colors);
  if (found > 2) return nullptr;
  int lighterSlot = -1;  // the colour that takes the 1 bits
  if (found == 1) lighterSlot = Luminance(colors[0]) > 127 ? 0 : -1;
  else if (found == 2) lighterSlot = Luminance(colors[1]) > Luminance(colors[0]) ? 1 : 0;
  auto mono = std::make_unique<TIEBitmap>();
  mono->MemoryThreshold = rgb.MemoryThreshold;
  if (!mono->Allocate(w, h, ie1g)) return nullptr;
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = rgb.Scanline(y);
    uint8_t* d = mono->Scanline(y);
    std::memset(d, 0, size_t(mono->RowLength()));
    if (lighterSlot < 0) continue;
    for (int x = 0; x < w; ++x, p += 3)
      if (TRGB{p[0], p[1], p[2]} == colors[lighterSlot]) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  return mono;
}

int NearestEntry(const TRGB* pal, int count, TRGB c) {
  int best = 0;
  int64_t bestD = INT64_MAX;
  for (int i = 0; i < count; ++i) {
    int64_t dr = pal[i].r - c.r, dg = pal[i].g - c.g, db = pal[i].b - c.b;
    int64_t d = dr * dr + dg * dg + db * db;
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

void WriteImpl(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& params, const TIEMask* mask, TProgressRec& prog,
               TPngDeflate path) {
  std::atomic<bool> localAbort{false};
  std::atomic<bool>& aborting = prog.Aborting ? *prog.Aborting : localAbort;
  WriteContext ctx;
  ctx.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (ctx.png) ctx.info = png_create_info_struct(ctx.png);
  if (!ctx.png || !ctx.info) throw EIEPngException(kCreateError);
  Sink sink{&s, &aborting};
  png_set_write_fn(ctx.png, &sink, OnWrite, OnFlush);

  if (params.SamplesPerPixel == 1 && params.BitsPerSample != 1 && params.BitsPerSample != 8 &&
      params.BitsPerSample != 16)
    params.BitsPerSample = 8;
  const int bits = params.BitsPerSample;
  if (mask && (mask->Width() != bmp.Width() || mask->Height() != bmp.Height())) mask = nullptr;
  const bool alpha = mask && !mask->Full;

  TIEBitmap* src = &bmp;
  std::unique_ptr<TIEBitmap> copy, rgbCopy;
  // A copy that cannot be had fails the write; an empty image goes on to the library, which refuses it.
  auto trueColor = [&]() -> TIEBitmap* {
    if (bmp.PixelFormat() == ie24RGB || bmp.IsEmpty()) return &bmp;
    if (!rgbCopy) rgbCopy = IEConvertedCopy(bmp, ie24RGB);
    if (!rgbCopy) aborting = true;
    return rgbCopy.get();
  };
  if (bits == 1) {
    if (bmp.PixelFormat() != ie1g) {
      TIEBitmap* rgb = trueColor();
      if (!rgb) return;
      copy = TwoColorCopy(*rgb);
      if (!copy) copy = IEConvertedCopy(*rgb, ie1g);
      if (!copy) {
        aborting = true;
        return;
      }
      src = copy.get();
    }
  } else if (bmp.PixelFormat() == ie1g) {
    if (!(src = trueColor())) return;
  }

  WriteJob job;
  job.width = png_uint_32(bmp.Width());
  job.height = png_uint_32(bmp.Height());
  job.interlaced = params.PngInterlaced;
  job.mask = mask;
  job.progress = &prog;
  job.aborting = &aborting;
  std::vector<TRGB> pal(256);
  std::unique_ptr<TIEQuantizer> quantizer;
  const TRGB bg = params.PngBackground;

  if (params.SamplesPerPixel == 1 && src->PixelFormat() == ie1g) {
    job.kind = Kind::Gray1;
    job.colorType = PNG_COLOR_TYPE_GRAY;
    job.depth = 1;
    job.background.gray = Luminance(bg) > 127 ? 1 : 0;
  } else if (params.SamplesPerPixel == 1 && alpha) {
    if (!(src = trueColor())) return;
    quantizer = std::make_unique<TIEQuantizer>(*src, 255, 0, pal.data());
    job.kind = Kind::PaletteAlpha;
    job.colorType = PNG_COLOR_TYPE_PALETTE;
    job.depth = 8;
    job.paletteCount = 256;
    job.palette[0] = png_color{bg.r, bg.g, bg.b};
    for (int i = 0; i < 255; ++i) job.palette[i + 1] = png_color{pal[size_t(i)].r, pal[size_t(i)].g, pal[size_t(i)].b};
    job.tRNS = true;
    job.background.index = 0;
  } else if (params.SamplesPerPixel == 1) {
    const TIEPixelFormat f = src->PixelFormat();
    if (f != ie8p && f != ie8g && f != ie16g && f != ie24RGB && !(src = trueColor())) return;
    quantizer = std::make_unique<TIEQuantizer>(*src, 256, 0, pal.data());
    int bgIndex = quantizer->ColorIndex(bg);
    if (quantizer->IsGray()) {
      job.kind = Kind::Gray;
      job.colorType = PNG_COLOR_TYPE_GRAY;
      job.depth = bits == 16 ? 16 : 8;
      for (int i = 0; i < 256; ++i) job.grayOfIndex[i] = src->GetPaletteEntry(i).r;
      int level = std::clamp(bgIndex, 0, 255);
      job.background.gray = png_uint_16(job.depth == 16 ? level * 257 : level);
    } else {
      job.kind = Kind::Palette;
      job.colorType = PNG_COLOR_TYPE_PALETTE;
      job.depth = 8;
      job.paletteCount = 256;
      for (int i = 0; i < 256; ++i) job.palette[i] = png_color{pal[size_t(i)].r, pal[size_t(i)].g, pal[size_t(i)].b};
      // A background missing from an exact colour list points at its nearest entry.
      if (bgIndex < 0 || bgIndex > 255) bgIndex = NearestEntry(pal.data(), 256, bg);
      job.background.index = png_byte(bgIndex);
    }
  } else {
    if (!(src = trueColor())) return;
    job.kind = alpha ? Kind::RGBA : Kind::RGB;
    job.colorType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    job.depth = 8;
    job.background.red = bg.r;
    job.background.green = bg.g;
    job.background.blue = bg.b;
  }
  job.src = src;
  job.quantizer = quantizer.get();
  job.ppmX = PelsPerMeter(params.DpiX);
  job.ppmY = PelsPerMeter(params.DpiY);
  static const int kFilters[6] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_PAETH,
                                  PNG_FILTER_UP,   PNG_FILTER_AVG, PNG_ALL_FILTERS};
  job.filters = params.PngFilter < 6 ? kFilters[params.PngFilter] : PNG_FILTER_NONE;
  job.level = std::clamp(params.PngCompression, 0, 9);

  std::vector<png_text> text;
  const size_t textCount = std::min(params.PngTextKeys.size(), params.PngTextValues.size());
  for (size_t i = 0; i < textCount; ++i) {
    const std::string& key = params.PngTextKeys[i];
    // The library refuses empty keywords; such an entry is dropped, not fatal.
    if (key.find_first_not_of(' ') == std::string::npos) continue;
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    t.key = const_cast<char*>(key.c_str());
    t.text = const_cast<char*>(params.PngTextValues[i].c_str());
    t.text_length = params.PngTextValues[i].size();
    text.push_back(t);
  }
  if (!params.XmpText.empty()) {
    png_text t{};
    t.compression = PNG_ITXT_COMPRESSION_NONE;
    t.key = const_cast<char*>(kPngXmpKey);
    t.text = const_cast<char*>(params.XmpText.c_str());
    t.itxt_length = params.XmpText.size();
    t.lang = const_cast<char*>("");
    t.lang_key = const_cast<char*>("");
    text.push_back(t);
  }
  job.text = text.data();
  job.textCount = int(text.size());
  const TIEICC& icc = params.InputICCProfile;
  const bool grayImage = job.colorType == PNG_COLOR_TYPE_GRAY || job.colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
  if (icc.IsValid() && !icc.Suppress && icc.ColorSpace() == (grayImage ? kIccGray : kIccRgb)) job.icc = &icc;
  job.exif = IEExifTiffForWriting(params);

  std::vector<uint8_t> row(size_t(job.width) * 4 + 8);
  job.row = row.data();
  // Filtered files go through the own image-data path when it can hold them; plain unfiltered
  // files keep libpng's zlib streams, byte for byte.
  TPngImageData data;
  std::vector<uint8_t> rgbRow;
  const pngencode::TRowFilter own[6] = {pngencode::kNone, pngencode::kSub,     pngencode::kPaeth,
                                        pngencode::kUp,   pngencode::kAverage, pngencode::kAdaptive};
  const int channels = job.kind == Kind::RGBA ? 4 : job.kind == Kind::RGB ? 3 : job.kind == Kind::Gray1 ? 0 : 1;
  const size_t rowBytes = channels == 0 ? (size_t(job.width) + 7) / 8 : size_t(job.width) * channels * (job.depth / 8);
  if (params.PngFilter >= 1 && params.PngFilter <= 5 && !job.interlaced && path == TPngDeflate::Libdeflate &&
      TPngImageData::Fits(rowBytes, job.height) &&
      data.Start(rowBytes, job.height, std::max(1, channels * job.depth / 8), own[params.PngFilter])) {
    rgbRow.resize(size_t(job.width) * 4);
    job.rgbRow = rgbRow.data();
    job.data = &data;
  }
  const bool ok = WriteCore(ctx.png, ctx.info, &job);
  src->Scanline(0);
  if (!ok) throw EIEPngException(kCreateError);
}

}  // namespace

void WritePngStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, const TIEMask* alpha,
                    TProgressRec& progress, TPngDeflate deflate) {
  WriteImpl(stream, bitmap, params, alpha, progress, deflate);
}
