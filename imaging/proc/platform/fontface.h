// Finding and opening an installed face: the system's own font lists (fontconfig on Linux; the
// fonts folders and the registry's list on Windows).
#pragma once

#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

struct TIEFaceMatch {
  std::string File;  // "" when the machine has no face at all
  int Index = 0;     // the face in a collection
  bool Bold = false;    // the face is heavy itself (semibold or more): no emboldening needed
  bool Italic = false;  // the face slants itself: no oblique needed
};

// The best installed scalable face for a family, a weight (100..900) and a slant. A missing family
// falls back to the best match, as the system's own matching would. Uncached; may read every font.
TIEFaceMatch IEMatchFace(const std::string& family, int weight, bool italic);

// Opens the face of a match, as FT_New_Face does (the file name taken as UTF-8).
FT_Error IEOpenFace(FT_Library library, const TIEFaceMatch& match, FT_Face* face);
