// PNG writer: gray, palette, RGB and RGB + alpha output; with PngReduce, the least colour type and
// depth that hold the same pixels.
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
#include "imaging/codecs/png/pngreduce.h"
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

struct Reduction;

struct WriteJob {
  png_uint_32 width = 0, height = 0;
  int depth = 8, colorType = PNG_COLOR_TYPE_RGB;
  bool interlaced = false;
  png_color palette[256] = {};
  int paletteCount = 0;
  png_byte trnsAlpha[256] = {};  // alpha of the first trnsCount palette entries
  int trnsCount = 0;
  bool trnsKey = false;  // grey or RGB: trnsColor is the one transparent colour
  png_color_16 trnsColor = {};
  png_color_16 background = {};
  bool hasBackground = true;
  png_uint_32 ppmX = 0, ppmY = 0;
  int filters = PNG_FILTER_NONE, level = 6;
  png_text* text = nullptr;
  int textCount = 0;
  const TIEICC* icc = nullptr;      // embedded when set
  std::vector<uint8_t> exif;        // bare TIFF structure; none when empty

  Kind kind = Kind::RGB;         // the plain form, also under a reduction
  Reduction* reduced = nullptr;  // set: rows go out in the reduced form
  TIEBitmap* src = nullptr;
  const TIEMask* mask = nullptr;
  TIEQuantizer* quantizer = nullptr;
  uint8_t* row = nullptr;  // work row: width * 4 bytes
  uint8_t* rgbRow = nullptr;     // RGB or RGBA order of a row, for the own image-data path
  TPngImageData* data = nullptr;  // the own image-data path; null: libpng filters and compresses
  TPngImageData* trial = nullptr;  // the same rows under another filter; the smaller stream is written
  uint8_t grayOfIndex[256] = {};
  TProgressRec* progress = nullptr;
  std::atomic<bool>* aborting = nullptr;
};

// The rows of a reduced file: each plain row read as RGBA, then packed in the plan's form.
struct Reduction {
  std::unique_ptr<WriteJob> plain;  // the job as it was before the reduction
  pngreduce::TPlan plan;
  std::unique_ptr<pngreduce::TPacker> packer;
  std::vector<uint8_t> rgba, packed;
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

const uint8_t* PlainRow(WriteJob* job, int y) {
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
      } else if (job->src->PixelFormat() == ie16g) {
        // Every bit of the samples, most significant byte first.
        for (int x = 0; x < w; ++x) {
          uint16_t v;
          std::memcpy(&v, s + 2 * x, 2);
          row[2 * x] = uint8_t(v >> 8);
          row[2 * x + 1] = uint8_t(v);
        }
      } else {
        // 8-bit levels span the 16-bit range: 255 is white (65535), not 65280.
        GrayRow(job, s, row + w);
        for (int x = 0; x < w; ++x) row[2 * x] = row[2 * x + 1] = row[w + x];
      }
      return row;
  }
  return s;
}

// Row y of the plain file as RGBA, as a decoder reads it back; false for 16-bit samples that
// 8 bits cannot hold.
bool PlainRGBA(WriteJob* job, int y, uint8_t* out) {
  const size_t w = job->width;
  const uint8_t* r = PlainRow(job, y);
  switch (job->kind) {
    case Kind::RGB:
      for (size_t x = 0; x < w; ++x, r += 3, out += 4) {
        out[0] = r[2];
        out[1] = r[1];
        out[2] = r[0];
        out[3] = 255;
      }
      return true;
    case Kind::RGBA:
      for (size_t x = 0; x < w; ++x, r += 4, out += 4) {
        out[0] = r[2];
        out[1] = r[1];
        out[2] = r[0];
        out[3] = r[3];
      }
      return true;
    case Kind::Palette:
    case Kind::PaletteAlpha:
      for (size_t x = 0; x < w; ++x, out += 4) {
        const png_color c = job->palette[r[x]];
        out[0] = c.red;
        out[1] = c.green;
        out[2] = c.blue;
        out[3] = r[x] < job->trnsCount ? job->trnsAlpha[r[x]] : 255;
      }
      return true;
    case Kind::Gray:
      for (size_t x = 0; x < w; ++x, out += 4) {
        unsigned v = r[x];
        if (job->depth == 16) {
          const unsigned v16 = unsigned(r[2 * x] << 8) | r[2 * x + 1];
          if (v16 % 257) return false;
          v = v16 / 257;
        }
        out[0] = out[1] = out[2] = uint8_t(v);
        out[3] = 255;
      }
      return true;
    case Kind::Gray1:
      return false;
  }
  return false;
}

const uint8_t* BuildRow(WriteJob* job, int y) {
  if (!job->reduced) return PlainRow(job, y);
  Reduction& red = *job->reduced;
  PlainRGBA(red.plain.get(), y, red.rgba.data());
  red.packer->Pack(red.rgba.data(), job->width, red.packed.data());
  return red.packed.data();
}

// IDAT chunks of the own path: small enough to stream, large enough to cost nothing.
constexpr size_t kIdatChunk = size_t(1) << 18;
// Filtered bytes compressed to choose between two filterings: larger images are judged by bands.
constexpr size_t kTrialSample = size_t(1) << 20;

// Rows filtered and compressed by TPngImageData; libpng writes only the chunks around them.
// Row y in the file's byte order; work holds width * 4 bytes.
const uint8_t* FileRow(WriteJob* job, int y, uint8_t* work) {
  const int channels = job->reduced ? 0 : job->kind == Kind::RGBA ? 4 : job->kind == Kind::RGB ? 3 : 0;
  const uint8_t* row = BuildRow(job, y);
  if (channels == 3) {  // blue, green, red (alpha) to the file's order
    IESwapRedBlue(row, int(job->width), work);
    return work;
  }
  if (channels == 4) {
    uint8_t* d = work;
    for (png_uint_32 x = 0; x < job->width; ++x, row += 4, d += 4) {
      d[0] = row[2];
      d[1] = row[1];
      d[2] = row[0];
      d[3] = row[3];
    }
    return work;
  }
  return row;
}

bool WriteOwnImageData(png_structp png, WriteJob* job) {
  int last = -1;
  for (png_uint_32 y = 0; y < job->height; ++y) {
    const uint8_t* row = FileRow(job, int(y), job->rgbRow);
    job->data->AddRow(row);
    if (job->trial) job->trial->AddRow(row);
    const int pc = int(uint64_t(y + 1) * 90 / job->height);
    if (pc != last) {
      last = pc;
      job->progress->Report(pc);
    }
    if (*job->aborting) return true;
  }
  TPngImageData* chosen = job->data;
  if (job->trial) {
    const size_t size = job->data->SampleSize(job->level, kTrialSample);
    const size_t other = job->trial->SampleSize(job->level, kTrialSample);
    if (other && (other < size || !size)) chosen = job->trial;
  }
  if (!chosen->Compress(job->level)) return false;
  const std::vector<uint8_t>& z = chosen->Stream();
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
  if (job->trnsCount > 0) png_set_tRNS(png, info, job->trnsAlpha, job->trnsCount, nullptr);
  else if (job->trnsKey) png_set_tRNS(png, info, nullptr, 0, &job->trnsColor);
  png_set_pHYs(png, info, job->ppmX, job->ppmY, PNG_RESOLUTION_METER);
  if (job->hasBackground) png_set_bKGD(png, info, &job->background);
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
  if (!job->reduced && (job->kind == Kind::RGB || job->kind == Kind::RGBA)) png_set_bgr(png);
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

// The background colour the plain file names, as RGB.
pngreduce::TRGBA PlainBackground(const WriteJob& job) {
  const png_color_16& b = job.background;
  switch (job.kind) {
    case Kind::Palette:
    case Kind::PaletteAlpha: {
      const png_color c = job.palette[b.index];
      return {c.red, c.green, c.blue, 255};
    }
    case Kind::Gray: {
      const unsigned level = job.depth == 16 ? b.gray / 257 : b.gray;  // 16-bit levels between are dropped below
      return {uint8_t(level), uint8_t(level), uint8_t(level), uint8_t(job.depth == 16 && b.gray % 257 ? 0 : 255)};
    }
    default:
      return {uint8_t(b.red), uint8_t(b.green), uint8_t(b.blue), 255};
  }
}

// Chooses the reduced form of a plain job and sets the job's header fields to it; null (and the
// job untouched) when the plain form is already the least.
std::unique_ptr<Reduction> Reduce(WriteJob& job, pngreduce::TProfileSpace profile) {
  using namespace pngreduce;
  if (job.kind == Kind::Gray1 || job.width == 0 || job.height == 0) return nullptr;
  auto red = std::make_unique<Reduction>();
  red->plain = std::make_unique<WriteJob>(job);
  WriteJob* plain = red->plain.get();
  red->rgba.resize(size_t(job.width) * 4);
  uint8_t* rgba = red->rgba.data();
  TSurvey survey(job.kind == Kind::RGBA || job.kind == Kind::PaletteAlpha);
  for (png_uint_32 y = 0; y < job.height; ++y) {
    if (*job.aborting || !PlainRGBA(plain, int(y), rgba)) return nullptr;
    if (!survey.AddRow(rgba, job.width)) break;
  }
  if (survey.KeyNeedsRows())
    survey.CheckKey(job.width, job.height, [&](size_t y) { return PlainRGBA(plain, int(y), rgba) ? rgba : nullptr; });
  TPlan& plan = red->plan;
  plan = Choose(survey, job.width, job.height, profile);
  const bool samePalette = plan.type != kPalette || plan.palette.size() >= size_t(job.paletteCount);
  if (plan.type == job.colorType && plan.depth == job.depth && samePalette && !plan.key) return nullptr;

  // The background goes along where the new form can name it.
  const TRGBA bg = PlainBackground(job);
  job.background = {};
  job.hasBackground = bg.a == 255;
  if (job.hasBackground) {
    if (plan.type == kGray || plan.type == kGrayAlpha) {
      const int value = bg.r == bg.g && bg.g == bg.b ? plan.GrayValue(bg.r) : -1;
      job.hasBackground = value >= 0;
      job.background.gray = png_uint_16(std::max(value, 0));
    } else if (plan.type == kPalette) {
      const int index = plan.PaletteIndexFor(bg);
      job.hasBackground = index >= 0;
      job.background.index = png_byte(std::max(index, 0));
    } else {
      job.background.red = bg.r;
      job.background.green = bg.g;
      job.background.blue = bg.b;
    }
  }
  job.colorType = plan.type;
  job.depth = plan.depth;
  job.paletteCount = plan.type == kPalette ? int(plan.palette.size()) : 0;
  for (int i = 0; i < job.paletteCount; ++i) job.palette[i] = png_color{plan.palette[size_t(i)].r, plan.palette[size_t(i)].g, plan.palette[size_t(i)].b};
  job.trnsCount = plan.type == kPalette ? plan.trnsCount : 0;
  for (int i = 0; i < job.trnsCount; ++i) job.trnsAlpha[i] = plan.palette[size_t(i)].a;
  job.trnsKey = plan.key;
  job.trnsColor = {};
  if (plan.key) {
    if (plan.type == kGray) {
      job.trnsColor.gray = png_uint_16(std::max(plan.GrayValue(plan.keyColor.r), 0));
    } else {
      job.trnsColor.red = plan.keyColor.r;
      job.trnsColor.green = plan.keyColor.g;
      job.trnsColor.blue = plan.keyColor.b;
    }
  }
  red->packer = std::make_unique<TPacker>(survey, plan);
  red->packed.resize(plan.RowBytes(job.width) + 8);
  return red;
}

// Bytes of a packed row and of a whole pixel (1 below 8 bits), as the row filters count them.
std::pair<size_t, size_t> Layout(const WriteJob& job) {
  if (job.reduced) return {job.reduced->plan.RowBytes(job.width), size_t(std::max(1, job.reduced->plan.BitsPerPixel() / 8))};
  const int channels = job.kind == Kind::RGBA ? 4 : job.kind == Kind::RGB ? 3 : job.kind == Kind::Gray1 ? 0 : 1;
  const size_t rowBytes = channels == 0 ? (size_t(job.width) + 7) / 8 : size_t(job.width) * channels * (job.depth / 8);
  return {rowBytes, size_t(std::max(1, channels * job.depth / 8))};
}

// Bytes of the chunks that follow from the colour type: PLTE, tRNS, bKGD.
size_t ColorChunkBytes(const WriteJob& job) {
  size_t n = job.paletteCount > 0 ? 12 + 3 * size_t(job.paletteCount) : 0;
  if (job.trnsCount > 0) n += 12 + size_t(job.trnsCount);
  else if (job.trnsKey) n += job.colorType == PNG_COLOR_TYPE_GRAY ? 14 : 18;
  if (job.hasBackground) n += 12 + (job.colorType == PNG_COLOR_TYPE_PALETTE ? 1 : job.colorType & PNG_COLOR_MASK_COLOR ? 6 : 2);
  return n;
}

// The image data's compressed size, the row filter and unfiltered rows both tried.
size_t CompressedSize(WriteJob* job, pngencode::TRowFilter filter) {
  const auto [rowBytes, bpp] = Layout(*job);
  std::vector<uint8_t> work(size_t(job->width) * 4 + 8);
  TPngImageData data[2];
  const int n = filter == pngencode::kNone ? 1 : 2;
  for (int i = 0; i < n; ++i)
    if (!data[i].Start(rowBytes, job->height, int(bpp), i ? pngencode::kNone : filter)) return SIZE_MAX;
  for (png_uint_32 y = 0; y < job->height; ++y) {
    const uint8_t* row = FileRow(job, int(y), work.data());
    for (int i = 0; i < n; ++i) data[i].AddRow(row);
  }
  size_t best = SIZE_MAX;
  for (int i = 0; i < n; ++i) {
    const size_t size = data[i].SampleSize(job->level, SIZE_MAX);
    if (size) best = std::min(best, size);
  }
  return best;
}

// Pictures up to this many bytes of plain rows are written in the smaller of their two forms.
constexpr size_t kSmallPicture = size_t(128) << 10;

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
    job.trnsCount = 1;  // entry 0, fully transparent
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
  std::unique_ptr<Reduction> reduction;
  if (params.PngReduce) {
    const pngreduce::TProfileSpace space = !job.icc                          ? pngreduce::TProfileSpace::None
                                           : job.icc->ColorSpace() == kIccGray ? pngreduce::TProfileSpace::Gray
                                                                              : pngreduce::TProfileSpace::Rgb;
    reduction = Reduce(job, space);
    job.reduced = reduction.get();
    if (aborting) return;
  }
  const pngencode::TRowFilter own[6] = {pngencode::kNone, pngencode::kSub,     pngencode::kPaeth,
                                        pngencode::kUp,   pngencode::kAverage, pngencode::kAdaptive};
  const pngencode::TRowFilter filter = params.PngFilter <= 5 ? own[params.PngFilter] : pngencode::kNone;
  // Small pictures: the chunks a reduction adds (a palette) weigh as much as the pixel bytes it
  // saves, and raw sizes misjudge how the forms compress; both are compressed, and the plain form
  // kept when it is no larger.
  if (reduction && Layout(*reduction->plain).first * job.height <= kSmallPicture) {
    const size_t reduced = CompressedSize(&job, filter) + ColorChunkBytes(job);
    const size_t plain = CompressedSize(reduction->plain.get(), filter) + ColorChunkBytes(*reduction->plain);
    if (plain <= reduced) {
      job = *reduction->plain;
      reduction.reset();
    }
  }
  // Indices and packed samples mostly do best unfiltered (on the streaming path no other choice is
  // tried).
  if (reduction && (job.colorType == PNG_COLOR_TYPE_PALETTE || job.depth < 8)) job.filters = PNG_FILTER_NONE;
  const auto [rowBytes, bpp] = Layout(job);
  // Filtered files go through the own image-data path when it can hold them; plain unfiltered
  // files keep libpng's zlib streams, byte for byte. Reduced files take it whatever their filter.
  TPngImageData data, trial;
  std::vector<uint8_t> rgbRow;
  const bool ownPath = reduction || (params.PngFilter >= 1 && params.PngFilter <= 5);
  if (ownPath && !job.interlaced && path == TPngDeflate::Libdeflate && TPngImageData::Fits(rowBytes, job.height) &&
      data.Start(rowBytes, job.height, int(bpp), filter)) {
    rgbRow.resize(size_t(job.width) * 4);
    job.rgbRow = rgbRow.data();
    job.data = &data;
    // Reducing tries the rows unfiltered as well: text and flat graphics often compress better so,
    // and palette indices mostly do; the filtered rows win on photographs and gradients.
    if (params.PngReduce && filter != pngencode::kNone && trial.Start(rowBytes, job.height, int(bpp), pngencode::kNone))
      job.trial = &trial;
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
