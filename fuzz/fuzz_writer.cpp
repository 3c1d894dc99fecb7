// libFuzzer target of the writers: an image of random size, pixel format, palette and alpha goes
// with random encoder fields (in range and out of it) through one writer, then back through our
// reader of that format. A write that reports success must give a file of the same size that
// the reader takes; a refused write is fine. Random fields must never crash either side.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_limits.h"
#include "imaging/codecs/builtin.h"
#include "imaging/core/imageio.h"

namespace {

// Type codes of formats whose codec both writes and reads, filled once by LLVMFuzzerInitialize
// before any input arrives; each input picks one of them by index.
std::vector<int32_t> g_writers;

// Names the writer, the image size and the pixel format on stderr, then aborts so that libFuzzer
// keeps the input as a crash.
[[noreturn]] void Fail(const char* what, int32_t code, const TIEBitmap& bmp) {
  std::fprintf(stderr, "writer %d, %dx%d format %d: %s\n", code, bmp.Width(), bmp.Height(), int(bmp.PixelFormat()),
               what);
  std::abort();
}

void FillImage(FuzzedDataProvider& in, TIEBitmap& bmp) {
  // A repeating pattern of 1 to 64 bytes; when the input has run out the vector is empty and every
  // sample becomes 0.
  const std::vector<uint8_t> pattern = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 64));
  const bool floats = bmp.PixelFormat() == ie32f;
  // at carries on across rows, so the pattern does not restart with each row: a 3-byte pattern
  // over 4-byte rows gives p0 p1 p2 p0, then p1 p2 p0 p1.
  size_t at = 0;
  for (int y = 0; y < bmp.Height(); ++y) {
    uint8_t* row = bmp.Scanline(y);
    if (floats) {
      float* f = reinterpret_cast<float*>(row);
      // One float per pixel, the pattern byte scaled to 0..1 (255 gives 1.0).
      for (int x = 0; x < bmp.Width(); ++x) f[x] = pattern.empty() ? 0.f : pattern[at++ % pattern.size()] / 255.f;
      continue;
    }
    // Every byte of the row, padding included, gets a pattern byte.
    for (int64_t i = 0; i < bmp.RowLength(); ++i) row[i] = pattern.empty() ? 0 : pattern[at++ % pattern.size()];
  }
  if (bmp.PixelFormat() == ie8p) {
    const int entries = in.ConsumeIntegralInRange<int>(0, 256);
    for (int i = 0; i < entries; ++i)
      bmp.SetPaletteEntry(i, TRGB{in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>(),
                                  in.ConsumeIntegral<uint8_t>()});
    // PaletteUsed is drawn apart from the number of entries set, and may reach 257.
    bmp.PaletteUsed = in.ConsumeIntegralInRange<int>(0, 257);
  }
  if (in.ConsumeBool()) {
    TIEBitmap* alpha = bmp.AlphaChannel();
    // Without an alpha channel the function returns before the two alpha bytes are consumed.
    if (!alpha) return;
    const uint8_t a = in.ConsumeIntegral<uint8_t>(), b = in.ConsumeIntegral<uint8_t>();
    for (int y = 0; y < alpha->Height(); ++y) {
      uint8_t* row = alpha->Scanline(y);
      // b where x + y is a multiple of 3, otherwise a: (0,0) gets b, (1,0) and (2,0) get a, (3,0)
      // gets b.
      for (int x = 0; x < alpha->Width(); ++x) row[x] = (x + y) % 3 ? a : b;
    }
    alpha->Full = false;
  }
}

// Every encoder field a writer reads, over its whole range and a little beyond.
void FillParams(FuzzedDataProvider& in, TIOParamsVals& p) {
  p.BitsPerSample = in.ConsumeIntegralInRange<int32_t>(-1, 33);
  p.SamplesPerPixel = in.ConsumeIntegralInRange<int32_t>(-1, 6);
  p.SetDpi(in.ConsumeIntegralInRange<int32_t>(-10, 100000), in.ConsumeIntegralInRange<int32_t>(-10, 100000));
  p.JpegColorSpace = in.ConsumeIntegralInRange<uint8_t>(0, 6);
  p.JpegQuality = in.ConsumeIntegralInRange<int32_t>(-5, 110);
  p.JpegDctMethod = in.ConsumeIntegralInRange<uint8_t>(0, 3);
  p.JpegChromaSubsampling = in.ConsumeIntegralInRange<uint8_t>(0, 4);
  p.JpegOptimalHuffman = in.ConsumeBool();
  p.JpegSmoothing = in.ConsumeIntegralInRange<int32_t>(-5, 110);
  p.JpegProgressive = in.ConsumeBool();
  p.PngInterlaced = in.ConsumeBool();
  p.PngFilter = in.ConsumeIntegralInRange<uint8_t>(0, 7);
  p.PngCompression = in.ConsumeIntegralInRange<int32_t>(-2, 12);
  p.BmpVersion = in.ConsumeIntegralInRange<uint8_t>(0, 5);
  p.BmpCompression = in.ConsumeIntegralInRange<uint8_t>(0, 3);
  p.BmpHandleAlpha = in.ConsumeBool();
  p.BmpNoFileHeader = in.ConsumeBool();
  p.PcxVersion = in.ConsumeIntegralInRange<uint8_t>(0, 6);
  p.PcxCompression = in.ConsumeBool();
  p.TgaCompressed = in.ConsumeBool();
  p.TgaGrayLevel = in.ConsumeBool();
  // Up to 300 characters, more than the 255 a TGA image ID can hold.
  p.TgaImageId = in.ConsumeRandomLengthString(300);
  p.TgaAuthor = in.ConsumeRandomLengthString(60);
  p.TgaXOrigin = in.ConsumeIntegral<int32_t>();
  p.TgaYOrigin = in.ConsumeIntegral<int32_t>();
  // Any finite double, negative and huge ones included.
  p.TgaAspectRatio = in.ConsumeFloatingPoint<double>();
  p.TgaGamma = in.ConsumeFloatingPoint<double>();
  p.GifInterlaced = in.ConsumeBool();
  p.GifTransparent = in.ConsumeBool();
  p.GifDelay = in.ConsumeIntegral<int32_t>();
  p.GifLeft = in.ConsumeIntegral<int32_t>();
  p.GifTop = in.ConsumeIntegral<int32_t>();
  // Up to 70000, beyond the 65535 a 16-bit GIF screen field holds.
  p.GifScreenWidth = in.ConsumeIntegralInRange<int32_t>(-1, 70000);
  p.GifScreenHeight = in.ConsumeIntegralInRange<int32_t>(-1, 70000);
  p.GifDisposal = in.ConsumeIntegralInRange<uint8_t>(0, 9);
  if (in.ConsumeBool()) p.GifComments.push_back(in.ConsumeRandomLengthString(400));
  p.TiffCompression = in.ConsumeIntegralInRange<uint8_t>(0, 12);
  p.TiffPhotometric = in.ConsumeIntegralInRange<uint8_t>(0, 9);
  p.TiffJpegQuality = in.ConsumeIntegralInRange<int32_t>(-5, 110);
  p.TiffPlanarConfig = in.ConsumeIntegralInRange<int32_t>(0, 3);
  p.TiffFillOrder = in.ConsumeIntegralInRange<int32_t>(0, 3);
  p.TiffStripCount = in.ConsumeIntegralInRange<int32_t>(-1, 300);
  p.TiffZipLevel = in.ConsumeIntegralInRange<int32_t>(-2, 12);
  p.TiffDocumentName = in.ConsumeRandomLengthString(40);
  // Page number and count go past the 16-bit range of the TIFF field as well.
  p.TiffPageNumber = in.ConsumeIntegralInRange<int32_t>(-2, 70000);
  p.TiffPageCount = in.ConsumeIntegralInRange<int32_t>(-2, 70000);
  p.TiffXPos = in.ConsumeIntegral<int32_t>();
  p.TiffYPos = in.ConsumeIntegral<int32_t>();
  p.TiffNewSubfileType = in.ConsumeIntegral<int32_t>();
  p.SetOrientation(in.ConsumeIntegralInRange<int32_t>(0, 9));
  p.WebPQuality = in.ConsumeIntegralInRange<int32_t>(-5, 110);
  p.WebPLossless = in.ConsumeBool();
  p.AvifQuality = in.ConsumeIntegralInRange<int32_t>(-5, 110);
  p.AvifLossless = in.ConsumeBool();
  p.JxlQuality = in.ConsumeIntegralInRange<int32_t>(-5, 110);
  p.JxlLossless = in.ConsumeBool();
  p.JxlEffort = in.ConsumeIntegralInRange<int32_t>(-1, 11);
  p.PngReduce = in.ConsumeBool();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // IEInitialize runs before the scan of formats, so that FindCodec sees the registered codecs.
  IEInitialize();
  IEApplyFuzzLimits();
  for (const TIEFileFormatInfo* fi : IEFileFormats()) {
    const TIECodec* c = FindCodec(fi->FileType);
    // Only codecs with both a Write and a Read procedure qualify, because every file written is
    // read back with the same code.
    if (c && c->Write && c->Read) g_writers.push_back(fi->FileType);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The bytes are consumed in a fixed order (writer, pixel format, size, encoder fields, pixels),
  // so a saved input replays the same case.
  const int32_t code = g_writers[in.ConsumeIntegralInRange<size_t>(0, g_writers.size() - 1)];
  static const TIEPixelFormat kFormats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ieRGB48, ieCIELab, ie32RGB};
  const TIEPixelFormat format = kFormats[in.ConsumeIntegralInRange<size_t>(0, std::size(kFormats) - 1)];
  const int width = in.ConsumeIntegralInRange<int>(1, 80), height = in.ConsumeIntegralInRange<int>(1, 80);

  TImageIO out;
  TIEBitmap& bmp = *out.IEBitmap();
  // An allocation that fails ends the run without a finding.
  if (!bmp.Allocate(width, height, format)) return 0;
  FillParams(in, out.Params);
  FillImage(in, bmp);

  TIEMemoryStream file;
  try {
    // Errors of the library's own exception type count as a refused write; any other exception
    // reaches libFuzzer.
    out.SaveToStream(file, code);
  } catch (const EIEException&) {
    return 0;  // the library errors writers may raise
  }
  // A writer that sets Aborting has refused the image, which is accepted.
  if (out.Aborting) return 0;
  // Taken after the save, so a writer that changes the bitmap is judged by the size it left.
  const int writtenWidth = bmp.Width(), writtenHeight = bmp.Height();

  TImageIO back;
  // The file goes straight to the reader of the same code, with no content detection.
  if (!back.LoadFromBuffer(file.Data(), file.Size(), code)) Fail("written file not readable", code, bmp);
  const TIEBitmap& read = *back.IEBitmap();
  // Only width and height are compared, never pixel values.
  if (read.Width() != writtenWidth || read.Height() != writtenHeight) Fail("size changed", code, bmp);
  return 0;
}
