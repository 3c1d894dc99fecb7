/*
 * Paints boxed text objects onto a target that clips every operation and records the area it
 * touched. Two backends write the spans: one writes 24-bit B, G, R bitmap rows, the other writes a
 * separate colour plane and coverage plane. IELayoutText breaks text at spaces, using advances the
 * caller supplies. IEDrawTextBox fills the box and draws its patterned frame, then lays out the
 * text inside the margins. It then aligns or justifies each line and draws background cells,
 * glyphs and underline or strike-out.
 */
#include "imaging/proc/textbox.h"

#include <algorithm>
#include <cstdlib>

TIERect TIERect::Intersect(const TIERect& o) const {
  TIERect r{std::max(L, o.L), std::max(T, o.T), std::min(R, o.R), std::min(B, o.B)};
  // An empty intersection becomes the all-zero rectangle, which Union then ignores.
  if (r.Empty()) return {};
  return r;
}

TIERect TIERect::Union(const TIERect& o) const {
  if (o.Empty()) return *this;
  if (Empty()) return o;
  return {std::min(L, o.L), std::min(T, o.T), std::max(R, o.R), std::max(B, o.B)};
}

// ------------------------------------------------------------------ targets

void TIEPaintTarget::FillRect(const TIERect& r, TRGB c) {
  TIERect rr = r.Intersect(clip_);
  if (rr.Empty()) return;
  for (int y = rr.T; y < rr.B; ++y) FillSpan(rr.L, rr.R, y, c);
  painted_ = painted_.Union(rr);
}

void TIEPaintTarget::DrawGlyph(int x, int y, const TIEGlyph& g, TRGB c) {
  if (g.Width <= 0 || g.Height <= 0) return;
  // Top counts upwards, so the glyph starts Top rows above the baseline. With the pen at (10,50),
  // Left 1, Top 8 and size 5x9, the rectangle is {11,42,16,51}.
  TIERect gr{x + g.Left, y - g.Top, x + g.Left + g.Width, y - g.Top + g.Height};
  TIERect rr = gr.Intersect(clip_);
  if (rr.Empty()) return;
  for (int row = rr.T; row < rr.B; ++row) {
    // Skips the coverage rows and columns cut off by the clip.
    const uint8_t* cov = g.Coverage.data() + size_t(row - gr.T) * size_t(g.Width) + size_t(rr.L - gr.L);
    BlendSpan(rr.L, rr.R, row, cov, c);
  }
  painted_ = painted_.Union(rr);
}

TIEBitmapTarget::TIEBitmapTarget(TIEBitmap& bmp) : TIEPaintTarget({0, 0, bmp.Width(), bmp.Height()}), bmp_(bmp) {}

void TIEBitmapTarget::FillSpan(int x0, int x1, int y, TRGB c) {
  // A row without a scanline is skipped.
  uint8_t* p = bmp_.Scanline(y);
  if (!p) return;
  for (p += size_t(x0) * 3; x0 < x1; ++x0, p += 3) {
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
  }
}

void TIEBitmapTarget::BlendSpan(int x0, int x1, int y, const uint8_t* cov, TRGB c) {
  uint8_t* p = bmp_.Scanline(y);
  if (!p) return;
  const int s[3] = {c.b, c.g, c.r};
  for (p += size_t(x0) * 3; x0 < x1; ++x0, p += 3, ++cov) {
    int a = *cov;
    if (a == 0) continue;
    // Rounded linear blend; coverage 128 of white over black gives (32640+127)/255 = 128.
    for (int k = 0; k < 3; ++k) p[k] = uint8_t((p[k] * (255 - a) + s[k] * a + 127) / 255);
  }
}

TIEPlaneTarget::TIEPlaneTarget(TIERect area, uint8_t* color, uint8_t* coverage)
    : TIEPaintTarget(area), area_(area), color_(color), coverage_(coverage) {}

void TIEPlaneTarget::FillSpan(int x0, int x1, int y, TRGB c) {
  // The index is relative to the area's origin. The clip never leaves the area, so it stays inside
  // the planes.
  size_t i = size_t(y - area_.T) * size_t(area_.Width()) + size_t(x0 - area_.L);
  for (; x0 < x1; ++x0, ++i) {
    color_[i * 3] = c.b;
    color_[i * 3 + 1] = c.g;
    color_[i * 3 + 2] = c.r;
    coverage_[i] = 255;
  }
}

void TIEPlaneTarget::BlendSpan(int x0, int x1, int y, const uint8_t* cov, TRGB c) {
  size_t i = size_t(y - area_.T) * size_t(area_.Width()) + size_t(x0 - area_.L);
  const int s[3] = {c.b, c.g, c.r};
  for (; x0 < x1; ++x0, ++i, ++cov) {
    int cv = *cov;
    if (cv == 0) continue;
    int a = coverage_[i];
    uint8_t* p = color_ + i * 3;
    // With full coverage or an empty destination, the source colour is taken unmixed and the
    // coverage becomes cv.
    if (cv == 255 || a == 0) {
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      coverage_[i] = uint8_t(cv == 255 ? 255 : cv);
      continue;
    }
    // Source over destination with unpremultiplied colours.
    int den = cv * 255 + a * (255 - cv);
    for (int k = 0; k < 3; ++k) p[k] = uint8_t((s[k] * cv * 255 + p[k] * a * (255 - cv) + den / 2) / den);
    coverage_[i] = uint8_t((den + 127) / 255);
  }
}

// ------------------------------------------------------------------ layout

namespace {

// Counts code points 0 to 30 and 127 as control characters.
bool IsControl(char32_t c) { return c < 31 || c == 127; }

int TrimmedWidth(const std::u32string& s, const std::function<int(char32_t)>& advance) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == U' ') --n;
  int w = 0;
  for (size_t i = 0; i < n; ++i) w += advance(s[i]);
  return w;
}

}  // namespace

std::vector<TIETextLine> IELayoutText(const std::u32string& text, int width,
                                      const std::function<int(char32_t)>& advance) {
  std::vector<TIETextLine> lines;
  std::u32string cur;
  int x = 0;
  auto push = [&](bool endsParagraph) {
    lines.push_back({cur, TrimmedWidth(cur, advance), endsParagraph});
    cur.clear();
    x = 0;
  };
  for (char32_t c : text) {
    if (c == U'\n') {
      push(true);
      continue;
    }
    int a = advance(c);
    bool dropped = false;
    // A character is added only while x + a + 2 stays below the width; for width 100, x 90 and a
    // 8, it breaks. The loop re-checks after moving the last word down, because that word may
    // still be too wide. The !cur.empty() test means a lone character wider than the area still
    // gets its own line.
    while (!cur.empty() && int64_t(x) + a + 2 >= width) {
      if (c == U' ') {
        // The space that overflows is itself the break.
        push(false);
        dropped = true;
        break;
      }
      size_t sp = cur.rfind(U' ');
      if (sp == std::u32string::npos) {
        push(false);  // no space: break before the character
        break;
      }
      std::u32string rest = cur.substr(sp + 1);
      // The space at the break point is dropped, and the word after it moves to the next line.
      cur.resize(sp);
      push(false);
      cur = std::move(rest);
      // push reset x to 0, so x is rebuilt from the word that moved down.
      for (char32_t r : cur) x += advance(r);
    }
    if (dropped) continue;
    cur.push_back(c);
    x += a;
  }
  // Text ending in a line feed adds no extra empty line.
  if (!cur.empty()) push(true);
  return lines;
}

// ------------------------------------------------------------------ drawing

TIERect IEObjectRect(const VectObject& o) {
  int64_t l = std::min(o.x1, o.x2), r = std::max(o.x1, o.x2);
  int64_t t = std::min(o.y1, o.y2), b = std::max(o.y1, o.y2);
  // Far-away corners are clamped: nothing beyond int range can be painted anyway.
  auto c = [](int64_t v) { return int(std::clamp<int64_t>(v, -(int64_t(1) << 30), int64_t(1) << 30)); };
  // Corners are inclusive, hence the +1. The 64-bit maths keeps that +1 from overflowing. x1 = 10
  // and x2 = 3 give L = 3 and R = 11.
  return {c(l), c(t), c(r + 1), c(b + 1)};
}

namespace {

// Dash patterns of the pen styles, in pixels on, off, on, off...
const std::vector<int>& PenPattern(uint8_t style) {
  static const std::vector<int> solid, dash{18, 6}, dot{3, 3}, dashDot{9, 6, 3, 6}, dashDotDot{9, 3, 3, 3, 3, 3};
  switch (style) {
    case IEPenDash: return dash;
    case IEPenDot: return dot;
    case IEPenDashDot: return dashDot;
    case IEPenDashDotDot: return dashDotDot;
    default: return solid;
  }
}

// A one-pixel frame along the inside of r, the pattern running clockwise round the box from the
// top-left corner. Only the visible pixels are visited: boxes may be far larger than the image.
void DrawFrame(TIEPaintTarget& t, const TIERect& r, uint8_t style, TRGB c) {
  const std::vector<int>& pat = PenPattern(style);
  // Solid pen: the top and bottom rows span the full width, and the sides fill only the rows
  // between them.
  if (pat.empty()) {
    t.FillRect({r.L, r.T, r.R, r.T + 1}, c);
    t.FillRect({r.L, r.B - 1, r.R, r.B}, c);
    t.FillRect({r.L, r.T + 1, r.L + 1, r.B - 1}, c);
    t.FillRect({r.R - 1, r.T + 1, r.R, r.B - 1}, c);
    return;
  }
  int period = 0;
  for (int n : pat) period += n;
  // Maps a perimeter position to its place in the pattern; even-indexed entries are on. For
  // {18,6}, position 20 lands 2 pixels into the gap, so it is off.
  auto on = [&](int64_t pos) {
    int p = int(pos % period);
    for (size_t k = 0; k < pat.size(); ++k) {
      if (p < pat[k]) return k % 2 == 0;
      p -= pat[k];
    }
    return false;
  };
  const TIERect clip = t.Clip();
  const int64_t w = r.Width(), h = r.Height();
  auto cols = [&](int lo, int hi) { return std::pair{std::max(lo, clip.L), std::min(hi, clip.R)}; };
  auto rows = [&](int lo, int hi) { return std::pair{std::max(lo, clip.T), std::min(hi, clip.B)}; };
  if (r.T >= clip.T && r.T < clip.B) {
    auto [a, b] = cols(r.L, r.R);
    for (int x = a; x < b; ++x)
      if (on(x - r.L)) t.FillRect({x, r.T, x + 1, r.T + 1}, c);
  }
  // The right side continues the count at w for row T+1, going down to the bottom-right corner.
  if (r.R - 1 >= clip.L && r.R - 1 < clip.R) {
    auto [a, b] = rows(r.T + 1, r.B);
    for (int y = a; y < b; ++y)
      if (on(w + (y - r.T - 1))) t.FillRect({r.R - 1, y, r.R, y + 1}, c);
  }
  // The bottom row runs right to left from x = R-2, starting at position w+h-1. h > 1 keeps a
  // one-row box from drawing its top row twice.
  if (h > 1 && r.B - 1 >= clip.T && r.B - 1 < clip.B) {
    auto [a, b] = cols(r.L, r.R - 1);
    for (int x = a; x < b; ++x)
      if (on(w + h - 1 + (r.R - 2 - x))) t.FillRect({x, r.B - 1, x + 1, r.B}, c);
  }
  // The left side runs upwards from B-2. A 4x3 box thus uses positions 0 to 9, its whole
  // perimeter, once each.
  if (w > 1 && r.L >= clip.L && r.L < clip.R) {
    auto [a, b] = rows(r.T + 1, r.B - 1);
    for (int y = a; y < b; ++y)
      if (on(2 * w + h - 2 + (r.B - 2 - y))) t.FillRect({r.L, y, r.L + 1, y + 1}, c);
  }
}

}  // namespace

void IEDrawTextBox(TIEPaintTarget& target, const VectObject& o, TIETextFont& font) {
  if (o.ObjectKind != IEObjectBoxedText) return;
  TIERect box = IEObjectRect(o);
  if (box.Width() < 2 || box.Height() < 2) return;
  const TRGB pen = TColor2TRGB(o.ObjectTextColor);
  const TRGB brush = TColor2TRGB(o.ObjectBrushColor);

  // The fill and frame are clipped only to the target's bounds, not to a clip left over from an
  // earlier call.
  target.ResetClip();
  if (o.ObjectBrushStyle == IEBrushSolid) target.FillRect(box, brush);
  if (o.ObjectBorderStyle != IEPenClear) DrawFrame(target, box, o.ObjectBorderStyle, pen);

  // Each margin is a clamped percentage of the box size, plus one pixel for the frame. A 200-wide
  // box with a 10 % left margin starts its text 21 pixels in.
  auto margin = [](double percent, int size) { return int(std::clamp(percent, 0.0, 100.0) * size / 100.0); };
  TIERect area{box.L + margin(o.MarginLeft, box.Width()) + 1, box.T + margin(o.MarginTop, box.Height()) + 1,
               box.R - margin(o.MarginRight, box.Width()) - 1, box.B - margin(o.MarginBottom, box.Height()) - 1};
  if (area.Empty() || o.ObjectText.empty()) return;

  // Control characters are measured as spaces and never drawn.
  auto advance = [&font](char32_t c) { return font.Advance(IsControl(c) ? U' ' : c); };
  std::vector<TIETextLine> lines = IELayoutText(o.ObjectText, area.Width(), advance);
  const int lineHeight = std::max(1, font.LineHeight());
  const int width = area.Width();
  target.SetClip(area);
  for (size_t i = 0; i < lines.size(); ++i) {
    const int64_t top = int64_t(area.T) + int64_t(i) * lineHeight;
    // Stops once a line starts at or below the box's bottom edge; lines above that are still
    // clipped to the area.
    if (top >= box.B) break;
    const TIETextLine& line = lines[i];
    const int y = int(top);
    int x = area.L;
    // Justified lines share the free width out over their inner spaces.
    int extra = 0, spaces = 0;
    switch (o.ObjectAlignment) {
      case IEAlignRight: x += width - line.Width - 1; break;
      case IEAlignCenter: x += (width - line.Width) / 2; break;
      // Only lines broken by wrapping are justified. Spaces after the last visible character are
      // not counted, so trailing spaces get no extra width.
      case IEAlignJustify:
        if (!line.EndsParagraph) {
          size_t end = line.Text.find_last_not_of(U' ');
          for (size_t k = 0; end != std::u32string::npos && k < end; ++k) spaces += line.Text[k] == U' ';
          extra = std::max(0, width - line.Width - 1);
        }
        break;
      default: break;
    }
    const int baseline = y + font.Ascent();
    const int lineStart = x;
    int spaceIndex = 0;
    for (char32_t ch : line.Text) {
      int adv = advance(ch);
      if (spaces > 0 && ch == U' ' && spaceIndex < spaces) {
        // Spreads the free pixels evenly, giving the first extra % spaces spaces one pixel more;
        // 10 pixels over 3 spaces give 4, 3 and 3.
        adv += extra / spaces + (spaceIndex < extra % spaces ? 1 : 0);
        ++spaceIndex;
      }
      // The background is filled per character cell, a full line high, so glyphs are drawn over
      // it.
      if (o.ObjectTextBackgroundStyle == IEBrushSolid) target.FillRect({x, y, x + adv, y + lineHeight}, brush);
      if (!IsControl(ch) && ch != U' ') target.DrawGlyph(x, baseline, font.Glyph(ch), pen);
      x += adv;
    }
    const TIELogFont& lf = o.ObjectFont;
    if (lf.Underline) {
      // The underline sits below the baseline and the strike-out above it, each spanning the
      // line's drawn width.
      int uy = baseline + font.UnderlinePosition();
      target.FillRect({lineStart, uy, x, uy + font.UnderlineThickness()}, pen);
    }
    if (lf.StrikeOut) {
      int sy = baseline - font.StrikeOutPosition();
      target.FillRect({lineStart, sy, x, sy + font.StrikeOutThickness()}, pen);
    }
  }
  target.ResetClip();
}
