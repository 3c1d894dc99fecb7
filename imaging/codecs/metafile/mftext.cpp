// Text records: the font of the device context rasterised by the project's text renderer, placed
// by the text alignment, with the record's advances, background and clipping options.
#include <algorithm>
#include <cmath>

#include "imaging/codecs/metafile/mfplayer.h"
#include "imaging/codecs/metafile/mfsymbols.h"
#include "imaging/proc/text.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxFontPixels = 2048;

// Windows-1252 at 0x80..0x9F; 0 marks holes.
const char16_t kCp1252[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                              0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                              0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

}  // namespace

std::u32string MfDecodeAnsi(const uint8_t* s, size_t n, TMfSymbols symbols) {
  std::u32string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned c = s[i];
    char32_t u = c;
    if (symbols != TMfSymbols::None) u = MfSymbolChar(symbols, c);
    else if (c >= 0x80 && c < 0xA0) u = kCp1252[c - 0x80];
    out.push_back(u ? u : U' ');
  }
  return out;
}

std::u32string MfDecodeUtf16(const uint8_t* s, size_t chars, TMfSymbols symbols) {
  std::u32string out;
  out.reserve(chars);
  for (size_t i = 0; i < chars; ++i) {
    char32_t u = char32_t(s[2 * i] | (s[2 * i + 1] << 8));
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < chars) {
      const char32_t lo = char32_t(s[2 * i + 2] | (s[2 * i + 3] << 8));
      if (lo >= 0xDC00 && lo < 0xE000) {
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    } else if (symbols != TMfSymbols::None && ((u >= 0xF020 && u <= 0xF0FF) || u < 0x100)) {
      // Symbol fonts show their glyphs at private-use codes (or at the bytes themselves).
      const char32_t m = MfSymbolChar(symbols, unsigned(u & 0xFF));
      u = m ? m : U' ';
    }
    out.push_back(u);
  }
  return out;
}

void TMfPlayer::Text(TMfPoint p, const std::u32string& text, uint32_t options, const double* rect,
                     const std::vector<double>& dx) {
  if (inPath_) return;
  const TMfXform& m = Full();
  const double sx = m.ScaleX(), sy = m.ScaleY();
  // ETO_OPAQUE paints the rectangle whether or not there is text.
  if (rect && (options & 0x02)) {
    TMfFill f;
    f.color = dc.bkColor;
    canvas.FillPolygons({{Dev({rect[0], rect[1]}), Dev({rect[2], rect[1]}), Dev({rect[2], rect[3]}),
                          Dev({rect[0], rect[3]})}},
                        false, f, 13);
  }
  if (text.empty()) return;

  TIELogFont lf;
  const double h = dc.font.height;
  const double px = std::fabs(h) * sy;
  if (!std::isfinite(px) || px > kMaxFontPixels) return;
  if (h < 0) lf.Height = -std::max(1, int(std::lround(px)));
  else if (h > 0) lf.Height = std::max(1, int(std::lround(px)));
  else lf.Height = 0;
  lf.Weight = dc.font.weight > 0 ? std::clamp(dc.font.weight, 100, 900) : 400;
  lf.Italic = dc.font.italic;
  lf.FaceName = dc.font.face.empty() ? "Arial" : dc.font.face;
  // Symbol text was turned into the characters it shows: a common face draws what it has, one with
  // the pictographs and signs the rest (the symbol face itself, with its own encoding, would not do).
  const TMfSymbols symbols = dc.font.Symbols();
  std::shared_ptr<TIETextFont> signs;
  if (symbols != TMfSymbols::None) {
    lf.FaceName = "Times New Roman";
    TIELogFont sf = lf;
    sf.FaceName = MfSymbolFace();
    signs = IEAcquireTextFont(sf);
    if (!signs->Valid()) signs.reset();
  }
  std::shared_ptr<TIETextFont> font = IEAcquireTextFont(lf);
  if (!font || !font->Valid()) return;
  // Pictograph sets come from the one face as far as it has them; the symbol set keeps the
  // common face's letters.
  const bool pictographs = symbols != TMfSymbols::Symbol;
  auto fontOf = [&](char32_t c) -> TIETextFont& {
    if (!signs) return *font;
    if (pictographs) return signs->Covers(c) || !font->Covers(c) ? *signs : *font;
    return !font->Covers(c) && signs->Covers(c) ? *signs : *font;
  };

  const bool updateCP = dc.textAlign & 1;
  const TMfPoint ref = Dev(updateCP ? dc.cur : p);
  // The escapement turns counter-clockwise on the device unless the mapping mirrors one axis
  // (y up): then it turns the other way, as writers of such pictures expect.
  const bool mirrored = m.m11 * m.m22 - m.m12 * m.m21 < 0;
  const double angle = (mirrored ? -1 : 1) * dc.font.escapement / 10.0 * kPi / 180;
  // Along the baseline and "down" from it, on the screen.
  const double cosA = std::cos(angle), sinA = -std::sin(angle);
  const TMfPoint dir{cosA, sinA}, down{-sinA, cosA};

  std::vector<double> adv(text.size());
  double total = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    adv[i] = i < dx.size() ? dx[i] * sx : fontOf(text[i]).Advance(text[i]) + dc.charExtra * sx;
    if (!std::isfinite(adv[i])) adv[i] = 0;
    total += adv[i];
  }
  double shiftX = 0, shiftY = font->Ascent();
  switch (dc.textAlign & 6) {
    case 6: shiftX = total / 2; break;
    case 2: shiftX = total; break;
    default: break;
  }
  switch (dc.textAlign & 24) {
    case 24: shiftY = 0; break;
    case 8: shiftY = -font->Descent(); break;
    default: break;
  }
  const TMfPoint origin{ref.x - dir.x * shiftX + down.x * shiftY, ref.y - dir.y * shiftX + down.y * shiftY};

  auto quad = [&](double a0, double a1, double d0, double d1) {
    return TMfPolyline{{origin.x + dir.x * a0 + down.x * d0, origin.y + dir.y * a0 + down.y * d0},
                       {origin.x + dir.x * a1 + down.x * d0, origin.y + dir.y * a1 + down.y * d0},
                       {origin.x + dir.x * a1 + down.x * d1, origin.y + dir.y * a1 + down.y * d1},
                       {origin.x + dir.x * a0 + down.x * d1, origin.y + dir.y * a0 + down.y * d1}};
  };
  if (dc.bkMode == 2 && !(rect && (options & 0x02))) {
    TMfFill f;
    f.color = dc.bkColor;
    canvas.FillPolygons({quad(0, total, -font->Ascent(), font->Descent())}, false, f, 13);
  }
  double clipBox[4];
  const double* clipRect = nullptr;
  if (rect && (options & 0x04)) {
    const TMfPoint a = Dev({rect[0], rect[1]}), b = Dev({rect[2], rect[3]});
    clipBox[0] = std::min(a.x, b.x), clipBox[1] = std::min(a.y, b.y);
    clipBox[2] = std::max(a.x, b.x), clipBox[3] = std::max(a.y, b.y);
    clipRect = clipBox;
  }
  double pen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const TIEGlyph& g = fontOf(text[i]).Glyph(text[i]);
    const TMfPoint at{origin.x + dir.x * pen, origin.y + dir.y * pen};
    canvas.DrawCoverage(g.Coverage.data(), g.Width, g.Height, at, g.Left, -g.Top, cosA, sinA, dc.textColor, clipRect);
    pen += adv[i];
    if (canvas.OverBudget()) return;
  }
  TMfFill ink;
  ink.color = dc.textColor;
  if (dc.font.underline) {
    const double t = font->UnderlinePosition();
    canvas.FillPolygons({quad(0, total, t, t + font->UnderlineThickness())}, false, ink, 13);
  }
  if (dc.font.strikeOut) {
    const double t = -font->StrikeOutPosition();
    canvas.FillPolygons({quad(0, total, t, t + font->StrikeOutThickness())}, false, ink, 13);
  }
  if (updateCP && sx > 0) dc.cur.x += total / sx * (m.m11 < 0 ? -1 : 1);
}
