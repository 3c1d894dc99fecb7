#include "imaging/proc/text.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <tuple>

#ifdef IE_HAVE_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include "imaging/proc/platform/fontface.h"
#endif

namespace {

std::atomic<int> gScreenPpi{96};

// Pixel sizes beyond this gain nothing inside a 32767-pixel box and cost memory per glyph.
constexpr int kMaxEm = 4000;
constexpr int kDefaultEm = 12;
// Glyphs kept per font before the table starts over (a watermark uses a few dozen).
constexpr size_t kMaxGlyphs = 4096;
constexpr size_t kMaxFontsPerThread = 8;

}  // namespace

int IEScreenPixelsPerInch() { return gScreenPpi.load(std::memory_order_relaxed); }

void IESetScreenPixelsPerInch(int ppi) {
  if (ppi > 0) gScreenPpi.store(ppi, std::memory_order_relaxed);
}

int32_t IEFontHeightFromPoints(double points, int pixelsPerInch) {
  double px = std::nearbyint(points * pixelsPerInch / 72.0);
  px = std::clamp(px, -2147483647.0, 2147483647.0);
  return -int32_t(px);
}

#ifdef IE_HAVE_FREETYPE

#if defined(__SANITIZE_ADDRESS__)
#define IE_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IE_LEAK_CHECKED 1
#endif
#endif
#ifdef IE_LEAK_CHECKED
// The one list of leaks inside system libraries for the whole program: fontconfig 2.14 loses a few
// bytes, once, while parsing its configuration files; x265 (the HEVC encoder behind libheif) keeps a
// block of every encoder it closes; dav1d (the AV1 decoder behind libheif) loses the data block of
// a damaged frame it refuses, under libheif's own tools as well; aom (the AV1 encoder behind
// libheif) keeps the buffers it had when the heap refuses one while an encoder starts, and libjxl,
// built without exceptions, loses what it holds when its operator new throws.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libx265.so\nleak:libdav1d.so\nleak:libaom.so\nleak:libjxl.so\n";
}
#endif

namespace {

// The system's best match for a family, weight and slant; a missing family falls back to its best
// match. Cached: matching walks the whole font set.
TIEFaceMatch MatchFace(const std::string& family, int weight, bool italic) {
  static std::mutex lock;
  static std::map<std::tuple<std::string, int, bool>, TIEFaceMatch> cache;
  std::lock_guard<std::mutex> guard(lock);
  auto key = std::make_tuple(family, weight, italic);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  TIEFaceMatch result = IEMatchFace(family, weight, italic);
  cache.emplace(key, result);
  return result;
}

// One FreeType library per thread, shared by that thread's fonts so that it outlives them.
struct TFreeTypeLibrary {
  FT_Library Lib = nullptr;
  TFreeTypeLibrary() {
    if (FT_Init_FreeType(&Lib) != 0) Lib = nullptr;
  }
  ~TFreeTypeLibrary() {
    if (Lib) FT_Done_FreeType(Lib);
  }
};

int Scale(long units, int em, int unitsPerEm) {
  if (unitsPerEm <= 0) return 0;
  return int(std::lround(double(units) * em / unitsPerEm));
}

}  // namespace

class TIETextCache {
 public:
  std::shared_ptr<TIETextFont> Acquire(const TIELogFont& lf) {
    for (auto it = fonts_.begin(); it != fonts_.end(); ++it) {
      if (it->first == lf) {
        fonts_.splice(fonts_.begin(), fonts_, it);
        return fonts_.front().second;
      }
    }
    std::shared_ptr<TIETextFont> font(new TIETextFont());
    Open(*font, lf);
    fonts_.emplace_front(lf, font);
    if (fonts_.size() > kMaxFontsPerThread) fonts_.pop_back();
    return font;
  }

 private:
  void Open(TIETextFont& font, const TIELogFont& lf) {
    if (!library_) library_ = std::make_shared<TFreeTypeLibrary>();
    if (!library_->Lib) return;
    const TIEFaceMatch m = MatchFace(lf.FaceName, lf.Weight, lf.Italic);
    if (m.File.empty()) return;
    FT_Face face = nullptr;
    if (IEOpenFace(library_->Lib, m, &face) != 0) return;
    font.library_ = library_;
    font.face_ = face;
    font.file_ = m.File;
    font.emboldenSynth_ = lf.Weight >= 600 && !m.Bold;
    font.obliqueSynth_ = lf.Italic && !m.Italic;

    const int upem = face->units_per_EM;
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const bool winMetrics = FT_IS_SCALABLE(face) && upem > 0 && os2 && os2->version != 0xFFFF &&
                            os2->usWinAscent + os2->usWinDescent > 0;
    int em = kDefaultEm;
    if (lf.Height < 0) {
      em = lf.Height == std::numeric_limits<int32_t>::min() ? kMaxEm : -lf.Height;
    } else if (lf.Height > 0) {
      // A positive height is the cell (ascent + descent), as the font's line metrics give it.
      long cell = winMetrics ? long(os2->usWinAscent) + os2->usWinDescent : long(face->ascender) - face->descender;
      em = cell > 0 && upem > 0 ? int(std::lround(double(lf.Height) * upem / double(cell))) : lf.Height;
    }
    em = std::clamp(em, 1, kMaxEm);
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(em)) != 0 && face->num_fixed_sizes > 0) FT_Select_Size(face, 0);

    if (winMetrics) {
      font.ascent_ = Scale(os2->usWinAscent, em, upem);
      font.descent_ = Scale(os2->usWinDescent, em, upem);
    } else if (face->size) {
      font.ascent_ = int((face->size->metrics.ascender + 63) >> 6);
      font.descent_ = int((-face->size->metrics.descender + 63) >> 6);
    }
    if (FT_IS_SCALABLE(face) && upem > 0) {
      font.underlineSize_ = std::max(1, Scale(face->underline_thickness, em, upem));
      // FreeType gives the centre of the underline stroke, negative below the baseline.
      font.underlinePos_ = std::max(1, Scale(-face->underline_position, em, upem) - font.underlineSize_ / 2);
      if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
        font.strikeSize_ = std::max(1, Scale(os2->yStrikeoutSize, em, upem));
        font.strikePos_ = Scale(os2->yStrikeoutPosition, em, upem);
      } else {
        font.strikeSize_ = font.underlineSize_;
        font.strikePos_ = em / 4 + font.strikeSize_;
      }
    } else {
      font.underlinePos_ = std::max(1, font.descent_ / 2);
      font.strikePos_ = font.ascent_ / 3 + 1;
    }
  }

  std::shared_ptr<TFreeTypeLibrary> library_;
  std::list<std::pair<TIELogFont, std::shared_ptr<TIETextFont>>> fonts_;  // most recent first
};

TIETextFont::~TIETextFont() {
  if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
}

const TIEGlyph& TIETextFont::Glyph(char32_t c) {
  if (auto it = glyphs_.find(c); it != glyphs_.end()) return it->second;
  if (glyphs_.size() >= kMaxGlyphs) glyphs_.clear();
  TIEGlyph& g = glyphs_[c];
  FT_Face face = static_cast<FT_Face>(face_);
  if (!face) return g;
  if (FT_Load_Char(face, FT_ULong(c), FT_LOAD_DEFAULT) != 0) return g;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    if (obliqueSynth_) FT_GlyphSlot_Oblique(slot);
    if (emboldenSynth_) FT_GlyphSlot_Embolden(slot);
  }
  g.Advance = int((slot->advance.x + 32) >> 6);
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return g;
  const FT_Bitmap& bm = slot->bitmap;
  if (bm.width == 0 || bm.rows == 0 || !bm.buffer) return g;
  if (bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.pixel_mode != FT_PIXEL_MODE_MONO) return g;
  g.Left = slot->bitmap_left;
  g.Top = slot->bitmap_top;
  g.Width = int(bm.width);
  g.Height = int(bm.rows);
  g.Coverage.assign(size_t(g.Width) * size_t(g.Height), 0);
  const int levels = bm.pixel_mode == FT_PIXEL_MODE_GRAY ? std::max<int>(bm.num_grays, 2) : 2;
  for (int y = 0; y < g.Height; ++y) {
    const unsigned char* row = bm.pitch >= 0 ? bm.buffer + ptrdiff_t(y) * bm.pitch
                                             : bm.buffer + ptrdiff_t(g.Height - 1 - y) * -bm.pitch;
    uint8_t* out = g.Coverage.data() + size_t(y) * size_t(g.Width);
    for (int x = 0; x < g.Width; ++x) {
      if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
        out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      } else {
        out[x] = levels == 256 ? row[x] : uint8_t(row[x] * 255 / (levels - 1));
      }
    }
  }
  return g;
}

bool TIETextFont::Covers(char32_t c) const {
  return face_ && FT_Get_Char_Index(static_cast<FT_Face>(face_), FT_ULong(c)) != 0;
}

std::shared_ptr<TIETextFont> IEAcquireTextFont(const TIELogFont& font) {
  thread_local TIETextCache cache;
  return cache.Acquire(font);
}

#else  // no FreeType: boxes and backgrounds still draw, glyphs do not

class TIETextCache {};

TIETextFont::~TIETextFont() = default;

const TIEGlyph& TIETextFont::Glyph(char32_t c) { return glyphs_[c]; }

bool TIETextFont::Covers(char32_t) const { return false; }

std::shared_ptr<TIETextFont> IEAcquireTextFont(const TIELogFont&) {
  return std::shared_ptr<TIETextFont>(new TIETextFont());
}

#endif
