#include "engine/sizetarget.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "engine/outputoptions.h"
#include "imaging/core/imageio.h"
#include "imaging/core/registry.h"
#include "imaging/core/stream.h"

namespace {

// The quality field of a type, the range the search walks, and the axis along which the file's
// log size grows about linearly: the encoder's own step size where there is one (JPEG's table
// scale, JPEG XL's distance), else the quality. Slope: d ln(bytes) / d axis on photos, for the
// first guess only.
struct TQualityKnob {
  int32_t TIOParamsVals::*Field = nullptr;
  int Low = 0, High = 100, Start = 75;
  double Slope = 0.025;
  double (*Axis)(int q) = nullptr;
};

double Linear(int q) { return q; }
// libjpeg scales its tables by 5000 / q below 50 and by 200 - 2q above (in per cent).
double JpegAxis(int q) { return -std::log(q < 50 ? 5000.0 / std::max(q, 1) : std::max(200.0 - 2 * q, 1.0)); }
// The encoder's distance: 0.1 + 0.09 (100 - q) from 30 up, growing faster below.
double JxlAxis(int q) { return -std::log(q >= 30 ? 0.1 + 0.09 * (100 - q) : 6.4 + 0.6 * (30 - q)); }

bool KnobOf(const std::string& ext, TQualityKnob& knob) {
  const std::string e = IELowerCase(ext);
  if (e == ".jpg" || e == ".jpeg") knob = {&TIOParamsVals::JpegQuality, 1, 100, 80, 0.6, JpegAxis};
  else if (e == ".webp") knob = {&TIOParamsVals::WebPQuality, 0, 100, 75, 0.03, Linear};
  // 100 is lossless JPEG XL, a jump no lossy quality leads up to.
  else if (e == ".jxl") knob = {&TIOParamsVals::JxlQuality, 0, 99, 80, 0.8, JxlAxis};
  else if (e == ".avif") knob = {&TIOParamsVals::AvifQuality, 0, 100, 60, 0.03, Linear};
  else return false;
  return true;
}

std::string TypeName(const std::string& ext) {
  const std::string e = IELowerCase(ext);
  if (e == ".webp") return "WebP";
  if (e == ".jxl") return "JPEG XL";
  if (e == ".tif") return "TIFF";
  return IEUpperCase(e.empty() ? e : e.substr(1));
}

}  // namespace

bool SizeTargetApplies(const std::string& outputExt, const TIOParamsVals& p, std::string* why) {
  auto no = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  TQualityKnob knob;
  if (!KnobOf(outputExt, knob)) return no(TypeName(outputExt) + " files have no quality to choose");
  const std::string e = IELowerCase(outputExt);
  if ((e == ".webp" && p.WebPLossless) || (e == ".avif" && p.AvifLossless) || (e == ".jxl" && p.JxlLossless))
    return no("lossless " + TypeName(outputExt) + " files have no quality to choose");
  if (e == ".jxl" && p.JxlJpegSource) return no("the JPEG is stored whole");
  return true;
}

TSizeTargetResult EncodeUnderSize(TImageIO& io, const std::string& outputExt, int64_t limit,
                                  const std::atomic<bool>* cancel) {
  TSizeTargetResult result;
  TQualityKnob knob;
  const int32_t code = TImageIO::SaveCodeForExtension(IELowerCase(outputExt));
  if (!KnobOf(outputExt, knob) || code < 0) return result;
  int32_t& quality = io.Params.*knob.Field;

  // Sizes of every encode; the bytes only of the best one that fits and of the last one.
  std::map<int, int64_t> sizes;
  std::vector<uint8_t> okBytes, lastBytes;
  auto encode = [&](int q) {
    if (cancel && cancel->load()) return false;
    quality = q;
    TIEMemoryStream out;
    io.SaveToStream(out, code);
    ++result.Encodes;
    if (io.Aborting) return false;
    lastBytes = std::move(out.Bytes());
    sizes[q] = int64_t(lastBytes.size());
    return true;
  };

  // The bracket: okQ fits (-1: none known yet), badQ overflows (High + 1: none known yet).
  int okQ = -1, badQ = knob.High + 1;
  const double goal = std::log(double(limit) * (1 - kSizeTargetTolerance / 2));
  auto logSize = [&](int q) { return std::log(double(std::max<int64_t>(sizes[q], 1))); };
  int q = knob.Start;
  bool bisect = false;
  for (;;) {
    if (!encode(q)) return {};
    const int width = std::min(badQ, knob.High + 1) - std::max(okQ, knob.Low - 1);
    if (sizes[q] <= limit) {
      okQ = q;
      okBytes.swap(lastBytes);
    } else {
      badQ = q;
    }
    if (okQ >= 0 && double(sizes[okQ]) >= double(limit) * (1 - kSizeTargetTolerance)) break;
    if (okQ == knob.High || badQ <= knob.Low || badQ - okQ <= 1) break;
    const int lo = std::max(okQ, knob.Low - 1), hi = std::min(badQ, knob.High + 1);
    // Interpolation can creep along one side of a bent curve: when a step did not halve the
    // bracket, the next one halves it.
    if (bisect && okQ >= 0 && badQ <= knob.High) {
      q = (lo + hi) / 2;
      bisect = false;
      continue;
    }
    bisect = (hi - lo) * 2 > width;
    // The predicted log size at each quality inside the bracket: along the line through the
    // bracket's ends; with one side known, through the two encodes nearest the goal on that side,
    // or from the one encode with the type's usual slope. The quality predicted nearest the goal.
    std::function<double(int)> predict;
    auto line = [&](int a, int b) {
      const double xa = knob.Axis(a), xb = knob.Axis(b), la = logSize(a), lb = logSize(b);
      return [=](int x) { return xb != xa ? la + (knob.Axis(x) - xa) * (lb - la) / (xb - xa) : la; };
    };
    if (okQ >= 0 && badQ <= knob.High) {
      predict = line(okQ, badQ);
    } else if (sizes.size() >= 2) {
      // All fit: the two highest qualities; all overflow: the two lowest.
      auto first = okQ >= 0 ? std::prev(sizes.end()) : sizes.begin();
      auto second = okQ >= 0 ? std::prev(first) : std::next(first);
      predict = line(first->first, second->first);
    } else {
      const int known = okQ >= 0 ? okQ : badQ;
      const double at = logSize(known);
      predict = [&, known, at](int x) { return at + (knob.Axis(x) - knob.Axis(known)) * knob.Slope; };
    }
    int best = lo + 1;
    for (int c = lo + 1; c < hi; ++c)
      if (std::abs(predict(c) - goal) < std::abs(predict(best) - goal)) best = c;
    q = best;
  }
  if (okQ >= 0) {
    result.Quality = okQ;
    result.Reached = true;
    result.Bytes = std::move(okBytes);
  } else {
    // Nothing fits: the lowest quality, which the loop encoded last.
    result.Quality = knob.Low;
    if (q != knob.Low && !encode(knob.Low)) return {};
    result.Bytes = std::move(lastBytes);
  }
  quality = result.Quality;
  return result;
}

std::string SizeTargetLine(const TSizeTargetResult& r, int64_t limit) {
  const std::string encodes = " (" + std::to_string(r.Encodes) + (r.Encodes == 1 ? " encode" : " encodes") + ") ...";
  const std::string size = ByteSizeText(int64_t(r.Bytes.size()));
  if (r.Reached)
    return "Size target: " + ByteSizeText(limit) + ", quality " + std::to_string(r.Quality) + ", " + size + encodes;
  return "Size target: " + ByteSizeText(limit) + " not reached, quality " + std::to_string(r.Quality) + " gives " +
         size + encodes;
}
