// Size targets: the quality of a lossy output (JPEG, WebP, JPEG XL, AVIF) chosen so that the file
// stays at or under a limit, as large as the limit allows. The image is encoded to memory a few
// times (a first guess, then interpolation and bisection between the qualities known to fit and
// to overflow); the caller writes the chosen bytes once.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class TImageIO;
class TIOParamsVals;

// Stop once an encode that fits is within this share of the limit.
inline constexpr double kSizeTargetTolerance = 0.05;

// Whether a size target can act on an output of that extension with these encoder fields: false
// for the types without a quality, for lossless output and for a JPEG stored whole in JPEG XL, with
// the reason ("PNG files have no quality to choose") in *why.
bool SizeTargetApplies(const std::string& outputExt, const TIOParamsVals& params, std::string* why = nullptr);

struct TSizeTargetResult {
  std::vector<uint8_t> Bytes;  // the encode to write; empty when an encode failed or was stopped
  int Quality = 0;             // its quality
  int Encodes = 0;             // encodes made
  bool Reached = false;        // Bytes fit the limit (else they are the lowest quality's)
};

// Encodes the IO's image as outputExt at the quality that gives the largest file at or under
// limit (the lowest quality when none fits) and leaves that quality in the IO's params. A failed
// encode (Aborting) or a stop ends it with no bytes. Errors the writer raises pass on.
TSizeTargetResult EncodeUnderSize(TImageIO& io, const std::string& outputExt, int64_t limit,
                                  const std::atomic<bool>* cancel = nullptr);

// "Size target: 500 KB, quality 83, 487.2 KB (4 encodes) ..." or, when not reached, "Size target:
// 500 KB not reached, quality 0 gives 612.5 KB (3 encodes) ...".
std::string SizeTargetLine(const TSizeTargetResult& result, int64_t limit);
