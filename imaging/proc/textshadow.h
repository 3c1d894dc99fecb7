// The soft shadow of vector objects, worked on the colour and alpha planes of the blended path.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/proc/imagevect.h"
#include "imaging/proc/textbox.h"

// Pixels the shadow may reach beyond the object on each side.
int IEShadowMargin(const TIEVSoftShadow& shadow);

// Gaussian taps of standard deviation r summing to about 65536, trimmed to the non-zero ones
// (odd count, centre in the middle).
std::vector<int32_t> IEGaussianKernel(double r);

// Applies the shadow of the object painted in `object` to planes covering `plane` (colour: B, G, R
// per pixel; alpha: one byte per pixel). `image` bounds every area. Returns the area that may have
// changed, which the caller blends.
TIERect IEApplySoftShadow(const TIEVSoftShadow& shadow, const TIERect& plane, const TIERect& image,
                          const TIERect& object, uint8_t* color, uint8_t* alpha);
