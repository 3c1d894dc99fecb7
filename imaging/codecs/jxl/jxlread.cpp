// JPEG XL reading through libjxl's event-driven decoder, from the whole file in memory.
#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/codecs/jpeg/exif.h"
#include "imaging/codecs/jxl/jxl.h"
#include "imaging/core/cms.h"
#include "imaging/core/globals.h"
#include "imaging/core/interleaved.h"

namespace {

constexpr int64_t kMaxFileBytes = int64_t(1) << 30;
constexpr int64_t kMaxRatio = 1024;  // buffer bytes per file byte beyond the free allowance
constexpr uint32_t kMaxSide = 65535;
constexpr size_t kMaxBox = size_t(16) << 20;  // metadata boxes larger than this are skipped

struct DecoderDeleter {
  void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
struct RunnerDeleter {
  void operator()(void* r) const { JxlThreadParallelRunnerDestroy(r); }
};

// A gray encoding leaves its primaries unset: they are read for colour only.
bool IsSRGB(const JxlColorEncoding& c) {
  const bool gray = c.color_space == JXL_COLOR_SPACE_GRAY;
  return (gray || c.color_space == JXL_COLOR_SPACE_RGB) && c.white_point == JXL_WHITE_POINT_D65 &&
         (gray || c.primaries == JXL_PRIMARIES_SRGB) && c.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// Collects one metadata box whose contents arrive in pieces.
class BoxReader {
 public:
  void Start(JxlDecoder* dec, const char* type) {
    std::memcpy(type_, type, 4);
    data_.assign(65536, 0);
    JxlDecoderSetBoxBuffer(dec, data_.data(), data_.size());
    active_ = true;
  }
  // More room for the current box; false when it grows beyond the cap.
  bool Grow(JxlDecoder* dec) {
    const size_t left = JxlDecoderReleaseBoxBuffer(dec);
    const size_t used = data_.size() - left;
    if (data_.size() * 2 > kMaxBox) {
      active_ = false;
      return false;
    }
    data_.resize(data_.size() * 2);
    JxlDecoderSetBoxBuffer(dec, data_.data() + used, data_.size() - used);
    return true;
  }
  // The box ended (another event came): hands its contents to the params.
  void Finish(JxlDecoder* dec, TIOParamsVals& params) {
    if (!active_) return;
    active_ = false;
    data_.resize(data_.size() - JxlDecoderReleaseBoxBuffer(dec));
    if (std::memcmp(type_, "Exif", 4) == 0 && data_.size() > 4 && !params.Exif.HasData) {
      // A big-endian offset to the TIFF header comes first.
      const uint64_t skip = (uint64_t(data_[0]) << 24) | (uint64_t(data_[1]) << 16) | (uint64_t(data_[2]) << 8) | data_[3];
      if (skip < data_.size() - 4)
        IETakeExifPayload(params, IEExifPayloadFromTiff(data_.data() + 4 + skip, size_t(data_.size() - 4 - skip)));
    } else if (std::memcmp(type_, "xml ", 4) == 0 && params.XmpText.empty()) {
      params.XmpText.assign(data_.begin(), data_.end());
    }
  }
  bool Active() const { return active_; }

 private:
  char type_[4] = {};
  std::vector<uint8_t> data_;
  bool active_ = false;
};

struct Image {
  JxlBasicInfo info{};
  int width = 0, height = 0;  // after the orientation
  int frames = 0;
  bool alpha = false, gray = false, wide = false;
  int black = -1;  // the extra channel of a CMYK image's K
};

// The black channel of CMYK images; the colour channels then hold C, M and Y.
int BlackChannel(JxlDecoder* dec, const JxlBasicInfo& info) {
  for (uint32_t i = 0; i < info.num_extra_channels; ++i) {
    JxlExtraChannelInfo ec;
    if (JxlDecoderGetExtraChannelInfo(dec, i, &ec) == JXL_DEC_SUCCESS && ec.type == JXL_CHANNEL_BLACK) return int(i);
  }
  return -1;
}

// C, M, Y (and alpha) rows with their black plane, stored as the format has them (0 full ink, 255
// none, as ieCMYK keeps ink), rendered into blue-green-red (and alpha) in place: through the
// file's CMYK profile, else the library's default CMYK conversion.
void RenderCmyk(uint8_t* pixels, const uint8_t* black, int width, int height, int channels, const TIEICC& profile) {
  std::unique_ptr<TIEIccTransform> icc;
  if (profile.ColorSpace() == kIccCmyk) icc = TIEIccTransform::ToSRGB(profile, true);
  const TIECMYKRowConverter plain = IEGlobalSettings().CMYKToBGR ? IEGlobalSettings().CMYKToBGR : IEDefaultCMYKToBGR;
  std::vector<uint8_t> cmyk(size_t(width) * 4), bgr(size_t(width) * 3);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = pixels + size_t(y) * width * channels;
    const uint8_t* k = black + size_t(y) * width;
    for (int x = 0; x < width; ++x) {
      std::memcpy(&cmyk[size_t(x) * 4], row + size_t(x) * channels, 3);
      cmyk[size_t(x) * 4 + 3] = k[x];
    }
    if (icc) icc->Apply(cmyk.data(), bgr.data(), width);
    else plain(cmyk.data(), bgr.data(), width);
    for (int x = 0; x < width; ++x) std::memcpy(row + size_t(x) * channels, &bgr[size_t(x) * 3], 3);
  }
}

// The profile of the pixels as decoded: none for sRGB.
void TakeProfile(JxlDecoder* dec, TIOParamsVals& params) {
  JxlColorEncoding data{};
  if (JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &data) == JXL_DEC_SUCCESS &&
      IsSRGB(data))
    return;
  size_t size = 0;
  if (JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS ||
      size == 0 || size > kMaxBox)
    return;
  std::vector<uint8_t> icc(size);
  if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), size) != JXL_DEC_SUCCESS)
    return;
  params.InputICCProfile.Raw = std::move(icc);
  if (!params.InputICCProfile.IsValid()) params.InputICCProfile.Clear();
}

bool Run(const std::vector<uint8_t>& file, TIEBitmap* bmp, TIOParamsVals& params, TProgressRec& progress, Image& img) {
  std::unique_ptr<JxlDecoder, DecoderDeleter> d(JxlDecoderCreate(nullptr));
  if (!d) return false;
  JxlDecoder* dec = d.get();
  std::unique_ptr<void, RunnerDeleter> runner;
  // Metadata boxes and the frame count come from a pass without pixels; the pass with pixels
  // stops at the frame it needs, which may lie before the boxes.
  int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | (bmp ? 0 : JXL_DEC_BOX | JXL_DEC_FRAME);
  if (bmp) {
    runner.reset(JxlThreadParallelRunnerCreate(nullptr, size_t(IEGlobalSettings().ProcessorCount())));
    if (!runner || JxlDecoderSetParallelRunner(dec, JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS)
      return false;
    events |= JXL_DEC_FULL_IMAGE;
  }
  if (JxlDecoderSubscribeEvents(dec, events) != JXL_DEC_SUCCESS) return false;
  JxlDecoderSetKeepOrientation(dec, JXL_FALSE);
  JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE);
  JxlDecoderSetDecompressBoxes(dec, JXL_TRUE);
  if (JxlDecoderSetInput(dec, file.data(), file.size()) != JXL_DEC_SUCCESS) return false;
  JxlDecoderCloseInput(dec);

  const int index = params.ImageIndex;
  if (bmp && index > 0) JxlDecoderSkipFrames(dec, size_t(index));
  std::vector<uint8_t> pixels, black;
  JxlPixelFormat format{};
  BoxReader box;
  bool decoded = false;
  for (;;) {
    if (progress.Aborted()) return false;
    const JxlDecoderStatus st = JxlDecoderProcessInput(dec);
    if (st != JXL_DEC_BOX_NEED_MORE_OUTPUT) box.Finish(dec, params);
    switch (st) {
      case JXL_DEC_BASIC_INFO: {
        if (JxlDecoderGetBasicInfo(dec, &img.info) != JXL_DEC_SUCCESS) return false;
        const JxlBasicInfo& i = img.info;
        if (i.xsize == 0 || i.ysize == 0 || i.xsize > kMaxSide || i.ysize > kMaxSide) return false;
        if (bmp && !JxlHeapHoldsPlanes(i.xsize, i.ysize)) return false;
        const bool turned = i.orientation >= JXL_ORIENT_TRANSPOSE;
        img.width = int(turned ? i.ysize : i.xsize);
        img.height = int(turned ? i.xsize : i.ysize);
        img.alpha = i.alpha_bits > 0;
        img.gray = i.num_color_channels == 1;
        img.black = img.gray ? -1 : BlackChannel(dec, i);
        // CMYK is rendered to 8-bit colour through its profile.
        img.wide = i.bits_per_sample > 8 && params.NativePixelFormat && img.black < 0;
        break;
      }
      case JXL_DEC_COLOR_ENCODING: {
        // A lossy image coded from an arbitrary profile decodes to linear sRGB unless asked; the
        // sRGB curve keeps 8-bit samples free of banding.
        JxlColorEncoding original{};
        if (!img.info.uses_original_profile &&
            JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &original) !=
                JXL_DEC_SUCCESS) {
          JxlColorEncoding srgb{};
          srgb.color_space = img.gray ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
          srgb.white_point = JXL_WHITE_POINT_D65;
          srgb.primaries = JXL_PRIMARIES_SRGB;
          srgb.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
          srgb.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
          JxlDecoderSetPreferredColorProfile(dec, &srgb);
        }
        TakeProfile(dec, params);
        break;
      }
      case JXL_DEC_FRAME:
        ++img.frames;
        break;
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        if (!bmp) return false;
        format = {uint32_t((img.gray ? 1 : 3) + (img.alpha ? 1 : 0)), img.wide ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                  JXL_NATIVE_ENDIAN, 0};
        size_t size = 0;
        if (JxlDecoderImageOutBufferSize(dec, &format, &size) != JXL_DEC_SUCCESS) return false;
        const size_t stride = size_t(img.width) * format.num_channels * (img.wide ? 2 : 1);
        if (size != stride * size_t(img.height)) return false;
        pixels.resize(size);
        if (JxlDecoderSetImageOutBuffer(dec, &format, pixels.data(), size) != JXL_DEC_SUCCESS) return false;
        if (img.black >= 0) {
          const JxlPixelFormat one{1, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
          if (JxlDecoderExtraChannelBufferSize(dec, &one, &size, uint32_t(img.black)) != JXL_DEC_SUCCESS ||
              size != size_t(img.width) * size_t(img.height))
            return false;
          black.resize(size);
          if (JxlDecoderSetExtraChannelBuffer(dec, &one, black.data(), size, uint32_t(img.black)) != JXL_DEC_SUCCESS)
            return false;
        }
        break;
      }
      case JXL_DEC_FULL_IMAGE: {
        TIEInterleaved rows;
        if (img.black >= 0) {
          RenderCmyk(pixels.data(), black.data(), img.width, img.height, int(format.num_channels),
                     params.InputICCProfile);
          rows.Bgr = true;
        }
        rows.Data = pixels.data();
        rows.Width = img.width;
        rows.Height = img.height;
        rows.Channels = int(format.num_channels);
        rows.Bits = img.wide ? 16 : 8;
        rows.Stride = int64_t(img.width) * rows.Channels * (img.wide ? 2 : 1);
        IEStoreInterleavedRows(rows, 0, img.height, *bmp);
        bmp->Scanline(0);
        decoded = true;
        return true;  // frames after the one asked for are not needed
      }
      case JXL_DEC_BOX: {
        JxlBoxType type;
        if (JxlDecoderGetBoxType(dec, type, JXL_TRUE) == JXL_DEC_SUCCESS &&
            (std::memcmp(type, "Exif", 4) == 0 || std::memcmp(type, "xml ", 4) == 0))
          box.Start(dec, type);
        break;
      }
      case JXL_DEC_BOX_NEED_MORE_OUTPUT:
        if (!box.Active() || !box.Grow(dec)) JxlDecoderReleaseBoxBuffer(dec);
        break;
      case JXL_DEC_SUCCESS:
        return !bmp || decoded;
      default:  // errors, and input that ends too early
        return false;
    }
  }
}

}  // namespace

void ReadJxlStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress) {
  try {
    uint8_t head[12] = {};
    const int64_t start = stream.Position();
    const int64_t got = stream.Read(head, 12);
    const JxlSignature sig = JxlSignatureCheck(head, size_t(std::max<int64_t>(got, 0)));
    if (sig != JXL_SIG_CODESTREAM && sig != JXL_SIG_CONTAINER) return progress.Abort();
    stream.SetPosition(start);
    std::vector<uint8_t> file;
    if (!IEReadRemaining(stream, kMaxFileBytes, file)) return progress.Abort();

    // The parameters, metadata and frame count first, without decoding pixels.
    Image img;
    if (!Run(file, nullptr, params, progress, img) || img.frames == 0) return progress.Abort();
    params.Width = params.StoredWidth = img.width;
    params.Height = params.StoredHeight = img.height;
    params.BitsPerSample = int32_t(img.info.bits_per_sample);
    params.SamplesPerPixel = (img.gray ? 1 : img.black >= 0 ? 4 : 3) + (img.alpha ? 1 : 0);
    params.ColorMap.clear();
    params.SetImageCount(img.frames);
    params.SetOrientation(1);  // libjxl turns the pixels; an EXIF orientation only repeats that
    IESetDpiFromExif(params);
    if (params.ImageIndex < 0 || params.ImageIndex >= img.frames) return progress.Abort();
    if (paramsOnly) return;

    const bool native = params.NativePixelFormat;
    TIEInterleaved shape;
    shape.Channels = img.gray ? 1 : 3;
    shape.Bits = img.info.bits_per_sample > 8 && native && img.black < 0 ? 16 : 8;
    const TIEPixelFormat fmt = IEInterleavedFormat(shape, native);
    const int64_t decoded = int64_t(img.width) * img.height *
                            (((img.gray ? 1 : 3) + (img.alpha ? 1 : 0)) * (shape.Bits / 8) + (img.black >= 0 ? 1 : 0));
    const int64_t storage = TIEBitmap::CalcRowLength(img.width, IEBitsPerPixel[fmt]) * img.height +
                            (img.alpha ? int64_t(img.width) * img.height : 0);
    if (!IEAllocationBacked(storage + decoded, int64_t(file.size()), kMaxRatio) ||
        !bitmap.Allocate(img.width, img.height, fmt))
      return progress.Abort();
    Image again;
    if (!Run(file, &bitmap, params, progress, again)) return progress.Abort();
    params.SetOrientation(1);
    // CMYK was rendered through its profile: the pixels are sRGB now.
    if (again.black >= 0) params.InputICCProfile.Clear();
    progress.Report(100);
    if (params.WantsSRGB() && IEConvertBitmapToSRGB(bitmap, params.InputICCProfile)) params.InputICCProfile.Clear();
    bitmap.ColorProfile = params.InputICCProfile;
  } catch (...) {
    progress.Abort();
  }
}
