/*
 * Turns decoded TIFF sample rows into the bitmap's pixel formats. ChoosePixelFormat picks the
 * bitmap format from the page fields, and ChunkRowBytes gives how many bytes one decoded chunk row
 * holds. TRowConverter::Init runs once per page: it checks that the sample layout can be converted
 * to the chosen format and builds its tables (palette, value scaling, fixed-point YCbCr). Only
 * after Init returns true may Convert, ConvertYCbCrUnits or ConvertYCbCrPlanar be called; they
 * reuse scratch buffers held in the converter between calls.
 */
#include "imaging/codecs/tiff/tiffread_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/cms.h"
#include "imaging/core/globals.h"

namespace tiffr {

namespace {

// To8 keeps the high byte. To16 multiplies by 257, so 0xFF becomes 0xFFFF and 0x80 becomes 0x8080.
inline uint8_t To8(uint8_t v) { return v; }
inline uint8_t To8(uint16_t v) { return uint8_t(v >> 8); }
inline uint16_t To16(uint8_t v) { return uint16_t(v * 257); }
inline uint16_t To16(uint16_t v) { return v; }
template <class T>
constexpr T MaxOf() {
  // All bits set, which is 255 or 65535. It serves as the XOR mask that inverts a sample and as
  // the full alpha.
  return T(~T(0));
}

// Decodes an IEEE half: subnormals are mant times 2^-24, normals are (mant|0x400) times
// 2^(exp-25). For example 0x3C00 has exp 15 and mant 0, giving 1024 times 2^-10, which is 1.0.
float HalfToFloat(uint16_t h) {
  const int sign = h >> 15, exp = (h >> 10) & 0x1F, mant = h & 0x3FF;
  float v;
  if (exp == 0) v = std::ldexp(float(mant), -24);
  else if (exp == 31) v = mant ? NAN : INFINITY;
  else v = std::ldexp(float(mant | 0x400), exp - 25);
  return sign ? -v : v;
}

uint16_t UnitTo16(double x) {
  if (!(x > 0)) return 0;  // NaN and negatives
  if (x >= 1) return 65535;
  return uint16_t(x * 65535.0 + 0.5);
}

// Assembles up to 8 bytes, first byte lowest unless big.
uint64_t ReadWord(const uint8_t* p, int bytes, bool big) {
  uint64_t v = 0;
  for (int b = 0; b < bytes; ++b) v |= uint64_t(p[b]) << (8 * (big ? bytes - 1 - b : b));
  return v;
}

// The count of colour samples ahead of any extra sample. Init uses it to place the alpha index.
int ColourChannels(uint32_t photometric) {
  switch (photometric) {
    case kPhotoRGB: case kPhotoYCbCr: case kPhotoCIELab: return 3;
    case kPhotoSeparated: return 4;
    default: return 1;
  }
}

// RGB pages with fewer than three samples are shown as gray (and gray plus alpha).
uint32_t EffectivePhotometric(const TTIFFReaderContext& ctx) {
  if (ctx.Photometric == kPhotoRGB && ctx.SamplesPerPixel < 3) return kPhotoBlackIsZero;
  return ctx.Photometric;
}

}  // namespace

// True in any of these cases: two 8-bit samples even without ExtraSamples, four-sample RGB, four
// or more samples with any ExtraSamples entry, or at least two samples whose first extra sample is
// 1.
bool PageHasAlpha(const TTIFFReaderContext& ctx) {
  const int s = ctx.SamplesPerPixel;
  const auto& es = ctx.ExtraSamples;
  return (s == 4 && !es.empty() && es[0] == 2) || (s >= 4 && !es.empty()) || (s == 2 && ctx.BitsPerSample == 8) ||
         (s >= 2 && !es.empty() && es[0] == 1) || (s == 4 && ctx.Photometric == kPhotoRGB);
}

// Bilevel pages always give ie1g and Lab pages always give ieCIELab, whether or not native is set.
// Apart from those, a non-native read always gets 24-bit RGB. A native read keeps 8-bit palette,
// 8-bit gray and 9..16-bit integer gray (widened to ie16g), CMYK at 8 bits with four or more
// samples or 16 bits with exactly four, and 16-bit three-sample RGB. Float gray falls to 24-bit
// RGB.
TIEPixelFormat ChoosePixelFormat(const TTIFFReaderContext& ctx, bool native) {
  const int b = ctx.BitsPerSample, s = ctx.SamplesPerPixel;
  const uint32_t p = EffectivePhotometric(ctx);
  if (b == 1 && s == 1 && p != kPhotoPalette) return ie1g;
  if (p == kPhotoCIELab) return ieCIELab;
  if (!native) return ie24RGB;
  const bool integer = ctx.SampleFormat != kFormatFloat;
  if (p == kPhotoPalette && b == 8 && s <= 2) return ie8p;
  if ((p == kPhotoWhiteIsZero || p == kPhotoBlackIsZero) && integer) {
    if (b == 8) return ie8g;
    if (b > 8 && b <= 16) return ie16g;
  }
  if (p == kPhotoSeparated && ((b == 8 && s >= 4) || (b == 16 && s == 4))) return ieCMYK;
  if (p == kPhotoRGB && b == 16 && s == 3) return ieRGB48;
  return ie24RGB;
}

// Data units appear only when the pixels are not JPEG-coded, since the JPEG decoder undoes
// subsampling itself.
bool IsSubsampledYCbCr(const TTIFFReaderContext& ctx) {
  return ctx.Photometric == kPhotoYCbCr && ctx.Compression != kCompJPEG && !ctx.OldJpeg &&
         (ctx.SubsamplingH != 1 || ctx.SubsamplingV != 1);
}

// Planar pages count one sample per pixel. For example, 10 pixels of 3 samples at 12 bits make 360
// bits, which is 45 bytes. Subsampled units: width 5 with H=2 and V=2 gives 3 units of 2*2+2
// bytes, so 18 bytes spanning two pixel rows.
int64_t ChunkRowBytes(const TTIFFReaderContext& ctx, int64_t width) {
  const int64_t spp = ctx.PlanarConfig == 2 ? 1 : ctx.SamplesPerPixel;
  if (IsSubsampledYCbCr(ctx) && ctx.PlanarConfig == 1) {
    // One row of data units: SubsamplingV pixel rows.
    const int64_t units = width / ctx.SubsamplingH + (width % ctx.SubsamplingH != 0);
    return units * (int64_t(ctx.SubsamplingH) * ctx.SubsamplingV + 2);
  }
  const int64_t bits = width * spp * ctx.BitsPerSample;
  return bits / 8 + (bits % 8 != 0);
}

// Copies count bits, most significant bit first, to bit x0 of dst. A byte-aligned start copies
// whole bytes and masks the last one so that bits beyond count keep their values: count 11 gives 1
// whole byte and a 0xE0 mask. Any other start writes bit by bit.
void CopyBits(const uint8_t* src, int64_t count, uint8_t* dst, int64_t x0, bool invert) {
  const uint8_t flip = invert ? 0xFF : 0x00;
  if (x0 % 8 == 0) {
    uint8_t* d = dst + x0 / 8;
    const int64_t whole = count / 8;
    for (int64_t i = 0; i < whole; ++i) d[i] = uint8_t(src[i] ^ flip);
    const int rest = int(count % 8);
    if (rest) {
      const uint8_t mask = uint8_t(0xFF << (8 - rest));
      d[whole] = uint8_t((d[whole] & ~mask) | ((src[whole] ^ flip) & mask));
    }
    return;
  }
  for (int64_t i = 0; i < count; ++i) {
    const bool bit = ((src[i >> 3] >> (7 - (i & 7))) & 1) ^ (invert ? 1 : 0);
    const int64_t x = x0 + i;
    if (bit) dst[x >> 3] = uint8_t(dst[x >> 3] | (0x80 >> (x & 7)));
    else dst[x >> 3] = uint8_t(dst[x >> 3] & ~(0x80 >> (x & 7)));
  }
}

// The fields are stored before the checks, so after a false the converter is partly set and must
// not be used.
bool TRowConverter::Init(const TTIFFReaderContext& ctx, TIEPixelFormat target, bool alpha,
                         const std::vector<TRGB>& palette) {
  target_ = target;
  bits_ = ctx.BitsPerSample;
  spp_ = ctx.SamplesPerPixel;
  planes_ = ctx.Planes();
  format_ = ctx.SampleFormat;
  big_ = ctx.BigEndian;
  subH_ = ctx.SubsamplingH;
  subV_ = ctx.SubsamplingV;
  const bool fax = ctx.Compression == kCompMH || ctx.Compression == kCompG3 || ctx.Compression == kCompG4;
  const uint32_t p = EffectivePhotometric(ctx);
  // Subsampled data units are converted through the YCbCr tables: no other reading of them.
  if (IsSubsampledYCbCr(ctx) && (p != kPhotoYCbCr || target == ie1g)) return false;

  // Allowed: integer sizes 1..32 or 64, and float sizes 16, 32 or 64 only.
  if (bits_ < 1 || bits_ > 64 || spp_ < 1) return false;
  if (format_ == kFormatFloat && bits_ != 16 && bits_ != 32 && bits_ != 64) return false;
  if (bits_ > 32 && bits_ != 64) return false;

  if (target == ie1g) {
    kind_ = Kind::Bilevel;
    // Fax decoders deliver 1 = white; raw data of a white-is-zero page has 0 = white.
    invert_ = fax ? p == kPhotoBlackIsZero : p == kPhotoWhiteIsZero;
    return true;
  }
  if (fax) return false;  // fax codings hold two-level rows only

  switch (p) {
    case kPhotoWhiteIsZero: case kPhotoBlackIsZero: case kPhotoMask: kind_ = Kind::Gray; break;
    case kPhotoPalette:
      if (bits_ > 16 || format_ == kFormatFloat) return false;
      kind_ = Kind::Palette;
      break;
    case kPhotoRGB: kind_ = Kind::RGB; break;
    case kPhotoSeparated:
      if (spp_ < 4) return false;
      kind_ = Kind::CMYK;
      break;
    case kPhotoCIELab:
      if (spp_ < 3 || (bits_ != 8 && bits_ != 16) || format_ == kFormatFloat) return false;
      kind_ = Kind::Lab;
      break;
    case kPhotoYCbCr:
      if (spp_ < 3 || bits_ != 8) return false;
      if (subH_ != 1 && subH_ != 2 && subH_ != 4) return false;
      if (subV_ != 1 && subV_ != 2 && subV_ != 4) return false;
      kind_ = Kind::YCbCr;
      break;
    default: return false;
  }
  invert_ = p == kPhotoWhiteIsZero;
  const int colour = kind_ == Kind::Gray || kind_ == Kind::Palette ? 1 : ColourChannels(p);
  // Alpha is the sample right after the colour samples, kept only when it was asked for and a
  // sample exists there; four-sample RGB gives index 3.
  alphaIndex_ = alpha && spp_ > colour ? colour : -1;
  // Premultiplied colour is divided out again where the alpha is kept; without it, colour over
  // black is the right flattening.
  associated_ = alphaIndex_ >= 0 && !ctx.ExtraSamples.empty() && ctx.ExtraSamples[0] == 1 &&
                (kind_ == Kind::Gray || kind_ == Kind::RGB);
  // 8-bit integer samples skip Unpack and are converted straight from bytes. Palette indexes stay
  // unscaled.
  eightBit_ = bits_ == 8 && format_ != kFormatFloat;
  rawIndex_ = kind_ == Kind::Palette;

  if (kind_ == Kind::Palette) {
    // At most 16 bits, so at most 65536 entries. The default ramp spreads the levels evenly: at 4
    // bits, index 1 becomes 1*255/15 = 17. Resizing to at least n keeps every index inside the
    // palette, while a longer ColorMap is kept whole.
    const size_t n = size_t(1) << bits_;
    palette_ = palette;
    if (palette_.empty()) {
      // No ColorMap: indexes read as gray levels.
      palette_.resize(n);
      for (size_t i = 0; i < n; ++i) {
        const uint8_t g = uint8_t(n > 1 ? i * 255 / (n - 1) : 0);
        palette_[i] = TRGB{g, g, g};
      }
    }
    palette_.resize(std::max(n, palette_.size()));
  }
  // Used only for packed sizes under 16 bits. It maps each value onto 0..65535 with rounding: at 4
  // bits the max is 15, and 1 becomes (65535+7)/15 = 4369.
  if (!eightBit_ && format_ != kFormatFloat && bits_ < 16 && !rawIndex_) {
    const uint32_t max = (1u << bits_) - 1;
    scale_.resize(size_t(max) + 1);
    for (uint32_t v = 0; v <= max; ++v) scale_[v] = uint16_t((uint64_t(v) * 65535 + max / 2) / max);
  }
  if (kind_ == Kind::YCbCr) {
    const double lr = ctx.YCbCrCoefficients[0], lg = ctx.YCbCrCoefficients[1], lb = ctx.YCbCrCoefficients[2];
    double rbw[6];
    std::copy(ctx.ReferenceBlackWhite, ctx.ReferenceBlackWhite + 6, rbw);
    // An equal pair would divide by zero below, so all six values fall back to the full-range
    // defaults.
    if (!(rbw[1] != rbw[0]) || !(rbw[3] != rbw[2]) || !(rbw[5] != rbw[4])) {
      const double def[6] = {0, 255, 128, 255, 128, 255};
      std::copy(def, def + 6, rbw);
    }
    // Green divides the G terms, so it must be positive. Otherwise, or when red or blue is not
    // finite, the BT.601 weights are used.
    const bool coefOk = lg > 0 && std::isfinite(lr) && std::isfinite(lb);
    const double LR = coefOk ? lr : 0.299, LG = coefOk ? lg : 0.587, LB = coefOk ? lb : 0.114;
    crR_.resize(256);
    cbB_.resize(256);
    crG_.resize(256);
    cbG_.resize(256);
    yOff_.resize(256);
    // Far beyond any visible value, yet three terms summed still fit an int32: a hostile
    // ReferenceBlackWhite must not overflow the sums of YCbCrToBGR.
    auto fixed = [](double v) {
      constexpr double kLimit = double(1 << 28);
      return v == v ? int32_t(std::lround(std::clamp(v * 65536, -kLimit, kLimit))) : 0;
    };
    // For each byte value, in 16.16 fixed point: Y is scaled to 0..255 across its reference range,
    // and Cb and Cr to about ±127 around their centres. Then R = Y + r, B = Y + b, and G = Y −
    // (LR·r + LB·b)/LG. With the default range, c=255 gives Y 255, or 255*65536.
    for (int c = 0; c < 256; ++c) {
      const double y = (c - rbw[0]) * 255.0 / (rbw[1] - rbw[0]);
      const double cb = (c - rbw[2]) * 127.0 / (rbw[3] - rbw[2]);
      const double cr = (c - rbw[4]) * 127.0 / (rbw[5] - rbw[4]);
      const double r = cr * (2 - 2 * LR), b = cb * (2 - 2 * LB);
      yOff_[size_t(c)] = fixed(y);
      crR_[size_t(c)] = fixed(r);
      cbB_[size_t(c)] = fixed(b);
      crG_[size_t(c)] = fixed(LR * r / LG);
      cbG_[size_t(c)] = fixed(LB * b / LG);
    }
  }
  return true;
}

// Sums the table terms and adds 32768 before dropping the 16 fraction bits, so the result rounds;
// it is then clamped to 0..255. Output is B, G, R, the bitmap's order.
void TRowConverter::YCbCrToBGR(int y, int cb, int cr, uint8_t* bgr) const {
  auto clip = [](int32_t v) { return uint8_t(std::clamp((v + 32768) >> 16, 0, 255)); };
  const int32_t yy = yOff_[size_t(y)];
  bgr[0] = clip(yy + cbB_[size_t(cb)]);
  bgr[1] = clip(yy - cbG_[size_t(cb)] - crG_[size_t(cr)]);
  bgr[2] = clip(yy + crR_[size_t(cr)]);
}

// Turns n samples into 16-bit values. Floats go through UnitTo16, whole-byte integers keep their
// top 16 bits, and packed ones go through scale_ (under 16 bits) or keep their top 16 bits.
void TRowConverter::Unpack(const uint8_t* src, int64_t n, uint16_t* out) const {
  if (format_ == kFormatFloat) {
    for (int64_t i = 0; i < n; ++i) {
      switch (bits_) {
        case 16: out[i] = UnitTo16(HalfToFloat(uint16_t(ReadWord(src + 2 * i, 2, big_)))); break;
        case 32: {
          const uint32_t u = uint32_t(ReadWord(src + 4 * i, 4, big_));
          float f;
          std::memcpy(&f, &u, 4);
          out[i] = UnitTo16(f);
          break;
        }
        default: {
          const uint64_t u = ReadWord(src + 8 * i, 8, big_);
          double d;
          std::memcpy(&d, &u, 8);
          out[i] = UnitTo16(d);
          break;
        }
      }
    }
    return;
  }
  if (bits_ % 8 == 0) {
    // Whole bytes in the file's byte order.
    const int bytes = bits_ / 8;
    for (int64_t i = 0; i < n; ++i) {
      const uint64_t v = ReadWord(src + i * bytes, bytes, big_);
      // A 32-bit 0x12345678 keeps 0x1234. Palette indexes are kept as read.
      out[i] = rawIndex_ ? uint16_t(v) : uint16_t(v >> (bits_ - 16));
    }
    return;
  }
  // Packed most significant bit first, whatever the byte order.
  uint64_t bit = 0;
  // At 12 bits, sample 1 starts at bit 12: byte 1, shift 4, need 2. The value is the low nibble of
  // byte 1 followed by byte 2.
  for (int64_t i = 0; i < n; ++i, bit += uint64_t(bits_)) {
    const uint64_t byte = bit >> 3;
    const int shift = int(bit & 7);
    const int need = (shift + bits_ + 7) / 8;
    uint64_t acc = 0;
    for (int b = 0; b < need; ++b) acc = acc << 8 | src[byte + uint64_t(b)];
    const uint64_t v = (acc >> (need * 8 - shift - bits_)) & ((bits_ == 64 ? 0 : (uint64_t(1) << bits_)) - 1);
    if (rawIndex_) out[i] = uint16_t(v);
    else if (bits_ < 16) out[i] = scale_[size_t(v)];
    else out[i] = uint16_t(v >> (bits_ - 16));
  }
}

// planes holds one pointer per plane, or a single one for contiguous data. count pixels go to dst
// from pixel x0, and alpha to alphaDst at the same x0 when both exist. 8-bit planes are first
// interleaved into scratch; everything else is unpacked to 16 bits per sample.
void TRowConverter::Convert(const uint8_t* const* planes, int64_t count, uint8_t* dst, int64_t x0, uint8_t* alphaDst) {
  if (kind_ == Kind::Bilevel) {
    CopyBits(planes[0], count, dst, x0, invert_);
    return;
  }
  const int64_t n = count * spp_;
  if (eightBit_) {
    if (planes_ == 1) {
      ConvertSamples<uint8_t>(planes[0], count, dst, x0, alphaDst);
      return;
    }
    interleaved_.resize(size_t(n));
    uint8_t* t = interleaved_.data();
    for (int p = 0; p < planes_; ++p)
      for (int64_t x = 0; x < count; ++x) t[x * spp_ + p] = planes[p][x];
    ConvertSamples<uint8_t>(t, count, dst, x0, alphaDst);
    return;
  }
  unpacked_.resize(size_t(n));
  if (planes_ == 1) {
    Unpack(planes[0], n, unpacked_.data());
  } else {
    planeTmp_.resize(size_t(count));
    for (int p = 0; p < planes_; ++p) {
      Unpack(planes[p], count, planeTmp_.data());
      for (int64_t x = 0; x < count; ++x) unpacked_[size_t(x * spp_ + p)] = planeTmp_[size_t(x)];
    }
  }
  ConvertSamples<uint16_t>(unpacked_.data(), count, dst, x0, alphaDst);
}

template <class T>
const T* TRowConverter::Unassociate(const T* s, int64_t count) {
  const int spp = spp_, colour = alphaIndex_;
  unassociated_.resize(size_t(count * spp) * sizeof(T));
  T* out = reinterpret_cast<T*>(unassociated_.data());
  std::memcpy(out, s, size_t(count * spp) * sizeof(T));
  const uint32_t max = MaxOf<T>();
  for (int64_t x = 0; x < count; ++x) {
    T* p = out + x * spp;
    const uint32_t a = p[alphaIndex_];
    if (a == 0 || a == max) continue;
    for (int c = 0; c < colour; ++c) p[c] = T(std::min<uint32_t>(max, uint32_t(p[c]) * max / a));
  }
  return out;
}

template <class T>
void TRowConverter::ConvertSamples(const T* s, int64_t count, uint8_t* dst, int64_t x0, uint8_t* alphaDst) {
  const int spp = spp_;
  if (associated_) s = Unassociate(s, count);
  if (alphaDst && alphaIndex_ >= 0)
    for (int64_t x = 0; x < count; ++x) alphaDst[x0 + x] = To8(s[x * spp + alphaIndex_]);
  const T inv = invert_ ? MaxOf<T>() : T(0);
  switch (kind_) {
    case Kind::Gray:
      switch (target_) {
        case ie8g:
          for (int64_t x = 0; x < count; ++x) dst[x0 + x] = To8(T(s[x * spp] ^ inv));
          break;
        case ie16g: {
          uint16_t* d = reinterpret_cast<uint16_t*>(dst) + x0;
          for (int64_t x = 0; x < count; ++x) d[x] = To16(T(s[x * spp] ^ inv));
          break;
        }
        default: {
          uint8_t* d = dst + 3 * x0;
          for (int64_t x = 0; x < count; ++x, d += 3) d[0] = d[1] = d[2] = To8(T(s[x * spp] ^ inv));
          break;
        }
      }
      break;
    case Kind::Palette: {
      // Indexes above the last entry read it. ie8p takes the index bytes unchanged.
      const size_t last = palette_.size() - 1;
      if (target_ == ie8p) {
        for (int64_t x = 0; x < count; ++x) dst[x0 + x] = uint8_t(s[x * spp]);
        break;
      }
      uint8_t* d = dst + 3 * x0;
      for (int64_t x = 0; x < count; ++x, d += 3) {
        const TRGB& c = palette_[std::min<size_t>(s[x * spp], last)];
        d[0] = c.b;
        d[1] = c.g;
        d[2] = c.r;
      }
      break;
    }
    case Kind::RGB:
      if (target_ == ieRGB48) {
        uint16_t* d = reinterpret_cast<uint16_t*>(dst) + 3 * x0;
        for (int64_t x = 0; x < count; ++x, d += 3) {
          d[0] = To16(s[x * spp]);
          d[1] = To16(s[x * spp + 1]);
          d[2] = To16(s[x * spp + 2]);
        }
      } else {
        uint8_t* d = dst + 3 * x0;
        for (int64_t x = 0; x < count; ++x, d += 3) {
          // 24-bit output reverses R, G, B into B, G, R; ieRGB48 keeps R, G, B.
          d[0] = To8(s[x * spp + 2]);
          d[1] = To8(s[x * spp + 1]);
          d[2] = To8(s[x * spp]);
        }
      }
      break;
    case Kind::CMYK: {
      // ieCMYK keeps 255 - ink; the row converter takes the same layout.
      uint8_t* c = target_ == ieCMYK ? dst + 4 * x0 : nullptr;
      // Other targets fill scratch rows and convert them with the global CMYK-to-BGR function, or
      // the default one when none is set.
      if (!c) {
        cmyk_.resize(size_t(count) * 4);
        c = cmyk_.data();
      }
      for (int64_t x = 0; x < count; ++x)
        for (int k = 0; k < 4; ++k) c[x * 4 + k] = uint8_t(255 - To8(s[x * spp + k]));
      if (target_ != ieCMYK) {
        const TIECMYKRowConverter conv = IEGlobalSettings().CMYKToBGR ? IEGlobalSettings().CMYKToBGR : IEDefaultCMYKToBGR;
        conv(c, dst + 3 * x0, int(count));
      }
      break;
    }
    case Kind::Lab: {
      uint8_t* d = dst + 3 * x0;
      for (int64_t x = 0; x < count; ++x, d += 3) {
        // a and b are signed: their high byte keeps the sign.
        d[0] = To8(s[x * spp]);
        d[1] = To8(s[x * spp + 1]);
        d[2] = To8(s[x * spp + 2]);
      }
      break;
    }
    case Kind::YCbCr: {
      uint8_t* d = dst + 3 * x0;
      for (int64_t x = 0; x < count; ++x, d += 3)
        YCbCrToBGR(To8(s[x * spp]), To8(s[x * spp + 1]), To8(s[x * spp + 2]), d);
      break;
    }
    case Kind::Bilevel:
      break;
  }
}

// Each unit holds h*v luma bytes, row by row, then one Cb and one Cr byte. It fills up to v rows,
// no more than nrows, and skips null rows. With h=2 and count 5 there are 3 units; the last gives
// only pixel 4, and its second luma is dropped.
void TRowConverter::ConvertYCbCrUnits(const uint8_t* units, int64_t count, uint8_t* const* rows, int nrows) {
  const int h = subH_, v = subV_, unitBytes = h * v + 2;
  const int64_t nunits = count / h + (count % h != 0);
  for (int64_t u = 0; u < nunits; ++u) {
    const uint8_t* p = units + u * unitBytes;
    const int cb = p[h * v], cr = p[h * v + 1];
    for (int r = 0; r < v && r < nrows; ++r) {
      if (!rows[r]) continue;
      for (int c = 0; c < h; ++c) {
        const int64_t x = u * h + c;
        if (x >= count) break;
        YCbCrToBGR(p[r * h + c], cb, cr, rows[r] + 3 * x);
      }
    }
  }
}

// Chroma planes hold one sample per subH_ pixels, so pixel x reads chroma x/subH_. The chroma rows
// passed in serve every luma row.
void TRowConverter::ConvertYCbCrPlanar(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int64_t count,
                                       uint8_t* dst, int64_t x0) {
  uint8_t* d = dst + 3 * x0;
  for (int64_t x = 0; x < count; ++x, d += 3) YCbCrToBGR(y[x], cb[x / subH_], cr[x / subH_], d);
}

}  // namespace tiffr
