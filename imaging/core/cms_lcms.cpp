// The colour-management engine on Little CMS: the default CMYK converters and embedded-profile
// transforms. Transforms are made once and shared; they are created without the engine's
// one-pixel cache, which is what makes one transform safe on several threads at once.
#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "imaging/core/cms.h"
#include "imaging/core/globals.h"
#include "imaging/core/platform/system.h"

namespace {

// The default CMYK converters use a freely licensed characterised (SWOP) press profile
// (IEDefaultCmykProfileFiles); without one the plain formula applies.

constexpr cmsUInt32Number kFlags = cmsFLAGS_NOCACHE;
// Gray input taken from the first byte of a blue-green-red triple.
constexpr cmsUInt32Number kGrayOfBGR = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(2);

struct Profile {
  cmsHPROFILE h = nullptr;
  explicit Profile(cmsHPROFILE p) : h(p) {}
  ~Profile() {
    if (h) cmsCloseProfile(h);
  }
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;
};

struct Transform {
  cmsHTRANSFORM h = nullptr;
  explicit Transform(cmsHTRANSFORM t) : h(t) {}
  ~Transform() {
    if (h) cmsDeleteTransform(h);
  }
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;
};

struct DefaultCmyk {
  std::unique_ptr<Transform> toBGR, toCMYK;
};

const DefaultCmyk& Defaults() {
  static const DefaultCmyk* d = [] {
    auto* r = new DefaultCmyk();  // lives for the process: converters may run during exit
    for (const std::string& path : IEDefaultCmykProfileFiles()) {
      Profile cmyk(cmsOpenProfileFromFile(path.c_str(), "r"));
      if (!cmyk.h || cmsGetColorSpace(cmyk.h) != cmsSigCmykData) continue;
      Profile srgb(cmsCreate_sRGBProfile());
      if (!srgb.h) break;
      cmsHTRANSFORM a = cmsCreateTransform(cmyk.h, TYPE_CMYK_8_REV, srgb.h, TYPE_BGR_8, INTENT_PERCEPTUAL, kFlags);
      cmsHTRANSFORM b = cmsCreateTransform(srgb.h, TYPE_BGR_8, cmyk.h, TYPE_CMYK_8_REV, INTENT_PERCEPTUAL, kFlags);
      if (a) r->toBGR = std::make_unique<Transform>(a);
      if (b) r->toCMYK = std::make_unique<Transform>(b);
      if (a) break;
    }
    return r;
  }();
  return *d;
}

class LcmsTransform : public TIEIccTransform {
 public:
  explicit LcmsTransform(std::shared_ptr<Transform> t) : t_(std::move(t)) {}
  void Apply(const uint8_t* in, uint8_t* bgrOut, int count) override {
    if (count > 0) cmsDoTransform(t_->h, in, bgrOut, cmsUInt32Number(count));
  }

 private:
  std::shared_ptr<Transform> t_;
};

// Recent embedded-profile transforms: a batch of photos usually carries the same profile, and
// building a transform costs far more than applying it to a small image.
struct CacheEntry {
  std::vector<uint8_t> raw;
  bool cmyk = false;
  std::shared_ptr<Transform> transform;
};
constexpr size_t kCacheSize = 8;
std::mutex cacheLock;
std::deque<CacheEntry>& Cache() {
  static auto* c = new std::deque<CacheEntry>();
  return *c;
}

std::shared_ptr<Transform> MakeToSRGB(const std::vector<uint8_t>& raw, bool cmyk) {
  Profile src(cmsOpenProfileFromMem(raw.data(), cmsUInt32Number(raw.size())));
  if (!src.h) return nullptr;
  cmsUInt32Number inFormat = 0;
  switch (cmsGetColorSpace(src.h)) {
    case cmsSigCmykData:
      if (!cmyk) return nullptr;
      inFormat = TYPE_CMYK_8_REV;
      break;
    case cmsSigRgbData:
      if (cmyk) return nullptr;
      inFormat = TYPE_BGR_8;
      break;
    case cmsSigGrayData:
      if (cmyk) return nullptr;
      inFormat = kGrayOfBGR;
      break;
    default:
      return nullptr;
  }
  Profile srgb(cmsCreate_sRGBProfile());
  if (!srgb.h) return nullptr;
  cmsHTRANSFORM t = cmsCreateTransform(src.h, inFormat, srgb.h, TYPE_BGR_8, INTENT_PERCEPTUAL, kFlags);
  if (!t) return nullptr;
  return std::make_shared<Transform>(t);
}

// Converts runs of equal neighbours once: that is the work the engine's one-pixel cache saves,
// which the shared transforms go without. Flat areas then cost next to nothing.
void CmykRunsToBGR(cmsHTRANSFORM t, const uint8_t* cmyk, uint8_t* bgr, int count) {
  constexpr int kChunk = 1024;
  uint32_t unique[kChunk];
  int runs[kChunk];
  uint8_t converted[kChunk * 3];
  int i = 0;
  while (i < count) {
    const int start = i;
    int n = 0;
    while (i < count && n < kChunk) {
      uint32_t v;
      std::memcpy(&v, cmyk + 4 * int64_t(i), 4);
      int j = i + 1;
      while (j < count && std::memcmp(cmyk + 4 * int64_t(j), &v, 4) == 0) ++j;
      unique[n] = v;
      runs[n++] = j - i;
      i = j;
    }
    cmsDoTransform(t, unique, converted, cmsUInt32Number(n));
    uint8_t* o = bgr + 3 * int64_t(start);
    for (int k = 0; k < n; ++k)
      for (int r = 0; r < runs[k]; ++r, o += 3) std::memcpy(o, converted + 3 * k, 3);
  }
}

}  // namespace

bool IECmsAvailable() { return true; }

bool IEDefaultCmykProfileLoaded() { return Defaults().toBGR != nullptr; }

void IEDefaultCMYKToBGR(const uint8_t* cmyk, uint8_t* bgr, int count) {
  if (count <= 0) return;
  if (IEGlobalSettings().CmykColorManagement) {
    if (const auto& t = Defaults().toBGR) {
      CmykRunsToBGR(t->h, cmyk, bgr, count);
      return;
    }
  }
  IEPlainCMYKToBGR(cmyk, bgr, count);
}

void IEDefaultBGRToCMYK(const uint8_t* bgr, uint8_t* cmyk, int count) {
  if (count <= 0) return;
  if (IEGlobalSettings().CmykColorManagement) {
    if (const auto& t = Defaults().toCMYK) {
      cmsDoTransform(t->h, bgr, cmyk, cmsUInt32Number(count));
      return;
    }
  }
  IEPlainBGRToCMYK(bgr, cmyk, count);
}

std::unique_ptr<TIEIccTransform> TIEIccTransform::ToSRGB(const TIEICC& source, bool sourceIsCMYK) {
  if (!source.IsValid()) return nullptr;
  std::lock_guard<std::mutex> g(cacheLock);
  auto& cache = Cache();
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->cmyk == sourceIsCMYK && it->raw == source.Raw) {
      auto t = it->transform;
      if (it != cache.begin()) {
        CacheEntry e = std::move(*it);
        cache.erase(it);
        cache.push_front(std::move(e));
      }
      return std::make_unique<LcmsTransform>(std::move(t));
    }
  }
  auto t = MakeToSRGB(source.Raw, sourceIsCMYK);
  if (!t) return nullptr;
  cache.push_front(CacheEntry{source.Raw, sourceIsCMYK, t});
  if (cache.size() > kCacheSize) cache.pop_back();
  return std::make_unique<LcmsTransform>(std::move(t));
}

std::vector<uint8_t> IEMakeRgbProfile(const TIEChromaticities& c, TIETransfer transfer) {
  // Parametric type 4: Y = (aX + b)^g above d, cX below; {g, a, b, c, d}.
  cmsFloat64Number curve[5];
  switch (transfer) {
    case TIETransfer::sRGB: {
      const cmsFloat64Number v[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
      std::copy(v, v + 5, curve);
      break;
    }
    case TIETransfer::Rec709: {
      const cmsFloat64Number v[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
      std::copy(v, v + 5, curve);
      break;
    }
    case TIETransfer::Linear: {
      const cmsFloat64Number v[5] = {1, 1, 0, 1, 0};
      std::copy(v, v + 5, curve);
      break;
    }
    case TIETransfer::Gamma22:
    case TIETransfer::Gamma28: {
      const cmsFloat64Number v[5] = {transfer == TIETransfer::Gamma22 ? 2.2 : 2.8, 1, 0, 0, 0};
      std::copy(v, v + 5, curve);
      break;
    }
  }
  cmsToneCurve* tone = cmsBuildParametricToneCurve(nullptr, 4, curve);
  if (!tone) return {};
  cmsToneCurve* curves[3] = {tone, tone, tone};
  const cmsCIExyY white = {c.wx, c.wy, 1.0};
  const cmsCIExyYTRIPLE primaries = {{c.rx, c.ry, 1.0}, {c.gx, c.gy, 1.0}, {c.bx, c.by, 1.0}};
  Profile p(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(tone);
  if (!p.h) return {};
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(p.h, nullptr, &size) || size == 0) return {};
  std::vector<uint8_t> out(size);
  if (!cmsSaveProfileToMem(p.h, out.data(), &size)) return {};
  out.resize(size);
  return out;
}
