// Camera RAW reading: the whole file handed to LibRaw from memory, developed with the camera's
// white balance, copied into the buffer.
#include <libraw/libraw.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/raw/raw.h"
#include "imaging/core/globals.h"

namespace {

// Camera files beyond this size are refused before anything is read into memory.
constexpr int64_t kMaxFileBytes = int64_t(1) << 30;
// Sensor pixels a file may claim (LibRaw keeps four 16-bit channels per pixel while developing).
constexpr int64_t kMaxPixels = int64_t(1) << 27;

struct Context {
  TProgressRec* progress = nullptr;
  bool dataError = false;
};

// Stages arrive as single bits in processing order; their position gives the percentage.
int OnProgress(void* data, enum LibRaw_progress stage, int, int) {
  auto* c = static_cast<Context*>(data);
  int bit = 0;
  while (bit < 20 && !((unsigned(stage) >> bit) & 1)) ++bit;
  c->progress->Report(std::min(95, bit * 5));
  return c->progress->Aborted() ? 1 : 0;
}

// Corrupt or missing sensor data: LibRaw goes on with garbage, we call the read failed.
void OnDataError(void* data, const char*, const int) { static_cast<Context*>(data)->dataError = true; }

struct ImageDeleter {
  void operator()(libraw_processed_image_t* i) const { LibRaw::dcraw_clear_mem(i); }
};

std::string Trimmed(const char* s, size_t n) {
  std::string t(s, strnlen(s, n));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  while (!t.empty() && t.front() == ' ') t.erase(t.begin());
  return t;
}

std::string CameraName(const libraw_iparams_t& id) {
  const std::string make = Trimmed(id.make, sizeof(id.make)), model = Trimmed(id.model, sizeof(id.model));
  if (make.empty() || model.rfind(make, 0) == 0) return model;
  return model.empty() ? make : make + " " + model;
}

bool CopyImage(const libraw_processed_image_t& img, TIEBitmap& bmp, bool native, TProgressRec& progress) {
  const int w = img.width, h = img.height, colours = img.colors, bytes = img.bits / 8;
  if (img.type != LIBRAW_IMAGE_BITMAP || w <= 0 || h <= 0 || (colours != 1 && colours != 3) || (bytes != 1 && bytes != 2))
    return false;
  if (int64_t(img.data_size) < int64_t(w) * h * colours * bytes) return false;
  const bool wide = native && bytes == 2;
  if (!bmp.Allocate(w, h, wide ? ieRGB48 : ie24RGB)) return false;
  const size_t rowBytes = size_t(w) * colours * bytes;
  progress.per = 100.0 / h;
  progress.val = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* in = img.data + rowBytes * size_t(y);
    uint8_t* out = bmp.Scanline(y);
    if (wide) {
      // 16-bit samples come in machine order, as ieRGB48 keeps them.
      auto* o = reinterpret_cast<uint16_t*>(out);
      const auto* i16 = reinterpret_cast<const uint16_t*>(in);
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) o[3 * x + c] = i16[x * colours + (colours == 3 ? c : 0)];
    } else {
      // 16-bit samples without native formats: the high byte.
      const int step = colours * bytes, hi = bytes == 2 ? 1 : 0;
      for (int x = 0; x < w; ++x, in += step, out += 3) {
        const int g = colours == 3 ? bytes : 0, b = colours == 3 ? 2 * bytes : 0;
        out[0] = in[b + hi];
        out[1] = in[g + hi];
        out[2] = in[hi];
      }
    }
    progress.Step();
    if (progress.Aborted()) return false;
  }
  return true;
}

void Develop(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TProgressRec& progress) {
  const int64_t size = stream.Size() - stream.Position();
  if (size < 16 || size > kMaxFileBytes) return progress.Abort();
  std::vector<uint8_t> data(static_cast<size_t>(size));
  if (!stream.ReadExact(data.data(), size)) return progress.Abort();

  auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  Context ctx{&progress};
  raw->set_progress_handler(OnProgress, &ctx);
  raw->set_dataerror_handler(OnDataError, &ctx);
  libraw_output_params_t& op = raw->imgdata.params;
  const bool native = params.NativePixelFormat;
  op.output_bps = native ? 16 : 8;
  op.use_camera_wb = 1;
  if (raw->open_buffer(data.data(), data.size()) != LIBRAW_SUCCESS || ctx.dataError) return progress.Abort();
  const libraw_image_sizes_t& sz = raw->imgdata.sizes;
  // Even entropy-coded sensor data needs about a bit per pixel: a file claiming far more pixels
  // than that is refused before LibRaw allocates for them.
  const int64_t pixels = int64_t(sz.raw_width) * sz.raw_height;
  if (pixels == 0 || pixels > kMaxPixels || pixels > size * 8 || sz.width == 0 || sz.height == 0)
    return progress.Abort();
  // LibRaw's own ceiling on the sensor buffers, at what those pixels need (four 16-bit channels).
  op.max_raw_memory_mb = unsigned(std::min<int64_t>(LIBRAW_MAX_ALLOC_MB_DEFAULT, (pixels * 8 >> 20) + 64));

  params.RawCameraName = CameraName(raw->imgdata.idata);
  params.BitsPerSample = native ? 16 : 8;
  params.SamplesPerPixel = 3;
  params.ColorMap.clear();
  params.SetImageCount(1);
  const TIEGlobalSettings& gs = IEGlobalSettings();
  params.SetDpi(gs.DefaultDpiX, gs.DefaultDpiY);
  if (paramsOnly) {
    // Sizes after the camera's orientation; this call spoils the object for developing.
    raw->adjust_sizes_info_only();
    params.Width = params.StoredWidth = sz.iwidth;
    params.Height = params.StoredHeight = sz.iheight;
    return;
  }
  if (raw->unpack() != LIBRAW_SUCCESS || ctx.dataError || progress.Aborted()) return progress.Abort();
  if (raw->dcraw_process() != LIBRAW_SUCCESS || ctx.dataError || progress.Aborted()) return progress.Abort();
  int err = 0;
  std::unique_ptr<libraw_processed_image_t, ImageDeleter> img(raw->dcraw_make_mem_image(&err));
  if (!img || err != LIBRAW_SUCCESS) return progress.Abort();
  // The sensor data are no longer needed while the image is copied.
  raw->recycle();
  data = std::vector<uint8_t>();
  params.Width = params.StoredWidth = img->width;
  params.Height = params.StoredHeight = img->height;
  if (!CopyImage(*img, bitmap, native, progress)) return progress.Abort();
}

}  // namespace

void ReadRawStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress) {
  try {
    Develop(stream, bitmap, params, paramsOnly, progress);
  } catch (...) {
    progress.Abort();
  }
}
