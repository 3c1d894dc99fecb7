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
  plan.ProfileFits = ext == ".jpg" || ext == ".png" || ext == ".webp" || ext == ".jxl" || ext == ".avif" ||
                     (ext == ".tif" && !faxTiff);
  return plan;
}

bool LoadSourceForPlan(TImageIO& io, const std::string& path, const TCarryPlan& plan) {
  TIOParamsVals& p = io.Params;
  const bool adjust = p.AdjustOrientation, apply = p.ApplyIccProfile;
  struct Restore {
    TIOParamsVals& p;
    bool adjust, apply;
    ~Restore() {
      p.AdjustOrientation = adjust;
      p.ApplyIccProfile = apply;
    }
  } restore{p, adjust, apply};
  p.AdjustOrientation = plan.Keep || adjust;
  p.ApplyIccProfile = false;
  bool ok = io.LoadFile(path, -1);
  if (ok && p.InputICCProfile.ColorSpace() == kIccCmyk && io.IEBitmap() && io.IEBitmap()->PixelFormat() != ieCMYK) {
    p.ApplyIccProfile = true;
    ok = io.LoadFile(path, -1);
  }
  return ok;
}

TIEICC SettleColors(const TIOParamsVals& source, TIEBitmap& dest, const TCarryPlan& plan) {
  const TIEICC& profile = source.InputICCProfile;
  if (!profile.IsValid() || profile.Suppress) return {};
  const bool rgbPixels = dest.PixelFormat() == ie24RGB || dest.PixelFormat() == ieRGB48;
  if (plan.Keep && !plan.ToSRGB && plan.ProfileFits && profile.ColorSpace() == kIccRgb && rgbPixels) return profile;
  if (dest.PixelFormat() == ie8g || dest.PixelFormat() == ie16g) dest.ConvertPixelFormat(ie24RGB);
  IEConvertBitmapToSRGB(dest, profile);  // profiles it cannot apply leave the reader's conversion
  return {};
}

void CarryMetadata(const TIOParamsVals& source, TIOParamsVals& dest, int width, int height, const TIEICC& profile,
                   const TCarryPlan& plan) {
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
    if (!raw.empty() && IEParseExif(raw.data(), raw.size(), dest.Exif)) dest.ExifOrientation = 1;
  }
  dest.XmpText = XmpForOutput(source.XmpText, width, height, plan.StripGps);
  if (!source.IptcRecords.empty()) {
    std::vector<uint8_t> iptc = IptcResourceOnly(source.IptcRecords.front());
    if (!iptc.empty()) dest.IptcRecords.assign(1, std::move(iptc));
  }
}

std::shared_ptr<const std::vector<uint8_t>> JpegToStoreWhole(const TIOParamsVals& source, TIEBitmap& sourcePixels,
                                                             TIEBitmap& dest, const std::string& sourcePath,
                                                             const TAppSettings& settings, const TCarryPlan& plan) {
  if (!settings.JXLFromJPEG || source.FileType != ioJPEG) return nullptr;
  if (plan.StripGps && source.Exif.HasData && IEExifHasGps(source.Exif.Raw)) return nullptr;
  const int w = dest.Width(), h = dest.Height();
  if (w != sourcePixels.Width() || h != sourcePixels.Height() || dest.PixelFormat() != sourcePixels.PixelFormat() ||
      dest.HasAlphaChannel() || w <= 0 || h <= 0)
    return nullptr;
  const size_t bytes = size_t((int64_t(w) * dest.BitCount() + 7) / 8);
  std::vector<uint8_t> row(bytes);
  for (int y = 0; y < h; ++y) {
    std::memcpy(row.data(), sourcePixels.Scanline(y), bytes);  // file storage keeps one row at a time
    if (std::memcmp(row.data(), dest.Scanline(y), bytes) != 0) return nullptr;
  }
  try {
    return std::make_shared<const std::vector<uint8_t>>(IEReadWholeFile(sourcePath));
  } catch (const std::exception&) {
    return nullptr;
  }
}
