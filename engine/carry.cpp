/*
 * Decides what metadata and colour an output carries, and applies that around the read, the copy
 * and the write. MakeCarryPlan fixes the plan for one output type. LoadSourceForPlan reads the
 * source with read options that are changed only for the duration of the read. SettleColors then
 * either keeps the source's RGB profile or converts the pixels to sRGB, and CarryMetadata rebuilds
 * the destination's record before the write. ReadPixelsForJxl fingerprints the pixels before they
 * are handed over, so that JpegToStoreWhole can tell whether the destination still holds them
 * unchanged and only then return the source file's bytes.
 */
#include "engine/carry.h"

#include <cstring>

#include "imaging/codecs/jpeg/exif.h"
#include "imaging/core/imageio.h"

TCarryPlan MakeCarryPlan(const TAppSettings& settings, const std::string& outputExt) {
  TCarryPlan plan;
  plan.Keep = settings.KeepMetadata;
  plan.StripGps = settings.KeepMetadata && settings.StripGPS;
  plan.ToSRGB = settings.ConvertToSRGB;
  const std::string ext = IELowerCase(outputExt);
  const bool faxTiff = settings.TIFFCompressionIndex >= 1 && settings.TIFFCompressionIndex <= 4;  // two-level pages
  // The extension is compared in lower case, so ".JPG" also qualifies. For a ".tif" written with
  // index 1 to 4 no profile fits, so SettleColors converts the pixels instead.
  plan.ProfileFits = ext == ".jpg" || ext == ".png" || ext == ".webp" || ext == ".jxl" || ext == ".avif" ||
                     (ext == ".tif" && !faxTiff);
  return plan;
}

bool LoadSourceForPlan(TImageIO& io, const std::string& path, const TCarryPlan& plan) {
  TIOParamsVals& p = io.Params;
  const bool adjust = p.AdjustOrientation, apply = p.ApplyIccProfile;
  // The destructor puts both options back when the function returns, and also when LoadFile
  // throws.
  struct Restore {
    TIOParamsVals& p;
    bool adjust, apply;
    ~Restore() {
      p.AdjustOrientation = adjust;
      p.ApplyIccProfile = apply;
    }
  } restore{p, adjust, apply};
  // Keep switches orientation adjustment on; without Keep the caller's setting stays as it was.
  p.AdjustOrientation = plan.Keep || adjust;
  p.ApplyIccProfile = false;
  bool ok = io.LoadFile(path, -1);
  // A second read happens only for a CMYK profile whose pixels were not read as CMYK, and its
  // result replaces ok.
  if (ok && p.InputICCProfile.ColorSpace() == kIccCmyk && io.IEBitmap() && io.IEBitmap()->PixelFormat() != ieCMYK) {
    p.ApplyIccProfile = true;
    ok = io.LoadFile(path, -1);
  }
  return ok;
}

TIEICC SettleColors(const TIOParamsVals& source, TIEBitmap& dest, const TCarryPlan& plan) {
  const TIEICC& profile = source.InputICCProfile;
  // An invalid or suppressed profile leaves the pixels untouched and embeds nothing.
  if (!profile.IsValid() || profile.Suppress) return {};
  const bool rgbPixels = dest.PixelFormat() == ie24RGB || dest.PixelFormat() == ieRGB48;
  if (plan.Keep && !plan.ToSRGB && plan.ProfileFits && profile.ColorSpace() == kIccRgb && rgbPixels) return profile;
  // Gray pixels become 24-bit RGB before the conversion.
  if (dest.PixelFormat() == ie8g || dest.PixelFormat() == ie16g) dest.ConvertPixelFormat(ie24RGB);
  IEConvertBitmapToSRGB(dest, profile);  // profiles it cannot apply leave the reader's conversion
  return {};
}

void CarryMetadata(const TIOParamsVals& source, TIOParamsVals& dest, int width, int height, const TIEICC& profile,
                   const TCarryPlan& plan) {
  // The old records are cleared even when Keep is off; only the given profile is set.
  dest.JpegMarkers.clear();
  dest.IptcRecords.clear();
  dest.Exif.Clear();
  dest.ExifOrientation = 0;
  dest.ExifThumbnail.reset();
  dest.XmpText.clear();
  dest.InputICCProfile = profile;
  if (!plan.Keep) return;
  if (source.Exif.HasData) {
    std::vector<uint8_t> raw = IEExifForOutput(source.Exif.Raw, width, height, plan.StripGps);
    // Orientation 1 is set only when the rewritten EXIF parses.
    if (!raw.empty() && IEParseExif(raw.data(), raw.size(), dest.Exif)) dest.ExifOrientation = 1;
  }
  dest.XmpText = XmpForOutput(source.XmpText, width, height, plan.StripGps);
  if (!source.IptcRecords.empty()) {
    // Only the first IPTC record is looked at.
    std::vector<uint8_t> iptc = IptcResourceOnly(source.IptcRecords.front());
    if (!iptc.empty()) dest.IptcRecords.assign(1, std::move(iptc));
  }
}

namespace {

// FNV-1a over every row, eight bytes at a time: a changed pixel anywhere changes it.
uint64_t HashRows(TIEBitmap& bmp) {
  // Bytes per row are rounded up to whole bytes, so width 10 at 1 bit gives 2 bytes. Row padding
  // beyond that is not hashed.
  const size_t bytes = size_t((int64_t(bmp.Width()) * bmp.BitCount() + 7) / 8);
  uint64_t h = 0xcbf29ce484222325ull;
  for (int y = 0; y < bmp.Height(); ++y) {
    const uint8_t* row = bmp.Scanline(y);
    size_t x = 0;
    for (; x + 8 <= bytes; x += 8) {
      uint64_t v;
      std::memcpy(&v, row + x, 8);
      h = (h ^ v) * 0x100000001b3ull;
    }
    for (; x < bytes; ++x) h = (h ^ row[x]) * 0x100000001b3ull;
    // Mixing in y makes the hash depend on which row the bytes sit in.
    h = (h ^ uint64_t(y)) * 0x100000001b3ull;
  }
  return h;
}

}  // namespace

TReadPixels ReadPixelsForJxl(const TIOParamsVals& source, TIEBitmap& sourcePixels, const std::string& outputExt,
                             const TAppSettings& settings) {
  TReadPixels r;
  if (!settings.JXLFromJPEG || source.FileType != ioJPEG || IELowerCase(outputExt) != ".jxl") return r;
  // Pixels reduced while reading are not the file's: a resize to their size would pass them off as it.
  if (source.ShrunkFromWidth > 0 || source.ShrunkFromHeight > 0) return r;
  if (sourcePixels.Width() <= 0 || sourcePixels.Height() <= 0) return r;
  // Taken is set only after every check has passed.
  r.Taken = true;
  r.Width = sourcePixels.Width();
  r.Height = sourcePixels.Height();
  r.Format = sourcePixels.PixelFormat();
  r.Alpha = sourcePixels.HasAlphaChannel();
  r.Hash = HashRows(sourcePixels);
  return r;
}

std::shared_ptr<const std::vector<uint8_t>> JpegToStoreWhole(const TIOParamsVals& source, const TReadPixels& read,
                                                             TIEBitmap& dest, const std::string& sourcePath,
                                                             const TAppSettings& settings, const TCarryPlan& plan) {
  if (!settings.JXLFromJPEG || source.FileType != ioJPEG || !read.Taken) return nullptr;
  // A JPEG stored whole would keep its GPS data, so it is not stored when the location must go.
  if (plan.StripGps && source.Exif.HasData && IEExifHasGps(source.Exif.Raw)) return nullptr;
  // Any alpha, or any difference in size, format or hash, means the pixels were changed after
  // reading.
  if (dest.Width() != read.Width || dest.Height() != read.Height || dest.PixelFormat() != read.Format ||
      dest.HasAlphaChannel() || read.Alpha || HashRows(dest) != read.Hash)
    return nullptr;
  // A failed file read returns null, the same answer as when storing whole does not apply.
  try {
    return std::make_shared<const std::vector<uint8_t>>(IEReadWholeFile(sourcePath));
  } catch (const std::exception&) {
    return nullptr;
  }
}
