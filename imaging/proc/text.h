// Glyphs for text objects: the system's font list finds the face (imaging/proc/platform), FreeType
// rasterises anti-aliased glyphs.
//
// Faces and glyphs are cached per thread (a batch draws the same text over and over, and FreeType
// objects must not be shared between threads); face matching is cached process-wide.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// A logical font: what the caller asks for, not what the machine has.
struct TIELogFont {
  int32_t Height = 0;    // < 0: character (em) height in pixels; > 0: cell height; 0: default size
  int32_t Weight = 400;  // 100..900; 700 is bold
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  std::string FaceName = "Arial";
  friend bool operator==(const TIELogFont&, const TIELogFont&) = default;
};

// Pixels per inch used to turn point sizes into pixels (the screen's; 96 when there is none).
int IEScreenPixelsPerInch();
void IESetScreenPixelsPerInch(int ppi);
// The logical height for a size in points: minus the size in pixels, rounded to nearest (ties even).
int32_t IEFontHeightFromPoints(double points, int pixelsPerInch = IEScreenPixelsPerInch());

// One rasterised glyph: 8-bit coverage rows, placed relative to the pen on the baseline
// (Left to the right, Top upwards).
struct TIEGlyph {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  int Advance = 0;
  std::vector<uint8_t> Coverage;  // Width * Height, top row first
};

// A face at one pixel size with the synthetic bold/italic it needs. Obtained from
// IEAcquireTextFont and used on the thread that acquired it.
class TIETextFont {
 public:
  ~TIETextFont();
  TIETextFont(const TIETextFont&) = delete;
  TIETextFont& operator=(const TIETextFont&) = delete;

  bool Valid() const { return face_ != nullptr; }
  const std::string& FileName() const { return file_; }
  int Ascent() const { return ascent_; }
  int Descent() const { return descent_; }
  int LineHeight() const { return ascent_ + descent_; }
  // Decorations: top of the line, in pixels below (underline) or above (strike-out) the baseline.
  int UnderlinePosition() const { return underlinePos_; }
  int UnderlineThickness() const { return underlineSize_; }
  int StrikeOutPosition() const { return strikePos_; }
  int StrikeOutThickness() const { return strikeSize_; }

  // Measured and rasterised once per character, then kept; the reference lasts until the next call.
  const TIEGlyph& Glyph(char32_t c);
  int Advance(char32_t c) { return Glyph(c).Advance; }
  // Whether the face has a glyph of its own for the character (not the missing-glyph box).
  bool Covers(char32_t c) const;

 private:
  friend class TIETextCache;
  friend std::shared_ptr<TIETextFont> IEAcquireTextFont(const TIELogFont& font);
  TIETextFont() = default;

  std::shared_ptr<void> library_;  // the thread's FreeType library, kept alive for face_
  void* face_ = nullptr;           // FT_Face
  std::string file_;
  bool emboldenSynth_ = false, obliqueSynth_ = false;
  int ascent_ = 0, descent_ = 0;
  int underlinePos_ = 0, underlineSize_ = 1, strikePos_ = 0, strikeSize_ = 1;
  std::unordered_map<char32_t, TIEGlyph> glyphs_;
};

// The calling thread's font for a logical font. Never null; Valid() is false when no face could be
// loaded at all (text then draws no glyphs).
std::shared_ptr<TIETextFont> IEAcquireTextFont(const TIELogFont& font);
