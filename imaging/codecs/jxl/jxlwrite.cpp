// JPEG XL writing through libjxl's encoder (with its thread pool).
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/codecs/jpeg/exif.h"
#include "imaging/codecs/jxl/jxl.h"
#include "imaging/core/globals.h"
#include "imaging/core/interleaved.h"

namespace {

// These deleters let std::unique_ptr release the encoder and the thread pool through libjxl's own
// destroy calls on every return path of WriteImpl.
struct EncoderDeleter {
  void operator()(JxlEncoder* e) const { JxlEncoderDestroy(e); }
};
struct RunnerDeleter {
  void operator()(void* r) const { JxlThreadParallelRunnerDestroy(r); }
};

// Interleaved R, G, B (or gray) [, A] samples as the encoder takes them: bytes, or words in
// machine order.
std::vector<uint8_t> Pack(TIEBitmap& src, TIEBitmap* alpha, bool gray, bool wide) {
  // n is the number of channels per pixel and bytes is the size of one sample, so a 16-bit RGBA
  // pixel takes n * bytes = 4 * 2 = 8 output bytes.
  const int w = src.Width(), h = src.Height();
  const int n = (gray ? 1 : 3) + (alpha ? 1 : 0), bytes = wide ? 2 : 1;
  std::vector<uint8_t> out(size_t(w) * size_t(h) * size_t(n * bytes));
  // Holds one row of the alpha plane, read as one byte per pixel and copied before that row's
  // colour samples are packed.
  std::vector<uint8_t> a(alpha ? size_t(w) : 0);
  for (int y = 0; y < h; ++y) {
    if (alpha) std::memcpy(a.data(), alpha->Scanline(y), a.size());
    const uint8_t* s = src.Scanline(y);
    uint8_t* d = out.data() + size_t(y) * size_t(w) * size_t(n * bytes);
    for (int x = 0; x < w; ++x) {
      // Sixteen-bit samples are copied in their stored order, without the channel swap of the
      // 8-bit path. An 8-bit alpha value joins them scaled by 257, so 255 becomes 65535 and 128
      // becomes 32896.
      if (wide) {
        uint16_t v[4];
        std::memcpy(v, s + int64_t(x) * (gray ? 2 : 6), gray ? 2 : 6);
        if (alpha) v[gray ? 1 : 3] = uint16_t(a[size_t(x)] * 257);
        std::memcpy(d + int64_t(x) * n * 2, v, size_t(n) * 2);
        continue;
      }
      uint8_t* p = d + int64_t(x) * n;
      if (gray) {
        p[0] = s[x];
      } else {
        // Each 24-bit pixel is written in reverse byte order, so the scanline's third byte becomes
        // the first output sample.
        p[0] = s[x * 3 + 2];
        p[1] = s[x * 3 + 1];
        p[2] = s[x * 3];
      }
      if (alpha) p[n - 1] = a[size_t(x)];
    }
  }
  return out;
}

// Drains the encoder's output; false on an encoder error.
bool Collect(JxlEncoder* enc, std::vector<uint8_t>& out) {
  // Output starts in a 64 KiB buffer that doubles each time the encoder asks for more room. A 100
  // KB stream fills 65536 bytes, grows to 131072 and is finally trimmed to its used length.
  out.resize(65536);
  size_t used = 0;
  for (;;) {
    uint8_t* next = out.data() + used;
    size_t avail = out.size() - used;
    const JxlEncoderStatus st = JxlEncoderProcessOutput(enc, &next, &avail);
    // The encoder moves next past what it wrote. used is taken back from it before any resize,
    // because resizing may move the buffer.
    used = size_t(next - out.data());
    if (st == JXL_ENC_SUCCESS) break;
    if (st != JXL_ENC_NEED_MORE_OUTPUT) return false;
    out.resize(out.size() * 2);
  }
  out.resize(used);
  return true;
}

bool AddBoxes(JxlEncoder* enc, const TIOParamsVals& params) {
  std::vector<uint8_t> exif = IEExifTiffForWriting(params);
  const std::string& xmp = params.XmpText;
  if (exif.empty() && xmp.empty()) return true;
  // Boxes must be enabled before the first AddBox; CloseBoxes below tells the encoder that no more
  // will come. Without Exif or XMP the encoder is not touched and the call succeeds.
  if (JxlEncoderUseBoxes(enc) != JXL_ENC_SUCCESS) return false;
  if (!exif.empty()) {
    exif.insert(exif.begin(), 4, 0);  // the TIFF header follows at once
    if (JxlEncoderAddBox(enc, "Exif", exif.data(), exif.size(), JXL_FALSE) != JXL_ENC_SUCCESS) return false;
  }
  if (!xmp.empty() &&
      JxlEncoderAddBox(enc, "xml ", reinterpret_cast<const uint8_t*>(xmp.data()), xmp.size(), JXL_FALSE) !=
          JXL_ENC_SUCCESS)
    return false;
  JxlEncoderCloseBoxes(enc);
  return true;
}

bool EncodeJpeg(JxlEncoder* enc, const std::vector<uint8_t>& jpeg, int effort, std::vector<uint8_t>& out) {
  // The container and the stored JPEG metadata let a decoder rebuild the original JPEG bytes. A
  // failure here or below sends WriteImpl to its pixel fallback.
  if (JxlEncoderUseContainer(enc, JXL_TRUE) != JXL_ENC_SUCCESS ||
      JxlEncoderStoreJPEGMetadata(enc, JXL_TRUE) != JXL_ENC_SUCCESS)
    return false;
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
  if (!settings || JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, effort) != JXL_ENC_SUCCESS ||
      JxlEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()) != JXL_ENC_SUCCESS)
    return false;
  JxlEncoderCloseInput(enc);
  return Collect(enc, out);
}

bool EncodePixels(JxlEncoder* enc, TIEBitmap& bitmap, TIOParamsVals& params, int effort, std::vector<uint8_t>& out) {
  const TIEPixelFormat f = bitmap.PixelFormat();
  const bool gray = f == ie8g || f == ie16g, wide = f == ieRGB48 || f == ie16g;
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* src = &bitmap;
  // Only 8-bit and 16-bit gray, 24-bit RGB and 48-bit RGB reach the encoder as they are. Any other
  // format is converted to 24-bit RGB in a private copy, leaving the caller's bitmap unchanged.
  if (f != ie24RGB && !gray && !wide) {
    copy = std::make_unique<TIEBitmap>();
    copy->AssignImage(bitmap);
    copy->ConvertPixelFormat(ie24RGB);
    src = copy.get();
  }
  const int w = src->Width(), h = src->Height();
  if (w <= 0 || h <= 0) return false;
  // Alpha comes from the original bitmap even when a converted copy is packed. It is dropped if
  // its plane's size differs from the image.
  TIEBitmap* alpha = IEHasTransparency(bitmap) ? bitmap.AlphaChannel() : nullptr;
  if (alpha && (alpha->Width() != w || alpha->Height() != h)) alpha = nullptr;
  // Quality 100 or more counts as lossless even without the flag. Lossless also keeps the original
  // colour profile, which libjxl requires for a lossless frame.
  const bool lossless = params.JxlLossless || params.JxlQuality >= 100;

  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = uint32_t(w);
  info.ysize = uint32_t(h);
  info.bits_per_sample = wide ? 16 : 8;
  info.num_color_channels = gray ? 1 : 3;
  info.alpha_bits = alpha ? info.bits_per_sample : 0;
  info.num_extra_channels = alpha ? 1 : 0;
  info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
  if (JxlEncoderSetBasicInfo(enc, &info) != JXL_ENC_SUCCESS) return false;
  const TIEICC& icc = params.InputICCProfile;
  const uint32_t space = icc.ColorSpace();
  // The ICC profile is embedded only when it is not suppressed and its colour space fits the
  // channel count. Otherwise the image is declared sRGB, in its gray form for one channel.
  if (!icc.Suppress && space == (gray ? kIccGray : kIccRgb)) {
    if (JxlEncoderSetICCProfile(enc, icc.Raw.data(), icc.Raw.size()) != JXL_ENC_SUCCESS) return false;
  } else {
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, gray ? JXL_TRUE : JXL_FALSE);
    if (JxlEncoderSetColorEncoding(enc, &srgb) != JXL_ENC_SUCCESS) return false;
  }
  if (!AddBoxes(enc, params)) return false;

  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
  if (!settings || JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, effort) != JXL_ENC_SUCCESS)
    return false;
  if (lossless ? JxlEncoderSetFrameLossless(settings, JXL_TRUE) != JXL_ENC_SUCCESS
               : JxlEncoderSetFrameDistance(settings, JxlDistanceForQuality(params.JxlQuality)) != JXL_ENC_SUCCESS)
    return false;
  // The format gives the channel count, sample type, machine byte order and no row alignment,
  // matching what Pack produces.
  const JxlPixelFormat format{uint32_t((gray ? 1 : 3) + (alpha ? 1 : 0)), wide ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                              JXL_NATIVE_ENDIAN, 0};
  {
    // The packed copy lives only in this scope, so its memory is released before output collection
    // begins.
    const std::vector<uint8_t> pixels = Pack(*src, alpha, gray, wide);
    if (JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) != JXL_ENC_SUCCESS) return false;
  }
  JxlEncoderCloseInput(enc);
  return Collect(enc, out);
}

void WriteImpl(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  // Effort is clamped to 1..9, so 0 becomes 1 and 12 becomes 9.
  const int effort = std::clamp(params.JxlEffort, 1, 9);
  // Images whose planes would not fit the heap are refused before any encoder is created; negative
  // sizes count as 0.
  if (!JxlHeapHoldsPlanes(uint64_t(std::max(0, bitmap.Width())), uint64_t(std::max(0, bitmap.Height()))))
    return progress.Abort();
  std::unique_ptr<void, RunnerDeleter> runner(
      JxlThreadParallelRunnerCreate(nullptr, size_t(IEGlobalSettings().ProcessorCount())));
  std::unique_ptr<JxlEncoder, EncoderDeleter> enc(JxlEncoderCreate(nullptr));
  if (!runner || !enc) return progress.Abort();
  // The runner is attached through a lambda because JxlEncoderReset returns the encoder to its
  // newly created state, which drops the runner, so it must be set again.
  auto attach = [&] { return JxlEncoderSetParallelRunner(enc.get(), JxlThreadParallelRunner, runner.get()) == JXL_ENC_SUCCESS; };
  if (!attach()) return progress.Abort();
  std::vector<uint8_t> out;
  bool ok = false;
  // A non-empty stored JPEG source is tried first, transcoding its coded data instead of
  // re-encoding pixels.
  if (params.JxlJpegSource && !params.JxlJpegSource->empty()) {
    ok = EncodeJpeg(enc.get(), *params.JxlJpegSource, effort, out);
    if (!ok) {
      // A JPEG the format cannot hold as it is (arithmetic coding, ...): its pixels instead.
      JxlEncoderReset(enc.get());
      if (!attach()) return progress.Abort();
    }
  }
  if (!ok) ok = EncodePixels(enc.get(), bitmap, params, effort, out);
  // A user abort during encoding discards the result even when encoding succeeded.
  if (!ok || progress.Aborted()) return progress.Abort();
  IESafeWrite(stream, *progress.Aborting, out.data(), int64_t(out.size()));
  progress.Report(100);
}

}  // namespace

float JxlDistanceForQuality(int quality) {
  // The scale of the reference encoder's quality option: 90 is distance 1, visually lossless.
  if (quality >= 100) return 0.0f;
  // The distance is linear from quality 30 to 99, falling 0.09 per step: 30 gives 6.4 and 99 gives
  // 0.19.
  if (quality >= 30) return float(0.1 + (100 - quality) * 0.09);
  // The curve passes libjxl's largest distance, 25, below quality 5: the lowest qualities step
  // up to it instead of being refused by the encoder.
  if (quality <= 4) return float(25 - std::max(quality, 0) * 0.5);
  // Between quality 5 and 29 the distance grows exponentially: 29 gives about 6.6 and 5 about
  // 22.0, staying below the 23 to 25 given to qualities 4 down to 0 and below.
  return float(6.4 + std::pow(2.5, (30 - quality) / 5.0) / 6.25);
}

void WriteJxlStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  IERunAbortable(progress, [&] { WriteImpl(stream, bitmap, params, progress); });
}
