#include "engine/sizetarget.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/outputoptions.h"
#include "imaging/core/imageio.h"
#include "imaging/core/registry.h"
#include "imaging/core/stream.h"

namespace {

// The quality field of a type and the range the search walks. Slope: how fast the file grows with
// the quality (d ln(bytes) / d quality) in the middle of the range, measured on photos; only the
// first guess uses it.
struct TQualityKnob {
  int32_t TIOParamsVals::*Field = nullptr;
  int Low = 0, High = 100, Start = 75;
  double Slope = 0.025;
};

bool KnobOf(const std::string& ext, TQualityKnob& knob) {
  const std::string e = IELowerCase(ext);
  if (e == ".jpg" || e == ".jpeg") knob = {&TIOParamsVals::JpegQuality, 1, 100, 80, 0.03};
  else if (e == ".webp") knob = {&TIOParamsVals::WebPQuality, 0, 100, 75, 0.02};
  else if (e == ".jxl") knob = {&TIOParamsVals::JxlQuality, 0, 100, 80, 0.03};
  else if (e == ".avif") knob = {&TIOParamsVals::AvifQuality, 0, 100, 60, 0.03};
  else return false;
  return true;
}

std::string TypeName(const std::string& ext) {
  std::string t = IEUpperCase(ext.empty() ? ext : ext.substr(1));
  if (t == "JXL") return "JPEG XL";
  if (t == "TIF") return "TIFF";
  return t;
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
  for (;;) {
    if (!encode(q)) return {};
    if (sizes[q] <= limit) {
      okQ = q;
      okBytes.swap(lastBytes);
    } else {
      badQ = q;
    }
    if (okQ >= 0 && double(sizes[okQ]) >= double(limit) * (1 - kSizeTargetTolerance)) break;
    if (okQ == knob.High || badQ <= knob.Low || badQ - okQ <= 1) break;
    // Next guess: along the line through the bracket in log(bytes), or from the one side known
    // with the type's usual slope; always strictly inside the bracket.
    const int lo = std::max(okQ, knob.Low - 1), hi = std::min(badQ, knob.High + 1);
    double guess;
    if (okQ >= 0 && badQ <= knob.High) {
      const double a = logSize(okQ), b = logSize(badQ);
      guess = b > a ? okQ + (goal - a) * (badQ - okQ) / (b - a) : (okQ + badQ) / 2.0;
    } else {
      const int known = okQ >= 0 ? okQ : badQ;
      guess = known + (goal - logSize(known)) / knob.Slope;
    }
    int next = int(std::lround(guess));
    // Interpolation can creep along one side of a bent curve; halve the bracket when it would.
    if (okQ >= 0 && badQ <= knob.High && (next <= lo + 1 || next >= hi - 1) && hi - lo > 4) next = (lo + hi) / 2;
    q = std::clamp(next, lo + 1, hi - 1);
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
