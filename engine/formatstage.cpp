/*
 * Sets encoder fields in dest's params for the output extension. For .png, .bmp and .gif it may
 * also change the image itself by promoting it to 24 bit or reducing its colours, then calling
 * dest.Update() in most branches. Index settings pick from fixed tables with bounds checks, so an
 * index out of range leaves the field or the image as it was. The quality settings for .webp, .jxl
 * and .avif are clamped instead.
 */
#include "engine/formatstage.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "imaging/core/registry.h"
#include "imaging/proc/imagevect.h"

namespace {

// Index 0 gives quality 0, index 7 gives 15, and the last index gives 100.
constexpr int32_t kJpegQuality[] = {0,  5,  6,  7,  8,  9,  10, 15, 20, 25, 30, 35, 40,
                                    45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100};
constexpr uint8_t kTiffCompression[] = {0, 1, 2, 3, 4, 5, 8};
constexpr int32_t kGifColors[] = {256, 128, 64, 32, 16, 8, 4};

// Only the table's length is used; the unnamed parameter lets N be deduced.
template <typename T, size_t N>
bool InTable(int32_t index, const T (&)[N]) {
  return index >= 0 && size_t(index) < N;
}

void SetDepth(TIOParamsVals& p, int32_t bits, int32_t samples) {
  p.BitsPerSample = bits;
  p.SamplesPerPixel = samples;
}

// Other index values leave the image and params as they are.
void PrepareBmp(TImageVect& dest, int32_t index, TStatusSink& sink) {
  TImageProc& proc = dest.Proc();
  TIOParamsVals& p = dest.IO().Params;
  switch (index) {
    case 0:
      proc.PromoteTo24Bit();
      dest.Update();
      SetDepth(p, 8, 3);
      sink.AddLine("Converting to 24 bit  ...");
      break;
    case 1:
      // Only this choice leaves the depth fields as they were.
      proc.ReduceColors(65536, false);
      dest.Update();
      sink.AddLine("Converting to 65536 colors ...");
      break;
    case 2:
      proc.ReduceColors(256, false);
      SetDepth(p, 8, 1);
      dest.Update();
      sink.AddLine("Converting to 256 colors ...");
      break;
    case 3:
      proc.ReduceColors(16, false);
      SetDepth(p, 4, 1);
      dest.Update();
      sink.AddLine("Converting to 16 colors ...");
      break;
    case 4:
      proc.OrderedBlackWhite();
      SetDepth(p, 1, 1);
      sink.AddLine("Converting to black & white ordered ...");
      break;
    default:
      break;
  }
}

void PrepareGif(TImageVect& dest, int32_t index, TStatusSink& sink) {
  if (InTable(index, kGifColors)) {
    // Index 3 gives 32 colours; 7 is black and white; any other index changes nothing.
    int32_t colors = kGifColors[index];
    dest.Proc().ReduceColors(colors, false);
    dest.Update();
    sink.AddLine("Converting to " + std::to_string(colors) + " colors ...");
  } else if (index == 7) {
    dest.Proc().OrderedBlackWhite();
    SetDepth(dest.IO().Params, 1, 1);
    sink.AddLine("Converting to black & white ordered ...");
  }
}

// The writer's code of a PNGFilter choice; unknown choices write no filter.
uint8_t PngFilterCode(int32_t choice) {
  static constexpr uint8_t kCodes[6] = {0, 1, 3, 4, 2, 5};  // none, sub, up, average, paeth, all
  // Maps by position: choice 4 gives code 2, and a negative or larger choice gives 0.
  return choice >= 0 && choice < 6 ? kCodes[choice] : 0;
}

}  // namespace

void PrepareForOutputFormat(TImageVect& dest, const std::string& outputExtension, const TAppSettings& settings,
                            TStatusSink& sink) {
  // Lowercased, so ".PNG" matches; any other extension leaves dest untouched.
  const std::string ext = IELowerCase(outputExtension);
  TIOParamsVals& p = dest.IO().Params;
  if (ext == ".jpg") {
    // An index out of range keeps the quality the params already hold.
    if (InTable(settings.JPGQualityIndex, kJpegQuality)) p.JpegQuality = kJpegQuality[settings.JPGQualityIndex];
    // The same coefficients in fewer bytes; set on every row, as the holder's params outlive a run.
    p.JpegOptimalHuffman = settings.JPGOptimize;
    p.JpegProgressive = settings.JPGProgressive;
  } else if (ext == ".png") {
    p.PngReduce = settings.PNGReduce;
    int32_t level = settings.PNGCompressionIndex;
    // A level outside 0..9 returns before the promotion: PngReduce is set, but the image, depth,
    // filter and level stay as they were.
    if (level < 0 || level > 9) return;
    dest.Proc().PromoteTo24Bit();
    SetDepth(p, 8, 3);
    dest.Update();
    p.PngFilter = PngFilterCode(settings.PNGFilter);
    p.PngCompression = level;
  } else if (ext == ".tif") {
    if (InTable(settings.TIFFCompressionIndex, kTiffCompression))
      p.TiffCompression = kTiffCompression[settings.TIFFCompressionIndex];
  } else if (ext == ".bmp") {
    PrepareBmp(dest, settings.BMPColorIndex, sink);
  } else if (ext == ".gif") {
    PrepareGif(dest, settings.GIFColorIndex, sink);
  } else if (ext == ".webp") {
    // Clamped: 120 becomes 100, and -5 becomes 0.
    p.WebPQuality = std::clamp(settings.WebPQuality, 0, 100);
    p.WebPLossless = settings.WebPLossless;
  } else if (ext == ".jxl") {
    p.JxlQuality = std::clamp(settings.JXLQuality, 0, 100);
    p.JxlLossless = settings.JXLLossless;
  } else if (ext == ".avif") {
    p.AvifQuality = std::clamp(settings.AVIFQuality, 0, 100);
    p.AvifLossless = settings.AVIFLossless;
  }
}
