// Faces on Linux: fontconfig's best match, FreeType's own file access.
#include <fontconfig/fontconfig.h>

#include <algorithm>

#include "imaging/proc/platform/fontface.h"

// Builds a fontconfig pattern from the request and lets the configuration fill in its defaults. It
// then reads the file, face index, weight and slant back from the best match. When FcInit fails or
// nothing matches, the empty result comes back, with File "".
TIEFaceMatch IEMatchFace(const std::string& family, int weight, bool italic) {
  TIEFaceMatch result;
  if (!FcInit()) return result;
  FcPattern* pat = FcPatternCreate();
  if (!family.empty()) FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // The OpenType weight is clamped to 1..1000 before conversion, so a request of 0 is asked as 1.
  FcPatternAddInteger(pat, FC_WEIGHT, FcWeightFromOpenType(std::clamp(weight, 1, 1000)));
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  // Both substitutions must run before FcFontMatch, so that aliases and default properties are
  // part of the pattern being scored.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &res);
  if (match) {
    FcChar8* file = nullptr;
    int faceWeight = FC_WEIGHT_REGULAR, faceSlant = FC_SLANT_ROMAN;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
      result.File = reinterpret_cast<const char*>(file);
    FcPatternGetInteger(match, FC_INDEX, 0, &result.Index);
    FcPatternGetInteger(match, FC_WEIGHT, 0, &faceWeight);
    FcPatternGetInteger(match, FC_SLANT, 0, &faceSlant);
    // Demibold and heavier count as bold on their own, so the caller adds no emboldening.
    result.Bold = faceWeight >= FC_WEIGHT_DEMIBOLD;
    result.Italic = faceSlant != FC_SLANT_ROMAN;
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pat);
  return result;
}

FT_Error IEOpenFace(FT_Library library, const TIEFaceMatch& match, FT_Face* face) {
  return FT_New_Face(library, match.File.c_str(), match.Index, face);
}
