// Metadata and colour carried from a source file to its output (KeepMetadata, StripGPS,
// ConvertToSRGB, JXLFromJPEG). A run without those settings calls none of this, so its outputs stay
// what they always were: pixels and resolution only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/settings.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/cms.h"

class TImageIO;
class TIEBitmap;
class TIOParamsVals;

// What a run does with metadata and colour, decided once from the settings and the output type.
struct TCarryPlan {
  bool Keep = false;         // EXIF, XMP, IPTC and the profile go to the output
  bool StripGps = false;     // ... without the location
  bool ToSRGB = false;       // every output in sRGB
  bool ProfileFits = false;  // the output type embeds an RGB profile
  bool Active() const { return Keep || ToSRGB; }
};
TCarryPlan MakeCarryPlan(const TAppSettings& settings, const std::string& outputExt);

// LoadFile for the plan: with Keep the reader turns the pixels upright (the written EXIF then says
// orientation 1); a CMYK source is read again through its own profile, since the other readers'
// press conversion would not show its colours. The engine's read options are put back afterwards.
bool LoadSourceForPlan(TImageIO& io, const std::string& path, const TCarryPlan& plan);

// After the copy into the destination: an RGB profile the output can embed is kept as it is (the
// result); otherwise the pixels are converted to sRGB through it and nothing is embedded.
TIEICC SettleColors(const TIOParamsVals& source, TIEBitmap& dest, const TCarryPlan& plan);

// Before the write: the destination's metadata becomes the source's (with Keep), made true for the
// written width x height; the profile from SettleColors. Whatever the file written before left in
// the destination's record goes.
void CarryMetadata(const TIOParamsVals& source, TIOParamsVals& dest, int width, int height, const TIEICC& profile,
                   const TCarryPlan& plan);

// The pixels a JPEG source was read as, taken before the image is handed over to the destination
// (after which the source holds nothing to compare with). Empty unless the run may store the JPEG
// whole: JXLFromJPEG on, a JPEG source and a JPEG XL output.
struct TReadPixels {
  bool Taken = false;
  int Width = 0, Height = 0;
  TIEPixelFormat Format = ieUndefined;
  bool Alpha = false;
  uint64_t Hash = 0;
};
TReadPixels ReadPixelsForJxl(const TIOParamsVals& source, TIEBitmap& sourcePixels, const std::string& outputExt,
                             const TAppSettings& settings);

// A JPEG source to store whole in a JPEG XL output: when asked for, when the destination still
// holds the pixels read, unchanged, and when no location has to be stripped from it; else null.
std::shared_ptr<const std::vector<uint8_t>> JpegToStoreWhole(const TIOParamsVals& source, const TReadPixels& read,
                                                             TIEBitmap& dest, const std::string& sourcePath,
                                                             const TAppSettings& settings, const TCarryPlan& plan);

// XMP made true for the written pixels: orientation 1 and the pixel sizes, embedded thumbnails
// gone, and with stripGps every exif:GPS property gone.
std::string XmpForOutput(const std::string& xmp, int width, int height, bool stripGps);
// The IPTC record of a Photoshop resource block (APP13 payload) alone; the other resources (a
// thumbnail, copies of EXIF and XMP) would go stale. Empty when there is no IPTC record.
std::vector<uint8_t> IptcResourceOnly(const std::vector<uint8_t>& app13);
