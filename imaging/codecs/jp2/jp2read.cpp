// JPEG 2000 reading: OpenJPEG over our stream, size checks before any decoding, and the mapping of
// the decoded components to the buffer.
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/codecs/jp2/jp2.h"
#include "imaging/codecs/jp2/jp2rows.h"
#include "imaging/core/cms.h"
#include "imaging/core/globals.h"
#include "imaging/core/registry.h"

namespace {

// Decoded samples OpenJPEG may hold for one image (4 bytes each): beyond this the file is refused
// before decoding rather than left to exhaust memory.
constexpr int64_t kMaxSamples = int64_t(1) << 28;
// Beyond the free allocation a code stream must bring a byte per this many samples. Real files
// stay far below (a flat A4 page at 300 dpi takes about 200 samples a byte), while a header of a
// few bytes claiming gigasamples would have OpenJPEG allocate them all.
constexpr int64_t kSamplesPerByte = 4096;

struct StreamContext {
  TIEStream* s = nullptr;
  int64_t start = 0, length = 0;
};

OPJ_SIZE_T OnRead(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* c = static_cast<StreamContext*>(user);
  int64_t got = 0;
  try {
    got = c->s->Read(buffer, int64_t(n));
  } catch (...) {
    got = 0;
  }
  return got > 0 ? OPJ_SIZE_T(got) : OPJ_SIZE_T(-1);
}

OPJ_OFF_T OnSkip(OPJ_OFF_T n, void* user) {
  auto* c = static_cast<StreamContext*>(user);
  const int64_t pos = c->s->Position() - c->start;
  const int64_t target = pos + n;
  if (target < 0) return -1;
  c->s->SetPosition(c->start + target);
  return n;
}

OPJ_BOOL OnSeek(OPJ_OFF_T n, void* user) {
  auto* c = static_cast<StreamContext*>(user);
  if (n < 0 || n > c->length) return OPJ_FALSE;
  c->s->SetPosition(c->start + n);
  return OPJ_TRUE;
}

void OnError(const char*, void* user) { *static_cast<bool*>(user) = true; }
void OnQuiet(const char*, void*) {}

struct CodecDeleter {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

OPJ_CODEC_FORMAT KindOf(TIEStream& s, int32_t fallback) {
  TIEStreamPositionGuard guard(s);
  uint8_t h[12] = {};
  const int64_t n = s.Read(h, 12);
  static const uint8_t jp2[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  if (n == 12 && std::memcmp(h, jp2, 12) == 0) return OPJ_CODEC_JP2;
  if (n >= 4 && h[0] == 0xFF && h[1] == 0x4F && h[2] == 0xFF && h[3] == 0x51) return OPJ_CODEC_J2K;
  return fallback == ioJ2K ? OPJ_CODEC_J2K : OPJ_CODEC_JP2;
}

// A header OpenJPEG accepted can still describe what nothing could hold.
bool Plausible(const opj_image_t& img, int64_t streamBytes) {
  const int64_t limit =
      std::min(kMaxSamples, std::max(IEGlobalSettings().FreeAllocation / 4, streamBytes * kSamplesPerByte));
  if (img.x1 <= img.x0 || img.y1 <= img.y0 || img.numcomps == 0 || !img.comps) return false;
  if (img.x1 - img.x0 > 0x7FFFFFFFu || img.y1 - img.y0 > 0x7FFFFFFFu) return false;
  int64_t samples = 0;
  for (OPJ_UINT32 i = 0; i < img.numcomps; ++i) {
    const opj_image_comp_t& c = img.comps[i];
    if (c.dx == 0 || c.dy == 0 || c.prec < 1 || c.prec > 31) return false;
    const int64_t w = (int64_t(img.x1) + c.dx - 1) / c.dx - (int64_t(img.x0) + c.dx - 1) / c.dx;
    const int64_t h = (int64_t(img.y1) + c.dy - 1) / c.dy - (int64_t(img.y0) + c.dy - 1) / c.dy;
    samples += w * h;
    if (samples > limit) return false;
  }
  return true;
}

bool SubsampledChroma(const opj_image_t& img) {
  return img.numcomps == 3 && img.comps[0].dx == 1 && img.comps[0].dy == 1 &&
         (img.comps[1].dx > 1 || img.comps[1].dy > 1 || img.comps[2].dx > 1 || img.comps[2].dy > 1);
}

// Colour components (alpha left out) and their meaning.
TJp2Colour ColourOf(const opj_image_t& img, int colourComps, bool lab) {
  if (colourComps < 3) return TJp2Colour::Gray;
  if (lab) return TJp2Colour::Lab;
  switch (img.color_space) {
    case OPJ_CLRSPC_SYCC:
    case OPJ_CLRSPC_EYCC: return TJp2Colour::YCC;
    case OPJ_CLRSPC_CMYK: return colourComps >= 4 ? TJp2Colour::CMYK : TJp2Colour::RGB;
    case OPJ_CLRSPC_SRGB:
    case OPJ_CLRSPC_GRAY: return TJp2Colour::RGB;
    default:
      // Code streams say nothing: halved chroma planes only make sense for YCbCr.
      return SubsampledChroma(img) ? TJp2Colour::YCC : TJp2Colour::RGB;
  }
}

// Which components are colour and which one is alpha. Without channel definitions a second
// component of gray and a fourth of colour are taken as alpha.
void SplitComponents(const opj_image_t& img, std::vector<int>& colour, int& alpha) {
  colour.clear();
  alpha = -1;
  bool marked = false;
  for (OPJ_UINT32 i = 0; i < img.numcomps; ++i) {
    if (img.comps[i].alpha && alpha < 0) {
      alpha = int(i);
      marked = true;
    } else if (!img.comps[i].alpha) {
      colour.push_back(int(i));
    }
  }
  const bool cmyk = img.color_space == OPJ_CLRSPC_CMYK;
  if (!marked && ((colour.size() == 2) || (colour.size() == 4 && !cmyk))) {
    alpha = colour.back();
    colour.pop_back();
  }
  const size_t keep = colour.size() >= 4 && cmyk ? 4 : colour.size() >= 3 ? 3 : 1;
  colour.resize(std::min(colour.size(), keep));
}

struct Grid {
  uint32_t dx = 1, dy = 1;
  int64_t x0 = 0, y0 = 0, width = 0, height = 0;
};

int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The finest grid of the components read (colour and alpha).
Grid GridOf(const opj_image_t& img, std::vector<int> colour, int alpha) {
  if (alpha >= 0) colour.push_back(alpha);
  Grid g;
  g.dx = g.dy = 0xFFFFFFFFu;
  for (int i : colour) {
    g.dx = std::min(g.dx, std::max<uint32_t>(1, img.comps[i].dx) << img.comps[i].factor);
    g.dy = std::min(g.dy, std::max<uint32_t>(1, img.comps[i].dy) << img.comps[i].factor);
  }
  if (colour.empty()) g.dx = g.dy = 1;
  g.x0 = CeilDiv(img.x0, g.dx);
  g.y0 = CeilDiv(img.y0, g.dy);
  g.width = CeilDiv(img.x1, g.dx) - g.x0;
  g.height = CeilDiv(img.y1, g.dy) - g.y0;
  return g;
}

void FillParams(const opj_image_t& img, TIOParamsVals& params, const TJp2Resolution& res, bool lab) {
  std::vector<int> colour;
  int alpha = -1;
  SplitComponents(img, colour, alpha);
  const Grid g = GridOf(img, colour, alpha);
  params.Width = params.StoredWidth = int32_t(g.width);
  params.Height = params.StoredHeight = int32_t(g.height);
  params.BitsPerSample = int32_t(img.comps[0].prec);
  params.SamplesPerPixel = int32_t(img.numcomps);
  params.ColorMap.clear();
  params.SetImageCount(1);
  const TIEGlobalSettings& gs = IEGlobalSettings();
  params.SetDpi(res.DpiX > 0 ? res.DpiX : gs.DefaultDpiX, res.DpiY > 0 ? res.DpiY : gs.DefaultDpiY);
  const TJp2Colour kind = ColourOf(img, int(colour.size()), lab);
  params.Jpeg2000ColorSpace = kind == TJp2Colour::Gray ? 0 : kind == TJp2Colour::YCC ? 2 : 1;
}

bool BuildLayout(const opj_image_t& img, bool lab, TJp2Layout& l) {
  std::vector<int> colour;
  int alpha = -1;
  SplitComponents(img, colour, alpha);
  if (colour.empty()) return false;
  const Grid g = GridOf(img, colour, alpha);
  if (g.width <= 0 || g.height <= 0) return false;
  l.width = int(g.width);
  l.height = int(g.height);
  l.gridDx = int(g.dx);
  l.gridDy = int(g.dy);
  l.x0 = g.x0;
  l.y0 = g.y0;
  l.kind = ColourOf(img, int(colour.size()), lab);
  auto plane = [&](int i, TJp2Plane& p) {
    const opj_image_comp_t& c = img.comps[i];
    if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0 || c.prec < 1 || c.prec > 31 || c.factor > 16)
      return false;
    // A component decoded at a reduced resolution samples a coarser grid; OpenJPEG leaves its
    // origin in full-resolution units.
    const int64_t step = int64_t(1) << c.factor;
    p = TJp2Plane{c.data, int(c.w), int(c.h), CeilDiv(c.x0, step), CeilDiv(c.y0, step), int(c.dx << c.factor),
                  int(c.dy << c.factor), int(c.prec), c.sgnd != 0};
    return true;
  };
  for (int i : colour) {
    l.colour.emplace_back();
    if (!plane(i, l.colour.back())) return false;
  }
  if (alpha >= 0) {
    l.alpha.emplace_back();
    if (!plane(alpha, l.alpha.back())) return false;
  }
  return true;
}

// An embedded profile travels with the image; it is applied only when the library is asked to.
void Jp2ApplyProfile(TIEBitmap& bmp, TIOParamsVals& params) {
  if (params.InputICCProfile.Empty()) return;
  if (!params.InputICCProfile.IsValid()) {
    params.InputICCProfile.Clear();
    return;
  }
  bmp.ColorProfile = params.InputICCProfile;
  if (!params.WantsSRGB() || bmp.PixelFormat() != ie24RGB) return;
  std::unique_ptr<TIEIccTransform> t = TIEIccTransform::ToSRGB(params.InputICCProfile, false);
  if (!t) return;
  std::vector<uint8_t> in(size_t(bmp.Width()) * 3);
  for (int y = 0; y < bmp.Height(); ++y) {
    uint8_t* row = bmp.Scanline(y);
    std::memcpy(in.data(), row, in.size());
    t->Apply(in.data(), row, bmp.Width());
  }
}

// Shrink on load: the most resolution levels that can be left out while the image still covers
// the wanted size. Every component must have those levels.
OPJ_UINT32 ReductionFor(opj_codec_t* codec, const opj_image_t& img, int32_t wantW, int32_t wantH) {
  if (wantW <= 0 || wantH <= 0) return 0;
  opj_codestream_info_v2_t* info = opj_get_cstr_info(codec);
  if (!info) return 0;
  OPJ_UINT32 levels = 32;
  for (OPJ_UINT32 c = 0; c < info->nbcomps && info->m_default_tile_info.tccp_info; ++c)
    levels = std::min(levels, info->m_default_tile_info.tccp_info[c].numresolutions);
  opj_destroy_cstr_info(&info);
  if (levels == 0 || levels == 32) return 0;
  OPJ_UINT32 r = 0;
  auto side = [](int64_t a0, int64_t a1, int64_t step) { return CeilDiv(a1, step) - CeilDiv(a0, step); };
  while (r + 1 < levels && r < 16) {
    const int64_t step = int64_t(1) << (r + 1);
    if (side(img.x0, img.x1, step) < wantW || side(img.y0, img.y1, step) < wantH) break;
    ++r;
  }
  return r;
}

void Decode(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TProgressRec& progress,
            int32_t fallback, bool& reduced) {
  const OPJ_CODEC_FORMAT kind = KindOf(stream, fallback);
  TJp2Resolution res;
  TJp2LabParams lab;
  if (kind == OPJ_CODEC_JP2) {
    res = ReadJp2Resolution(stream);
    lab = ReadJp2Lab(stream);
  }
  StreamContext ctx{&stream, stream.Position(), 0};
  ctx.length = std::max<int64_t>(0, stream.Size() - ctx.start);

  std::unique_ptr<opj_stream_t, StreamDeleter> s(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
  std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(kind));
  if (!s || !codec) return progress.Abort();
  opj_stream_set_user_data(s.get(), &ctx, nullptr);
  opj_stream_set_user_data_length(s.get(), OPJ_UINT64(ctx.length));
  opj_stream_set_read_function(s.get(), OnRead);
  opj_stream_set_skip_function(s.get(), OnSkip);
  opj_stream_set_seek_function(s.get(), OnSeek);

  bool failed = false;
  opj_set_error_handler(codec.get(), OnError, &failed);
  opj_set_warning_handler(codec.get(), OnQuiet, nullptr);
  opj_set_info_handler(codec.get(), OnQuiet, nullptr);
  opj_dparameters_t dp;
  opj_set_default_decoder_parameters(&dp);
  if (!opj_setup_decoder(codec.get(), &dp)) return progress.Abort();
  // A cut-off stream is a failed read, not a blurred picture reported as a success.
  opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);
  opj_codec_set_threads(codec.get(), IEGlobalSettings().ProcessorCount());

  opj_image_t* raw = nullptr;
  const bool headerOk = opj_read_header(s.get(), codec.get(), &raw);
  std::unique_ptr<opj_image_t, ImageDeleter> image(raw);
  if (!headerOk || failed || !image || !Plausible(*image, ctx.length)) return progress.Abort();
  FillParams(*image, params, res, lab.given);
  if (paramsOnly) return;
  const int32_t wholeW = params.Width, wholeH = params.Height;
  // Reducing by the image's own grid keeps the factor the same for every component.
  const OPJ_UINT32 reduce = reduced ? ReductionFor(codec.get(), *image, params.ShrinkToWidth, params.ShrinkToHeight) : 0;
  reduced = reduce > 0;
  if (reduce > 0 && !opj_set_decoded_resolution_factor(codec.get(), reduce)) return progress.Abort();
  // Decoding costs far more than finding out that no buffer could take the picture.
  const int64_t step = int64_t(1) << std::min<OPJ_UINT32>(reduce, 30);
  if (!TIEBitmap::MayAllocate(int((int64_t(image->x1 - image->x0) + step - 1) / step),
                              int((int64_t(image->y1 - image->y0) + step - 1) / step), ie8g))
    return progress.Abort();

  if (!opj_decode(codec.get(), s.get(), image.get()) || !opj_end_decompress(codec.get(), s.get()) || failed)
    return progress.Abort();
  // Palettes and channel definitions are applied by now: the components may have changed.
  if (image->numcomps == 0 || !image->comps) return progress.Abort();
  FillParams(*image, params, res, lab.given);
  params.SamplesPerPixel = int32_t(image->numcomps);
  if (image->icc_profile_buf && image->icc_profile_len > 0)
    params.InputICCProfile.LoadFromBuffer(image->icc_profile_buf, image->icc_profile_len);

  TJp2Layout layout;
  layout.lab = lab;
  if (!BuildLayout(*image, lab.given, layout)) return progress.Abort();
  const TIEPixelFormat fmt = Jp2TargetFormat(layout, params.NativePixelFormat);
  if (!Jp2WriteRows(layout, bitmap, fmt, progress)) return progress.Abort();
  Jp2ApplyProfile(bitmap, params);
  if (reduced) {
    params.ShrunkFromWidth = wholeW;
    params.ShrunkFromHeight = wholeH;
  }
}

}  // namespace

void ReadJpeg2000Stream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                        TProgressRec& progress, int32_t fallbackFileType) {
  const int64_t start = stream.Position();
  bool reduced = !paramsOnly && params.ShrinkToWidth > 0 && params.ShrinkToHeight > 0;
  try {
    Decode(stream, bitmap, params, paramsOnly, progress, fallbackFileType, reduced);
    // A tile with fewer resolution levels than the main header promised refuses the reduction:
    // the image is then read whole.
    if (reduced && progress.Aborting && progress.Aborted() && !progress.Cancelled()) {
      *progress.Aborting = false;
      reduced = false;
      stream.SetPosition(start);
      Decode(stream, bitmap, params, paramsOnly, progress, fallbackFileType, reduced);
    }
  } catch (...) {
    progress.Abort();
  }
}
