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
  const int primaries = nclx->color_primaries;
  TIETransfer transfer;
  switch (nclx->transfer_characteristics) {
    case heif_transfer_characteristic_unspecified:
    case heif_transfer_characteristic_IEC_61966_2_1: transfer = TIETransfer::sRGB; break;
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit: transfer = TIETransfer::Rec709; break;
    case heif_transfer_characteristic_linear: transfer = TIETransfer::Linear; break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M: transfer = TIETransfer::Gamma22; break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G: transfer = TIETransfer::Gamma28; break;
    default: return {};  // high dynamic range curves need tone mapping, not a profile
  }
  const bool srgbPrimaries = primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                             primaries == heif_color_primaries_unspecified;
  // Stills tagged with the video curve are shown as sRGB everywhere; only other primaries or a
  // linear curve change the colours.
  if (srgbPrimaries && transfer != TIETransfer::Linear && transfer != TIETransfer::Gamma28) return {};
  const TIEChromaticities c{nclx->color_primary_red_x,   nclx->color_primary_red_y,  nclx->color_primary_green_x,
                            nclx->color_primary_green_y, nclx->color_primary_blue_x, nclx->color_primary_blue_y,
                            nclx->color_primary_white_x, nclx->color_primary_white_y};
  if (c.ry <= 0 || c.gy <= 0 || c.by <= 0 || c.wy <= 0) return {};
  return IEMakeRgbProfile(c, transfer);
}
