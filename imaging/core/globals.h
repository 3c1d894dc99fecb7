// Process-wide settings of the image library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/core/types.h"

class TIEBitmap;
class TIEStream;

// Converts count pixels between CMYK (stored inverted, 4 bytes) and B,G,R (3 bytes).
using TIECMYKRowConverter = void (*)(const uint8_t* cmyk, uint8_t* bgr, int count);
using TIEBGRToCMYKRowConverter = void (*)(const uint8_t* bgr, uint8_t* cmyk, int count);

// Replaceable LZW coders. GIF: a width x height buffer of one index byte per pixel, rows top to
// bottom; the decoder leaves the stream position unchanged when it cannot decode.
using TIEGifLzwDecodeProc = void (*)(TIEStream& stream, int height, int width, uint8_t* indexes, bool interlaced);
using TIEGifLzwEncodeProc = void (*)(TIEStream& stream, int height, int width, int bitCount, const uint8_t* indexes,
                                     bool interlaced);
// TIFF: one strip at a time. The decoder fills out (at most capacity bytes) from the strip's
// data and returns the count decoded, setting failed on a decoding error; reverseBits is
// FillOrder 2. The encoder appends the coded strip to out.
using TIETiffLzwDecodeProc = int64_t (*)(const uint8_t* data, int64_t size, bool reverseBits, uint8_t* out,
                                         int64_t capacity, bool& failed);
using TIETiffLzwEncodeProc = void (*)(const uint8_t* data, int64_t size, std::vector<uint8_t>& out);

// Default of TIEGlobalSettings::FreeAllocation.
constexpr int64_t kIEFreeAllocation = int64_t(64) << 20;

class TIEGlobalSettings {
 public:
  int32_t DefaultDpiX = 300;
  int32_t DefaultDpiY = 300;
  bool UnicodeFileCalls = true;
  int64_t MemoryThreshold = -1;  // -1: unset, buffers use physical memory / 1.1
  bool SplitMemory = true;
  bool FileFallback = true;
  // Largest block one buffer allocation may take from the heap (-1: no limit). Beyond it a
  // buffer splits or falls back to a temporary file as if the heap had refused.
  int64_t MaxMemoryBlock = -1;
  // Readers allocate an image up to this many bytes whatever the file length; beyond it the file
  // must hold the data the image needs, so that a forged header cannot reserve gigabytes.
  int64_t FreeAllocation = kIEFreeAllocation;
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

  // LZW coders, copied into every parameter record at its reset (null until the GIF and TIFF
  // codecs install theirs).
  TIEGifLzwDecodeProc GifLzwDecode = nullptr;
  TIEGifLzwEncodeProc GifLzwEncode = nullptr;
  TIETiffLzwDecodeProc TiffLzwDecode = nullptr;
  TIETiffLzwEncodeProc TiffLzwEncode = nullptr;

  // Palette quantizer for ie24RGB -> ie8p conversions: fills dst (allocated ie8p, same size) with
  // at most `colors` entries and the pixel indexes. Set by the processing library; without it a
  // fixed 3-3-2 palette is used.
  bool (*Quantize24To8p)(TIEBitmap& src, TIEBitmap& dst, int colors) = nullptr;

  // Filtered resampling for the DPI adjustment of the IO engine (set by the processing library);
  // without it the engine stretches by pixel picking.
  void (*ResampleBitmap)(TIEBitmap& bmp, int newWidth, int newHeight, int filter) = nullptr;

  // Camera-RAW identification for content detection (set by the RAW codec when present).
  std::function<bool(const uint8_t* data, int64_t size)> RawIdentify;

  // Processor cores for worker threads: -1 asks the system (once); a positive value overrides.
  int32_t ProcessorCores = -1;
  // The cores to use: ProcessorCores when set, else those the process may run on (at least 1).
  int ProcessorCount() const;

  // Total physical memory in bytes (0 when unknown).
  static int64_t PhysicalMemory();
};

// The library-wide settings of this thread: the copy a conversion run gave its threads
// (TIEGlobalSettingsScope), else the process-wide record that programs set up at start-up.
TIEGlobalSettings& IEGlobalSettings();

// Gives the threads of a run a copy of the settings taken when the run started: code on a
// thread holding the scope sees that copy, so a change made meanwhile elsewhere (the desktop
// program's options, another run) never reaches a run half-way. Scopes nest.
class TIEGlobalSettingsScope {
 public:
  explicit TIEGlobalSettingsScope(const TIEGlobalSettings& frozen);
  ~TIEGlobalSettingsScope();
  TIEGlobalSettingsScope(const TIEGlobalSettingsScope&) = delete;
  TIEGlobalSettingsScope& operator=(const TIEGlobalSettingsScope&) = delete;

 private:
  TIEGlobalSettings settings_;
  TIEGlobalSettings* previous_;
};

// For readers of compressed data: an image of `storage` bytes is backed by `fileBytes` of data
// when it needs no more than the free allowance or at most `maxRatio` times the data.
inline bool IEAllocationBacked(int64_t storage, int64_t fileBytes, int64_t maxRatio) {
  return storage <= IEGlobalSettings().FreeAllocation || (fileBytes > 0 && storage / maxRatio <= fileBytes);
}

// Weighted luminance with the library-wide weights.
inline int IELuminance(int r, int g, int b) {
  const TIEGlobalSettings& gs = IEGlobalSettings();
  return (r * gs.LumaWeightR + g * gs.LumaWeightG + b * gs.LumaWeightB) / 100;
}

// The same weighted sum rounded half to even, as writers that pick the darker of two colours use it.
inline int IERoundedLuminance(int r, int g, int b) {
  const TIEGlobalSettings& gs = IEGlobalSettings();
  const int sum = r * gs.LumaWeightR + g * gs.LumaWeightG + b * gs.LumaWeightB;
  const int q = sum / 100, rest = sum % 100;
  return (2 * rest > 100 || (2 * rest == 100 && (q & 1))) ? q + 1 : q;
}
