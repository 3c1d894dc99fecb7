// Text records: the font of the device context rasterised by the project's text renderer, placed
// by the text alignment, with the record's advances, background and clipping options.
#include <algorithm>
#include <cmath>

#include "imaging/codecs/metafile/mfplayer.h"
#include "imaging/proc/text.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSymbolCharset = 2;
constexpr int kMaxFontPixels = 2048;

// Windows-1252 at 0x80..0x9F; 0 marks holes.
const char16_t kCp1252[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                              0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                              0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// The symbol character set from 0x20 to 0x7E and from 0xA0 to 0xFF; 0 marks holes.
const char16_t kSymbolLow[95] = {
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B, 0x002C, 0x2212,
    0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399,
    0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F, 0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9,
    0x039E, 0x03A8, 0x0396, 0x005B, 0x2234, 0x005D, 0x22A5, 0x005F, 0x203E, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5,
    0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF, 0x03C0, 0x03B8, 0x03C1, 0x03C3,
    0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C};
const char16_t kSymbolHigh[96] = {
    0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191,
    0x2192, 0x2193, 0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260, 0x2261, 0x2248,
    0x2026, 0x23D0, 0x23AF, 0x21B5, 0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229, 0x222A, 0x2283,
    0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209, 0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5,
    0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3, 0x25CA, 0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211,
    0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3, 0x23A7, 0x23A8, 0x23A9, 0x23AA, 0,      0x232A, 0x222B, 0x2320,
    0x23AE, 0x2321, 0x239E, 0x239F, 0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC, 0x23AD, 0};

char32_t FromSymbol(unsigned c) {
  if (c >= 0x20 && c <= 0x7E) return kSymbolLow[c - 0x20];
  if (c >= 0xA0 && c <= 0xFF) return kSymbolHigh[c - 0xA0];
  return 0;
}

}  // namespace

std::u32string MfDecodeAnsi(const uint8_t* s, size_t n, int charset) {
  std::u32string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned c = s[i];
    char32_t u = c;
    if (charset == kSymbolCharset) u = FromSymbol(c);
    else if (c >= 0x80 && c < 0xA0) u = kCp1252[c - 0x80];
    out.push_back(u ? u : U' ');
  }
  return out;
}

std::u32string MfDecodeUtf16(const uint8_t* s, size_t chars, int charset) {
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
    } else if (charset == kSymbolCharset && ((u >= 0xF020 && u <= 0xF0FF) || u < 0x100)) {
      // Symbol fonts show their glyphs at private-use codes (or at the bytes themselves).
      const char32_t m = FromSymbol(unsigned(u & 0xFF));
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
  // Symbol text is turned into the characters it shows: any face with them will do, and a
  // symbol face with its own encoding would not.
  if (dc.font.charset == kSymbolCharset) lf.FaceName = "Times New Roman";
  std::shared_ptr<TIETextFont> font = IEAcquireTextFont(lf);
  if (!font || !font->Valid()) return;

  const bool updateCP = dc.textAlign & 1;
  const TMfPoint ref = Dev(updateCP ? dc.cur : p);
  const double angle = dc.font.escapement / 10.0 * kPi / 180;
  // Along the baseline and "down" from it, on the screen.
  const double cosA = std::cos(angle), sinA = -std::sin(angle);
  const TMfPoint dir{cosA, sinA}, down{-sinA, cosA};

  std::vector<double> adv(text.size());
  double total = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    adv[i] = i < dx.size() ? dx[i] * sx : font->Advance(text[i]) + dc.charExtra * sx;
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
    const TIEGlyph& g = font->Glyph(text[i]);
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
