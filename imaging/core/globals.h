// Process-wide settings of the image library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "imaging/core/types.h"

class TIEBitmap;

// Converts count pixels between CMYK (stored inverted, 4 bytes) and B,G,R (3 bytes).
using TIECMYKRowConverter = void (*)(const uint8_t* cmyk, uint8_t* bgr, int count);
using TIEBGRToCMYKRowConverter = void (*)(const uint8_t* bgr, uint8_t* cmyk, int count);

class TIEGlobalSettings {
 public:
  int32_t DefaultDpiX = 300;
  int32_t DefaultDpiY = 300;
  bool UnicodeFileCalls = true;
  int64_t MemoryThreshold = -1;  // -1: unset, buffers use physical memory / 1.1
  bool SplitMemory = true;
  bool FileFallback = true;
  std::string TempFolder;  // empty: $TMPDIR, else /tmp
  int32_t LumaWeightR = 21;
  int32_t LumaWeightG = 71;
  int32_t LumaWeightB = 8;
  int32_t QuantizerChoice = -1;
  int32_t QuantizerSampling = -1;
  uint8_t ResampleFilter = 9;         // rfFastLinear: fallback filter of Resample
  uint8_t AdjustDpiResampleFilter = 9;  // filter of the filtered DPI adjustment
  bool CmykColorManagement = true;
  bool ApplyIccProfiles = false;
  uint8_t ExifR03Handling = 2;

  // Row converters between CMYK and blue-green-red; colour-managed when a CMS is present.
  TIECMYKRowConverter CMYKToBGR = nullptr;
  TIEBGRToCMYKRowConverter BGRToCMYK = nullptr;

  // Palette quantizer for ie24RGB -> ie8p conversions: fills dst (allocated ie8p, same size) with
  // at most `colors` entries and the pixel indexes. Set by the processing library; without it a
  // fixed 3-3-2 palette is used.
  bool (*Quantize24To8p)(TIEBitmap& src, TIEBitmap& dst, int colors) = nullptr;

  // Filtered resampling for the DPI adjustment of the IO engine (set by the processing library);
  // without it the engine stretches by pixel picking.
  void (*ResampleBitmap)(TIEBitmap& bmp, int newWidth, int newHeight, int filter) = nullptr;

  // Camera-RAW identification for content detection (set by the RAW codec when present).
  std::function<bool(const uint8_t* data, int64_t size)> RawIdentify;

  // Processor cores the process may use (asked once, at least 1).
  int ProcessorCount();

  // Total physical memory in bytes (0 when unknown).
  static int64_t PhysicalMemory();

 private:
  int processorCores_ = -1;
};

TIEGlobalSettings& IEGlobalSettings();

// Weighted luminance with the library-wide weights.
inline int IELuminance(int r, int g, int b) {
  const TIEGlobalSettings& gs = IEGlobalSettings();
  return (r * gs.LumaWeightR + g * gs.LumaWeightG + b * gs.LumaWeightB) / 100;
}
