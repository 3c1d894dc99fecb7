// Text of the extended records: strings laid out in their rectangle and glyph runs at given
// positions, rasterised by the project's text renderer under the world transform.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "imaging/codecs/metafile/emfplus.h"
#include "imaging/proc/text.h"

namespace emfplus {

namespace {

constexpr double kMaxFontPixels = 2048;
constexpr uint32_t kMaxChars = 1u << 16;

// Families of the extended records carry no character set: a "Symbol" family is the symbol set.
TMfSymbols SymbolsOf(const std::string& family) {
  std::string f;
  for (char c : family) f.push_back(char(std::tolower(uint8_t(c))));
  return MfSymbolsOf(family, f == "symbol" ? 2 : 0);
}

// Symbol sets' codes (or their private-use forms) as the characters they show.
std::u32string Mapped(std::u32string text, TMfSymbols symbols) {
  if (symbols == TMfSymbols::None) return text;
  for (char32_t& c : text)
    if ((c >= 0xF020 && c <= 0xF0FF) || c < 0x100) c = MfSymbolChar(symbols, c & 0xFF);
  return text;
}

std::u32string Utf16(const TMfRecord& r, size_t at, uint32_t n) {
  std::u32string out;
  for (uint32_t i = 0; i < n; ++i) {
    char32_t c = r.U16(at + 2 * size_t(i));
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
      const char32_t lo = r.U16(at + 2 * size_t(i) + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

// Glyphs with their baseline origins in world units (placed), or running on from the first one.
void Player::Glyphs(const Font& font, const Brush& b, const std::u32string& text, const std::vector<TMfPoint>& at,
                    const TMfXform& extra, bool placed, const double* clipRect) {
  if (text.empty() || at.empty()) return;
  const TMfXform full = extra.Then(Full());
  const double det = std::fabs(full.m11 * full.m22 - full.m12 * full.m21);
  const double scale = std::sqrt(det);
  // The em in world units: sizes in other units pass through the page's own unit.
  double em = font.emSize;
  if (font.unit >= 2) em *= UnitPixels(font.unit, dpiY_) / (UnitPixels(st_.pageUnit, dpiY_) * st_.pageScale);
  const double px = std::fabs(em) * scale;
  if (!std::isfinite(px) || px < 0.5 || px > kMaxFontPixels) return;
  TIELogFont lf;
  lf.Height = -std::max(1, int(std::lround(px)));
  lf.Weight = (font.style & 1) ? 700 : 400;
  lf.Italic = font.style & 2;
  lf.FaceName = font.family.empty() ? "Arial" : font.family;
  const TMfSymbols symbols = SymbolsOf(lf.FaceName);
  std::shared_ptr<TIETextFont> face = IEAcquireTextFont(symbols == TMfSymbols::None ? lf : [&] {
    TIELogFont sf = lf;
    sf.FaceName = MfSymbolFace();
    return sf;
  }());
  if (!face || !face->Valid()) return;
  const double ux = full.m11, uy = full.m12, ulen = std::hypot(ux, uy);
  if (!(ulen > 0) || !std::isfinite(ulen)) return;
  const double cosA = ux / ulen, sinA = uy / ulen;
  const TColor color = RGBColor(uint8_t(b.color >> 16), uint8_t(b.color >> 8), uint8_t(b.color));
  const int alpha = int(b.color >> 24);
  TMfPoint pen = full.Apply(at[0]);
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (placed && i < at.size()) pen = full.Apply(at[i]);
    const TIEGlyph& g = face->Glyph(c);
    if (std::isfinite(pen.x) && std::isfinite(pen.y))
      canvas_.DrawCoverage(g.Coverage.data(), g.Width, g.Height, pen, g.Left, -g.Top, cosA, sinA, color, clipRect,
                           alpha);
    pen = {pen.x + cosA * g.Advance, pen.y + sinA * g.Advance};
    if (canvas_.OverBudget()) return;
  }
}

void Player::DrawString(uint16_t flags, const TMfRecord& r) {
  const Object* fo = Get(flags & 0xFF, Object::FontObj);
  Brush brush;
  const uint32_t n = r.U32(20);
  if (!fo || !BrushOf(flags, r.U32(12), brush) || n > kMaxChars || !r.Has(40, size_t(n) * 2)) return;
  StringFormat format;
  if (const Object* f = Get(r.U32(16), Object::FormatObj)) format = f->format;
  const double rx = r.F32(24), ry = r.F32(28), rw = r.F32(32), rh = r.F32(36);
  if (!std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(rw) || !std::isfinite(rh)) return;
  const std::u32string text = Mapped(Utf16(r, 40, n), SymbolsOf(fo->font.family));

  // Measures in world units through the face at its device size.
  const Font& font = fo->font;
  const double scale = Scale();
  double em = font.emSize;
  if (font.unit >= 2) em *= UnitPixels(font.unit, dpiY_) / (UnitPixels(st_.pageUnit, dpiY_) * st_.pageScale);
  const double px = std::fabs(em) * scale;
  if (!std::isfinite(px) || px < 0.5 || px > kMaxFontPixels) return;
  TIELogFont lf;
  lf.Height = -std::max(1, int(std::lround(px)));
  lf.Weight = (font.style & 1) ? 700 : 400;
  lf.Italic = font.style & 2;
  lf.FaceName = font.family.empty() ? "Arial" : font.family;
  if (SymbolsOf(lf.FaceName) != TMfSymbols::None) lf.FaceName = MfSymbolFace();
  std::shared_ptr<TIETextFont> face = IEAcquireTextFont(lf);
  if (!face || !face->Valid()) return;
  auto width = [&](const std::u32string& s) {
    double w = 0;
    for (char32_t c : s) w += face->Advance(c);
    return w / scale;
  };

  // Lines at breaks, wrapped at spaces to the rectangle's width unless asked not to.
  const bool wrap = rw > 0 && !(format.flags & 0x1000);
  const double pad = rw > 0 ? std::fabs(em) / 6 : 0;
  std::vector<std::u32string> lines;
  std::u32string line;
  double lineWidth = 0;  // pixels
  auto flush = [&] {
    lines.push_back(line);
    line.clear();
    lineWidth = 0;
  };
  for (size_t i = 0; i < text.size() && lines.size() < 4096; ++i) {
    const char32_t c = text[i];
    if (c == U'\r') continue;
    if (c == U'\n') {
      flush();
      continue;
    }
    line.push_back(c);
    lineWidth += face->Advance(c);
    if (wrap && lineWidth / scale > rw - 2 * pad && line.size() > 1) {
      const size_t space = line.find_last_of(U' ');
      std::u32string rest;
      if (space != std::u32string::npos && space > 0) {
        rest = line.substr(space + 1);
        line.resize(space);
      } else {
        rest = line.substr(line.size() - 1);
        line.pop_back();
      }
      flush();
      line = rest;
      for (char32_t r : line) lineWidth += face->Advance(r);
    }
  }
  flush();

  const double lineH = face->LineHeight() / scale, ascent = face->Ascent() / scale;
  const double total = lineH * double(lines.size());
  double y = ry;
  if (format.lineAlign == 1) y = rh > 0 ? ry + (rh - total) / 2 : ry - total / 2;
  else if (format.lineAlign == 2) y = rh > 0 ? ry + rh - total : ry - total;
  // Text stays inside its rectangle unless the format lets it out (upright rectangles only).
  double clipBox[4];
  const double* clip = nullptr;
  const TMfXform full = Full();
  if (rw > 0 && rh > 0 && !(format.flags & 0x4000) && full.m12 == 0 && full.m21 == 0) {
    const TMfPoint a = full.Apply({rx, ry}), c = full.Apply({rx + rw, ry + rh});
    clipBox[0] = std::min(a.x, c.x), clipBox[1] = std::min(a.y, c.y);
    clipBox[2] = std::max(a.x, c.x), clipBox[3] = std::max(a.y, c.y);
    clip = clipBox;
  }
  for (const std::u32string& l : lines) {
    const double w = width(l);
    double x = rx + pad;
    if (format.align == 1) x = rw > 0 ? rx + (rw - w) / 2 : rx - w / 2;
    else if (format.align == 2) x = rw > 0 ? rx + rw - pad - w : rx - w;
    Glyphs(font, brush, l, {{x, y + ascent}}, TMfXform(), false, clip);
    y += lineH;
  }
}

void Player::DrawDriverString(uint16_t flags, const TMfRecord& r) {
  const Object* fo = Get(flags & 0xFF, Object::FontObj);
  Brush brush;
  const uint32_t options = r.U32(16), hasMatrix = r.U32(20), n = r.U32(24);
  if (!fo || !BrushOf(flags, r.U32(12), brush) || n == 0 || n > kMaxChars) return;
  // Glyph numbers of the writer's font mean nothing to another face: only character codes draw.
  if (!(options & 0x0001)) return;
  const size_t posAt = 28 + size_t(n) * 2;
  std::vector<TMfPoint> at;
  if (!ReadPoints(r, posAt, n, 0, at)) return;
  std::u32string text;
  for (uint32_t i = 0; i < n; ++i) text.push_back(r.U16(28 + 2 * size_t(i)));
  text = Mapped(text, SymbolsOf(fo->font.family));
  TMfXform extra;
  if (hasMatrix) {
    const size_t m = posAt + size_t(n) * 8;
    if (!r.Has(m, 24)) return;
    extra.m11 = r.F32(m), extra.m12 = r.F32(m + 4), extra.m21 = r.F32(m + 8), extra.m22 = r.F32(m + 12);
    extra.dx = r.F32(m + 16), extra.dy = r.F32(m + 20);
    if (!extra.Invertible() || !std::isfinite(extra.dx) || !std::isfinite(extra.dy)) return;
  }
  // Realized advance: only the first position counts, the glyphs' own advances place the rest.
  Glyphs(fo->font, brush, text, at, extra, !(options & 0x0004));
}

}  // namespace emfplus
