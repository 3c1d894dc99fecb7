// The colour description of a HEIF image as an ICC profile.
#include <libheif/heif.h>

#include "imaging/codecs/heif/heif.h"
#include "imaging/core/cms.h"

std::vector<uint8_t> HeifColorProfile(const heif_image_handle* handle) {
  std::vector<uint8_t> icc(heif_image_handle_get_raw_color_profile_size(handle));
  if (!icc.empty() && heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok) return icc;
  heif_color_profile_nclx* nclx = nullptr;
  const heif_error got = heif_image_handle_get_nclx_color_profile(handle, &nclx);
  // The library hands out its record even with some errors (primaries it does not know).
  struct Free {
    heif_color_profile_nclx* p;
    ~Free() {
      if (p) heif_nclx_color_profile_free(p);
    }
  } release{nclx};
  if (got.code != heif_error_Ok || !nclx) return {};
  const TIEChromaticities c{nclx->color_primary_red_x,   nclx->color_primary_red_y,  nclx->color_primary_green_x,
                            nclx->color_primary_green_y, nclx->color_primary_blue_x, nclx->color_primary_blue_y,
                            nclx->color_primary_white_x, nclx->color_primary_white_y};
  return IEProfileFromColourNumbers(nclx->color_primaries, c, nclx->transfer_characteristics);
}
