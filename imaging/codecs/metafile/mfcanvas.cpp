/*
 * Rasterises metafile drawing into a width × height buffer of three bytes per pixel in blue,
 * green, red order, or, after StartMeasuring, only grows a bounding box of what would be drawn.
 * Filled shapes, wide strokes, mapped images and masks all go through ForEachSpan, a scanline pass
 * that hands each run of covered pixels to a per-call lambda. Clips are masks: a plain rectangle,
 * or a byte per pixel when the shape is not one, and they can be combined and shifted. work_
 * accumulates a rough count of pixels and edges touched, next to the budget_ that Init and
 * StartMeasuring set.
 */
#include "imaging/codecs/metafile/mfcanvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "imaging/core/bitmap.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Binary raster operation on one colour channel: p is the pen's byte and d the destination's; the
// common codes are answered directly, the others from the code's truth table.
uint8_t Rop2(uint8_t p, uint8_t d, int code) {
  switch (code) {
    case 13: return p;
    case 11: return d;
    case 7: return uint8_t(p ^ d);
    case 6: return uint8_t(~d);
    case 1: return 0;
    case 16: return 255;
    case 9: return uint8_t(p & d);
    case 15: return uint8_t(p | d);
    default: break;
  }
  // Bit i of (code - 1) is the result for pen bit (i >> 1) and destination bit (i & 1).
  int r = 0;
  // For example, code 7 gives t = 6, bits 1 and 2: (~p & d) | (p & ~d), which is p ^ d, the same
  // as the shortcut.
  const int t = (code - 1) & 15;
  for (int i = 0; i < 4; ++i)
    if ((t >> i) & 1) r |= ((i & 2) ? p : ~p) & ((i & 1) ? d : ~d);
  return uint8_t(r);
}

// Bit i of the operation code is the result for pattern (i >> 2), source (i >> 1 & 1), destination.
uint8_t Rop3(uint8_t p, uint8_t s, uint8_t d, uint8_t code) {
  switch (code) {
    case 0xCC: return s;
    case 0xF0: return p;
    case 0x33: return uint8_t(~s);
    case 0x88: return uint8_t(s & d);
    case 0xEE: return uint8_t(s | d);
    case 0x66: return uint8_t(s ^ d);
    case 0x00: return 0;
    case 0xFF: return 255;
    default: break;
  }
  int r = 0;
  // For example, 0xCC has bits 2, 3, 6 and 7 set, all with bit 1 on, so the terms sum to s,
  // matching the shortcut.
  for (int i = 0; i < 8; ++i)
    if ((code >> i) & 1) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return uint8_t(r);
}

// Hatch lines lie on an 8-pixel lattice fixed to the device origin: 0 every eighth row, 1 every
// eighth column, 2 and 3 the two diagonals, 4 and 5 their crossed pairs; unknown styles draw as 0.
bool HatchOn(int hatch, int x, int y) {
  const bool h = (y & 7) == 0, v = (x & 7) == 0, f = ((x - y) & 7) == 0, b = ((x + y) & 7) == 0;
  switch (hatch) {
    case 0: return h;
    case 1: return v;
    case 2: return f;
    case 3: return b;
    case 4: return h || v;
    case 5: return f || b;
    default: return h;
  }
}

// The fill's colour at a device pixel; false where a hatch leaves the destination alone.
bool FillAt(const TMfFill& f, int x, int y, uint8_t* bgr) {
  TColor c = f.color;
  if (f.kind == TMfFill::Hatch) {
    if (!HatchOn(f.hatch, x, y)) {
      if (!f.opaqueBack) return false;
      c = f.back;
    }
  } else if (f.kind == TMfFill::Pattern && f.pattern && f.pattern->width > 0 && f.pattern->height > 0) {
    const TMfImage& p = *f.pattern;
    // Tiles from the device origin and wraps negative coordinates too: x = -1 with width 8 gives
    // (-1 + 8) % 8 = 7.
    const int px = ((x % p.width) + p.width) % p.width, py = ((y % p.height) + p.height) % p.height;
    const uint8_t* s = p.Pixel(px, py);
    bgr[0] = s[0], bgr[1] = s[1], bgr[2] = s[2];
    return true;
  }
  // TColor holds red, green and blue; the buffer wants them reversed.
  bgr[0] = GetBValue(c), bgr[1] = GetGValue(c), bgr[2] = GetRValue(c);
  return true;
}

// Values at or below lo, and NaN, give lo; values in range are truncated toward zero.
int ClampToInt(double v, int lo, int hi) {
  if (!(v > lo)) return lo;  // NaN too
  if (v > hi) return hi;
  return int(v);
}

// Twice the signed area by the shoelace sum; the unit square (0,0),(1,0),(1,1),(0,1) gives +2, the
// same square walked the other way gives -2.
double SignedArea(const TMfPolyline& p) {
  double a = 0;
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) a += (p[j].x - p[i].x) * (p[j].y + p[i].y);
  return a;
}

// Every quad and disc of a wide stroke is turned the same way, so under the nonzero rule their
// overlaps add up instead of cancelling to holes.
void Oriented(TMfPolyline& p) {
  if (p.size() > 2 && SignedArea(p) < 0) std::reverse(p.begin(), p.end());
}

TMfPolyline Disc(TMfPoint c, double r) {
  TMfPolyline d;
  // Vertices enough to stay within a tenth of a pixel of the circle (about pi * sqrt(5r)): a wide
  // pen's outline is laid at every join, and one vertex per two pixels of it costs thousands there.
  MfAppendArc(d, c.x, c.y, r, r, 0, 2 * kPi, r > 5 ? std::sqrt(5 / r) : 1);
  // The polygon needs no closing vertex: ForEachSpan joins the last point to the first.
  d.pop_back();
  Oriented(d);
  return d;
}

// Liang-Barsky clip of a segment to a box; false when nothing is left.
bool ClipSegment(double& x0, double& y0, double& x1, double& y1, double w, double h) {
  double t0 = 0, t1 = 1;
  const double dx = x1 - x0, dy = y1 - y0;
  // The box reaches one pixel past each side, from -1 to w + 1: a segment from x = -5 to 5 with w
  // = 10 has p = -10, q = 4, so t0 = 0.4 and it starts at x = -1.
  const double p[4] = {-dx, dx, -dy, dy}, q[4] = {x0 + 1, w + 1 - x0, y0 + 1, h + 1 - y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
    } else {
      const double t = q[i] / p[i];
      if (p[i] < 0) t0 = std::max(t0, t);
      else t1 = std::min(t1, t);
    }
  }
  if (t0 > t1) return false;
  const double ax = x0 + t0 * dx, ay = y0 + t0 * dy;
  x1 = x0 + t1 * dx;
  y1 = y0 + t1 * dy;
  x0 = ax;
  y0 = ay;
  // NaN coordinates slip through the comparisons above and are rejected here.
  return std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1);
}

}  // namespace

bool TMfCanvas::Init(int width, int height, TColor background) {
  if (width <= 0 || height <= 0) return false;
  // The picture ends in a buffer of this size: no use drawing one that cannot be had.
  if (!TIEBitmap::MayAllocate(width, height, ie24RGB)) return false;
  const uint8_t b = GetBValue(background), g = GetGValue(background), r = GetRValue(background);
  // MayAllocate has already vetted the size, so the product is taken to fit.
  rgbSize_ = size_t(width) * size_t(height) * 3;
  rgb_.reset(new (std::nothrow) uint8_t[rgbSize_]);
  if (!rgb_) return false;
  std::memset(rgb_.get(), b, rgbSize_);
  w_ = width;
  h_ = height;
  // The memset wrote blue into every byte; grey backgrounds are then already right, other colours
  // need green and red rewritten.
  if (b != g || g != r)
    for (size_t i = 0; i < rgbSize_; i += 3) rgb_[i + 1] = g, rgb_[i + 2] = r;
  const uint64_t area = uint64_t(width) * uint64_t(height);
  // At least 2^30 work units, else 256 per pixel: an 8192 × 8192 canvas allows 2^34.
  budget_ = std::max<uint64_t>(uint64_t(1) << 30, area * 256);
  return true;
}

// From here drawing calls only call Extend; the canvas counts as 1 × 1 and gets a fixed budget of
// 2^30.
void TMfCanvas::StartMeasuring() {
  measuring_ = true;
  measuredAny_ = false;
  w_ = h_ = 1;
  budget_ = uint64_t(1) << 30;
}

// The bounds are only meaningful when this returns true, that is when some call extended them.
bool TMfCanvas::Measured(double& x0, double& y0, double& x1, double& y1) const {
  x0 = mx0_, y0 = my0_, x1 = mx1_, y1 = my1_;
  return measuredAny_;
}

// Grows the box by pad on every side of the point; a stroke passes half its width. Non-finite
// points are ignored.
void TMfCanvas::Extend(double x, double y, double pad) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  ++work_;
  if (!measuredAny_) {
    mx0_ = x - pad, my0_ = y - pad, mx1_ = x + pad, my1_ = y + pad;
    measuredAny_ = true;
    return;
  }
  mx0_ = std::min(mx0_, x - pad), my0_ = std::min(my0_, y - pad);
  mx1_ = std::max(mx1_, x + pad), my1_ = std::max(my1_, y + pad);
}

// Integer mix toward c: a = 255 gives c, a = 0 leaves p; p = 100, c = 200, a = 128 gives 100 + 100
// × 128 / 255 = 150.
void TMfCanvas::Blend(uint8_t* p, TColor c, int a) {
  p[0] = uint8_t(p[0] + (GetBValue(c) - p[0]) * a / 255);
  p[1] = uint8_t(p[1] + (GetGValue(c) - p[1]) * a / 255);
  p[2] = uint8_t(p[2] + (GetRValue(c) - p[2]) * a / 255);
}

void TMfCanvas::Put(uint8_t* p, TColor c, int rop2) const {
  const uint8_t b = GetBValue(c), g = GetGValue(c), r = GetRValue(c);
  // Code 13 copies the pen colour, the common case, without the per-channel switch.
  if (rop2 == 13) {
    p[0] = b, p[1] = g, p[2] = r;
  } else {
    p[0] = Rop2(b, p[0], rop2), p[1] = Rop2(g, p[1], rop2), p[2] = Rop2(r, p[2], rop2);
  }
}

// Fills polygons by sampling pixel centres: at row y, each edge with ymin ≤ y + 0.5 < ymax
// crosses, and span(y, xa, xb) gets the half-open pixel runs between pairs of crossings that are
// inside by the even-odd or nonzero rule. All polygons are filled together as one shape.
template <typename F>
void TMfCanvas::ForEachSpan(const std::vector<TMfPolyline>& polys, bool winding, F&& span) {
  struct Edge {
    double x0, y0, dxdy, ymin, ymax;
    int dir;
  };
  std::vector<Edge> edges;
  double top = 1e300, bottom = -1e300;
  for (const TMfPolyline& p : polys) {
    const size_t n = p.size();
    if (n < 2) continue;
    for (size_t i = 0; i < n; ++i) {
      const TMfPoint a = p[i], b = p[(i + 1) % n];
      if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) continue;
      // Horizontal edges never change the crossings of a row, and their slope would be infinite.
      if (a.y == b.y) continue;
      // Edges above or below every row never cross a row centre.
      if (std::max(a.y, b.y) <= 0 || std::min(a.y, b.y) >= h_) continue;
      Edge e;
      // dir is +1 for an edge going down the canvas, -1 going up; the nonzero rule sums it.
      e.dir = a.y < b.y ? 1 : -1;
      const TMfPoint lo = a.y < b.y ? a : b, hi = a.y < b.y ? b : a;
      e.x0 = lo.x;
      e.y0 = lo.y;
      e.ymin = lo.y;
      e.ymax = hi.y;
      e.dxdy = (hi.x - lo.x) / (hi.y - lo.y);
      if (!std::isfinite(e.dxdy)) continue;
      edges.push_back(e);
      top = std::min(top, lo.y);
      bottom = std::max(bottom, hi.y);
    }
  }
  if (edges.empty()) return;
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.ymin < b.ymin; });
  // Rows whose centres fall within [top, bottom): top = 2.3 gives row 2 (centre 2.5), bottom = 5.5
  // stops before row 5, whose centre would not be below ymax.
  const int yFirst = ClampToInt(std::ceil(top - 0.5), 0, h_), yLast = ClampToInt(std::ceil(bottom - 0.5), 0, h_);
  // The crossings of one row are, mostly, those of the row above a little further along: kept in
  // order from row to row, each row sorts in about linear time (a wide pen's stroke has thousands).
  struct Crossing {
    double x;
    const Edge* e;
  };
  std::vector<Crossing> xs;
  size_t next = 0;
  for (int y = yFirst; y < yLast; ++y) {
    const double yc = y + 0.5;
    // The half-open test ymin ≤ yc < ymax counts a vertex shared by two edges only once.
    xs.erase(std::remove_if(xs.begin(), xs.end(), [&](const Crossing& c) { return c.e->ymax <= yc; }), xs.end());
    // Edges are sorted by ymin, so next only moves forward; an edge lying wholly between two row
    // centres is passed over for good.
    while (next < edges.size() && edges[next].ymin <= yc) {
      if (edges[next].ymax > yc) xs.push_back({0, &edges[next]});
      ++next;
    }
    for (Crossing& c : xs) {
      // Far outside the canvas is as good as infinitely far; keeps the sort on real numbers.
      const Edge* e = c.e;
      const double x = e->x0 + (yc - e->y0) * e->dxdy;
      c.x = std::isfinite(x) ? std::clamp(x, -1e9, 1e9) : (e->dxdy > 0 ? 1e9 : -1e9);
    }
    work_ += xs.size() + 1;
    // Insertion sort while the order holds up; edges that cross a lot get the general sort.
    size_t moves = 0;
    // Up to about four swaps per crossing before giving up on the nearly sorted order.
    const size_t allowance = 4 * xs.size() + 16;
    for (size_t i = 1; i < xs.size() && moves <= allowance; ++i)
      for (size_t j = i; j > 0 && xs[j].x < xs[j - 1].x && moves <= allowance; --j, ++moves) std::swap(xs[j], xs[j - 1]);
    if (moves > allowance)
      std::sort(xs.begin(), xs.end(), [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
    // Crossing i starts a run up to crossing i + 1; even-odd takes every other run, the winding
    // rule those where the sum of directions so far is nonzero.
    int wind = 0;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
      bool inside = i % 2 == 0;
      if (winding) {
        wind += xs[i].e->dir;
        inside = wind != 0;
      }
      if (!inside) continue;
      // Pixel x is covered when its centre x + 0.5 is at or past the crossing: a crossing at 3.2
      // starts at pixel 3, one at 3.6 at pixel 4.
      const int xa = ClampToInt(std::ceil(xs[i].x - 0.5), 0, w_);
      const int xb = ClampToInt(std::ceil(xs[i + 1].x - 0.5), 0, w_);
      if (xb > xa) {
        work_ += uint64_t(xb - xa);
        span(y, xa, xb);
      }
    }
  }
}

void TMfCanvas::FillSpan(int y, int x0, int x1, const TMfFill& fill, int rop2) {
  // clip narrows the run to its rectangle; a run left with x1 ≤ x0 draws nothing.
  if (clip) {
    if (y < clip->y0 || y >= clip->y1) return;
    x0 = std::max(x0, clip->x0);
    x1 = std::min(x1, clip->x1);
  }
  uint8_t* row = &rgb_[size_t(y) * size_t(w_) * 3];
  // Only a mask that is not a plain rectangle has a byte per pixel to test.
  const uint8_t* m = clip && !clip->Rect() ? &clip->bits[size_t(y) * size_t(w_)] : nullptr;
  // Opaque solid copies need neither FillAt nor Put per pixel.
  if (fill.kind == TMfFill::Solid && rop2 == 13 && fill.alpha == 255) {
    const uint8_t b = GetBValue(fill.color), g = GetGValue(fill.color), r = GetRValue(fill.color);
    for (int x = x0; x < x1; ++x) {
      if (m && !m[x]) continue;
      uint8_t* p = row + 3 * x;
      p[0] = b, p[1] = g, p[2] = r;
    }
    return;
  }
  uint8_t c[3];
  // A hatch whose background alpha is below 255 must blend even when its lines are opaque.
  const bool translucent = fill.alpha < 255 || (fill.kind == TMfFill::Hatch && fill.backAlpha < 255);
  for (int x = x0; x < x1; ++x) {
    if ((m && !m[x]) || !FillAt(fill, x, y, c)) continue;
    if (!translucent) {
      Put(row + 3 * x, RGBColor(c[2], c[1], c[0]), rop2);
      continue;
    }
    // The hatch's background pixels take backAlpha, its lines and all other fills take alpha;
    // blending ignores rop2.
    const int a = fill.kind == TMfFill::Hatch && !HatchOn(fill.hatch, x, y) ? fill.backAlpha : fill.alpha;
    Blend(row + 3 * x, RGBColor(c[2], c[1], c[0]), a);
  }
}

void TMfCanvas::FillPolygons(const std::vector<TMfPolyline>& polys, bool winding, const TMfFill& fill, int rop2) {
  // Measuring takes the vertices as they are, with no padding.
  if (measuring_) {
    for (const TMfPolyline& p : polys)
      for (const TMfPoint& q : p) Extend(q.x, q.y);
    return;
  }
  ForEachSpan(polys, winding, [&](int y, int x0, int x1) { FillSpan(y, x0, x1, fill, rop2); });
}

void TMfCanvas::PatternFill(const std::vector<TMfPolyline>& polys, const TMfFill& fill, uint32_t rop3) {
  // The ternary raster code is bits 16 to 23 of rop3; its low bits are not used.
  const uint8_t code = uint8_t(rop3 >> 16);
  if (measuring_) return FillPolygons(polys, false, fill, 13);
  ForEachSpan(polys, false, [&](int y, int x0, int x1) {
    uint8_t* row = &rgb_[size_t(y) * size_t(w_) * 3];
    uint8_t c[3] = {0, 0, 0};
    for (int x = x0; x < x1; ++x) {
      if (!Visible(x, y)) continue;
      FillAt(fill, x, y, c);
      uint8_t* p = row + 3 * x;
      // There is no source image, so the source operand is 0.
      for (int k = 0; k < 3; ++k) p[k] = Rop3(c[k], 0, p[k], code);
    }
  });
}

// shade gets each covered pixel's centre and a pointer to its three bytes, and writes them itself.
void TMfCanvas::FillShaded(const std::vector<TMfPolyline>& polys,
                           const std::function<void(double, double, uint8_t*)>& shade) {
  if (measuring_) return FillPolygons(polys, false, TMfFill(), 13);
  ForEachSpan(polys, false, [&](int y, int x0, int x1) {
    uint8_t* row = &rgb_[size_t(y) * size_t(w_) * 3];
    for (int x = x0; x < x1; ++x)
      if (Visible(x, y)) shade(x + 0.5, y + 0.5, row + 3 * x);
  });
}

void TMfCanvas::SetPixel(int x, int y, TColor c, int rop2) {
  // Measuring still records the point, even off the canvas.
  if (measuring_) return Extend(x, y);
  if (x < 0 || y < 0 || x >= w_ || y >= h_ || !Visible(x, y)) return;
  Put(&rgb_[(size_t(y) * size_t(w_) + size_t(x)) * 3], c, rop2);
}

// Bresenham from the floored ends of the clipped segment; last chooses whether the end pixel is
// drawn, so joined segments do not draw their shared pixel twice. A zero-length segment always
// draws its pixel.
void TMfCanvas::ThinLine(TMfPoint a, TMfPoint b, TColor c, int rop2, bool last, int alpha) {
  double x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y;
  if (!ClipSegment(x0, y0, x1, y1, w_, h_)) return;
  const int ix0 = int(std::floor(x0)), iy0 = int(std::floor(y0)), ix1 = int(std::floor(x1)), iy1 = int(std::floor(y1));
  const int dx = std::abs(ix1 - ix0), dy = -std::abs(iy1 - iy0), sx = ix0 < ix1 ? 1 : -1, sy = iy0 < iy1 ? 1 : -1;
  int err = dx + dy, x = ix0, y = iy0;
  // Clipping leaves at most about w + h + 2 steps; the guard bounds the loop on any input.
  for (int guard = 0; guard <= w_ + h_ + 4; ++guard) {
    const bool end = x == ix1 && y == iy1;
    if (end && !last && (dx || dy)) break;
    // The clip box has a pixel of margin, so steps can land just off the canvas and are skipped
    // here.
    if (x >= 0 && y >= 0 && x < w_ && y < h_ && Visible(x, y)) {
      uint8_t* p = &rgb_[(size_t(y) * size_t(w_) + size_t(x)) * 3];
      // Translucent lines blend and ignore rop2.
      if (alpha < 255) Blend(p, c, alpha);
      else Put(p, c, rop2);
    }
    ++work_;
    if (end) break;
    const int e2 = 2 * err;
    if (e2 >= dy) err += dy, x += sx;
    if (e2 <= dx) err += dx, y += sy;
  }
}

// Cuts a path into the "on" parts of a repeating dash pattern that starts on with dashes[0]; the
// remaining length carries across vertices. Dashes {3, 2} over (0,0)-(10,0) give (0,0)-(3,0) and
// (5,0)-(8,0), ending off. With no positive dash the whole path is returned, closed by repeating
// its first point.
std::vector<TMfPolyline> MfSplitDashes(const TMfPolyline& pts, bool closed, const std::vector<double>& dashes) {
  std::vector<TMfPolyline> out;
  double total = 0;
  for (double d : dashes) total += std::max(d, 0.0);
  if (dashes.empty() || !(total > 0)) {
    out.push_back(pts);
    if (closed && pts.size() > 1) out.back().push_back(pts.front());
    return out;
  }
  TMfPolyline path = pts;
  if (closed && pts.size() > 1) path.push_back(pts.front());
  size_t k = 0;
  double left = std::max(dashes[0], 0.0);
  bool on = true;
  TMfPolyline cur;
  if (!path.empty()) cur.push_back(path[0]);
  size_t pieces = 0;
  for (size_t i = 1; i < path.size(); ++i) {
    TMfPoint a = path[i - 1];
    const TMfPoint b = path[i];
    double len = std::hypot(b.x - a.x, b.y - a.y);
    // A non-finite segment length drops the whole path.
    if (!std::isfinite(len)) return {};
    // After 100000 pieces the rest of the segment is no longer cut and is drawn within the current
    // piece.
    while (len > left && pieces < 100000) {
      const double t = left / len;
      const TMfPoint m{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
      if (on) {
        cur.push_back(m);
        out.push_back(cur);
        ++pieces;
      }
      cur.assign(1, m);
      len -= left;
      a = m;
      on = !on;
      k = (k + 1) % dashes.size();
      left = std::max(dashes[k], 0.0);
      // Zero-length dashes still switch state and advance the loop.
      if (left == 0) left = 1e-9;
    }
    left -= len;
    cur.push_back(b);
  }
  if (on && cur.size() > 1) out.push_back(cur);
  return out;
}

void TMfCanvas::StrokePolyline(const TMfPolyline& pts, bool closed, const TMfStroke& st, int rop2) {
  if (pts.empty()) return;
  // Widths below 1 count as 1.
  const double half = std::max(st.width, 1.0) / 2;
  if (measuring_) {
    for (const TMfPoint& p : pts) Extend(p.x, p.y, half);
    return;
  }
  // Dashes of cosmetic pens are in pixels; geometric pens scale them with their width.
  std::vector<double> dashes = st.dashes;
  // For example, dashes {3, 1} of a pen 4 wide become {12, 4}.
  if (st.width > 1)
    for (double& d : dashes) d *= st.width;
  const std::vector<TMfPolyline> pieces = MfSplitDashes(pts, closed, dashes);
  // Only an undashed closed path has no ends: then every vertex gets a join disc and square caps
  // add nothing.
  const bool wholeClosed = closed && st.dashes.empty();
  // Pens up to 1.5 wide are one-pixel lines; single-point pieces still draw their pixel.
  if (st.width <= 1.5) {
    for (const TMfPolyline& p : pieces) {
      if (p.size() == 1) ThinLine(p[0], p[0], st.color, rop2, true, st.alpha);
      for (size_t i = 1; i < p.size(); ++i) ThinLine(p[i - 1], p[i], st.color, rop2, false, st.alpha);
    }
    return;
  }
  // Each segment becomes a quad of the pen's width, with discs at joins and round ends, all filled
  // once by the nonzero rule, so overlaps are neither left out nor blended twice.
  TMfFill fill;
  fill.color = st.color;
  fill.alpha = st.alpha;
  std::vector<TMfPolyline> polys;
  TMfPolyline pen;
  // The pieces are united by the winding rule: a piece wholly off the canvas adds nothing.
  auto onCanvas = [&](double x0, double y0, double x1, double y1) {
    return x1 > 0 && y1 > 0 && x0 < w_ && y0 < h_;
  };
  for (const TMfPolyline& p : pieces) {
    const size_t n = p.size();
    for (size_t i = 0; i + 1 < n; ++i) {
      TMfPoint a = p[i], b = p[i + 1];
      double len = std::hypot(b.x - a.x, b.y - a.y);
      if (!(len > 1e-9)) continue;
      const double ux = (b.x - a.x) / len, uy = (b.y - a.y) / len;
      // Square caps lengthen the first and last segment of each piece by half the width.
      if (st.cap == TMfStroke::Square && !wholeClosed) {
        if (i == 0) a = {a.x - ux * half, a.y - uy * half};
        if (i + 2 == n) b = {b.x + ux * half, b.y + uy * half};
      }
      if (!onCanvas(std::min(a.x, b.x) - half, std::min(a.y, b.y) - half, std::max(a.x, b.x) + half,
                    std::max(a.y, b.y) + half))
        continue;
      // The normal to the segment, half a width long, offsets its two long sides.
      const double nx = -uy * half, ny = ux * half;
      TMfPolyline q = {{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}};
      Oriented(q);
      polys.push_back(std::move(q));
    }
    auto disc = [&](TMfPoint c) {
      if (!onCanvas(c.x - half, c.y - half, c.x + half, c.y + half)) return;
      if (pen.empty()) pen = Disc({0, 0}, half);  // one outline, moved to every join
      TMfPolyline d(pen.size());
      for (size_t k = 0; k < pen.size(); ++k) d[k] = {c.x + pen[k].x, c.y + pen[k].y};
      polys.push_back(std::move(d));
    };
    for (size_t i = 0; i < n; ++i) {
      const bool end = i == 0 || i + 1 == n;
      // Ends get a disc only with round caps or on an undashed closed path; inner vertices always
      // get one.
      if (end && !wholeClosed && st.cap != TMfStroke::Round) continue;
      disc(p[i]);
    }
    // A lone point gets a disc whatever the cap.
    if (n == 1) disc(p[0]);
  }
  ForEachSpan(polys, true, [&](int y, int x0, int x1) { FillSpan(y, x0, x1, fill, rop2); });
}

// Copies the source rectangle (sx, sy, sw, sh) to the device rectangle x0..x1, y0..y1, taking for
// each pixel centre the nearest source pixel; x1 < x0 or y1 < y0 mirrors it. rop3OrColour is a
// raster code in bits 16 to 23 for Rop and a colour key for Transparent.
void TMfCanvas::DrawImage(const TMfImage& src, double sx, double sy, double sw, double sh, double x0, double y0,
                          double x1, double y1, BlitMode mode, uint32_t rop3OrColour, int constAlpha,
                          const TMfFill& fill) {
  if (measuring_) {
    Extend(x0, y0);
    Extend(x1, y1);
    return;
  }
  if (src.width <= 0 || src.height <= 0 || x0 == x1 || y0 == y1 || !std::isfinite(sw) || !std::isfinite(sh)) return;
  const int px0 = ClampToInt(std::ceil(std::min(x0, x1) - 0.5), 0, w_), px1 = ClampToInt(std::ceil(std::max(x0, x1) - 0.5), 0, w_);
  const int py0 = ClampToInt(std::ceil(std::min(y0, y1) - 0.5), 0, h_), py1 = ClampToInt(std::ceil(std::max(y0, y1) - 0.5), 0, h_);
  const uint8_t code = uint8_t(rop3OrColour >> 16);
  const uint8_t tb = GetBValue(rop3OrColour), tg = GetGValue(rop3OrColour), tr = GetRValue(rop3OrColour);
  const bool premultiplied = !src.alpha.empty();
  // Source index of a position; -1 outside the image.
  auto index = [](double v, int n) { return v >= 0 && v < n ? int(v) : -1; };
  // Source columns are worked out once for all rows: with x0 = 0, x1 = 10, sx = 0, sw = 5, pixel 3
  // (centre 3.5) reads column 1.
  std::vector<int> cols(size_t(std::max(0, px1 - px0)));
  for (int x = px0; x < px1; ++x) {
    const double u = (x + 0.5 - x0) / (x1 - x0);
    cols[size_t(x - px0)] = index(std::floor(sx + u * sw), src.width);
  }
  for (int y = py0; y < py1; ++y) {
    const double v = (y + 0.5 - y0) / (y1 - y0);
    const int iy = index(std::floor(sy + v * sh), src.height);
    if (iy < 0 || iy >= src.height) continue;
    uint8_t* row = &rgb_[size_t(y) * size_t(w_) * 3];
    work_ += uint64_t(px1 - px0);
    for (int x = px0; x < px1; ++x) {
      const int ix = cols[size_t(x - px0)];
      if (ix < 0 || ix >= src.width || !Visible(x, y)) continue;
      const uint8_t* s = src.Pixel(ix, iy);
      uint8_t* d = row + 3 * x;
      switch (mode) {
        case BlitMode::Rop: {
          if (code == 0xCC) {
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
            break;
          }
          uint8_t pat[3] = {0, 0, 0};
          FillAt(fill, x, y, pat);
          for (int k = 0; k < 3; ++k) d[k] = Rop3(pat[k], s[k], d[k], code);
          break;
        }
        case BlitMode::Transparent:
          if (s[0] != tb || s[1] != tg || s[2] != tr) d[0] = s[0], d[1] = s[1], d[2] = s[2];
          break;
        case BlitMode::AlphaBlend: {
          // With an alpha channel the source counts as premultiplied: alpha 128 and constAlpha 255
          // give a = 128 and d = s + d × 127 / 255, capped at 255.
          const int a = premultiplied ? src.alpha[size_t(iy) * size_t(src.width) + size_t(ix)] * constAlpha / 255 : constAlpha;
          for (int k = 0; k < 3; ++k) {
            const int sv = premultiplied ? s[k] * constAlpha / 255 : s[k] * a / 255;
            d[k] = uint8_t(std::min(255, sv + d[k] * (255 - a) / 255));
          }
          break;
        }
      }
    }
  }
}

// Blends a glyph's coverage bitmap, w × h bytes, in the colour: left and top place the bitmap from
// the origin o along the text's direction (cosA, sinA), and each device pixel centre is turned
// back into the glyph's frame to pick its nearest coverage byte, scaled by alpha.
void TMfCanvas::DrawCoverage(const uint8_t* cov, int w, int h, TMfPoint o, double left, double top, double cosA,
                             double sinA, TColor color, const double* clipRect, int alpha) {
  if (w <= 0 || h <= 0) return;
  // Device corners of the glyph box.
  double bx0 = 1e300, by0 = 1e300, bx1 = -1e300, by1 = -1e300;
  for (int c = 0; c < 4; ++c) {
    const double fx = left + ((c & 1) ? w : 0), fy = top + ((c & 2) ? h : 0);
    const double dx = o.x + fx * cosA - fy * sinA, dy = o.y + fx * sinA + fy * cosA;
    bx0 = std::min(bx0, dx), by0 = std::min(by0, dy), bx1 = std::max(bx1, dx), by1 = std::max(by1, dy);
  }
  if (measuring_) {
    Extend(bx0, by0);
    Extend(bx1, by1);
    return;
  }
  int x0 = ClampToInt(std::floor(bx0), 0, w_), x1 = ClampToInt(std::ceil(bx1), 0, w_);
  int y0 = ClampToInt(std::floor(by0), 0, h_), y1 = ClampToInt(std::ceil(by1), 0, h_);
  if (clipRect) {
    // clipRect holds device x0, y0, x1, y1, rounded to pixels by the same centre rule as fills.
    x0 = std::max(x0, ClampToInt(std::ceil(clipRect[0] - 0.5), 0, w_));
    y0 = std::max(y0, ClampToInt(std::ceil(clipRect[1] - 0.5), 0, h_));
    x1 = std::min(x1, ClampToInt(std::ceil(clipRect[2] - 0.5), 0, w_));
    y1 = std::min(y1, ClampToInt(std::ceil(clipRect[3] - 0.5), 0, h_));
  }
  const int cb = GetBValue(color), cg = GetGValue(color), cr = GetRValue(color);
  for (int y = y0; y < y1; ++y) {
    work_ += uint64_t(std::max(0, x1 - x0));
    for (int x = x0; x < x1; ++x) {
      const double dx = x + 0.5 - o.x, dy = y + 0.5 - o.y;
      // The inverse of the rotation used for the corners: the transposed matrix, then the bitmap's
      // offset.
      const double fx = dx * cosA + dy * sinA - left, fy = -dx * sinA + dy * cosA - top;
      if (fx < 0 || fy < 0 || fx >= w || fy >= h || !Visible(x, y)) continue;
      const int a = cov[size_t(int(fy)) * size_t(w) + size_t(int(fx))] * alpha / 255;
      if (!a) continue;
      uint8_t* p = &rgb_[(size_t(y) * size_t(w_) + size_t(x)) * 3];
      p[0] = uint8_t(p[0] + (cb - p[0]) * a / 255);
      p[1] = uint8_t(p[1] + (cg - p[1]) * a / 255);
      p[2] = uint8_t(p[2] + (cr - p[2]) * a / 255);
    }
  }
}

// Draws the source rectangle through an affine map: the mapped box is scanned as a polygon, and
// each pixel centre goes back through the inverse map to its nearest source pixel, inside both the
// rectangle and the image.
void TMfCanvas::DrawImageMapped(const TMfImage& src, double sx, double sy, double sw, double sh,
                                const TMfXform& toDevice, int constAlpha) {
  const TMfPolyline box = {toDevice.Apply({sx, sy}), toDevice.Apply({sx + sw, sy}), toDevice.Apply({sx + sw, sy + sh}),
                           toDevice.Apply({sx, sy + sh})};
  if (measuring_) {
    for (const TMfPoint& p : box) Extend(p.x, p.y);
    return;
  }
  if (src.width <= 0 || src.height <= 0 || !toDevice.Invertible() || !(sw > 0) || !(sh > 0) || constAlpha <= 0) return;
  const TMfXform back = toDevice.Inverse();
  const double ux0 = std::max(sx, 0.0), uy0 = std::max(sy, 0.0);
  const double ux1 = std::min(sx + sw, double(src.width)), uy1 = std::min(sy + sh, double(src.height));
  const bool alpha = !src.alpha.empty();
  ForEachSpan({box}, false, [&](int y, int x0, int x1) {
    uint8_t* row = &rgb_[size_t(y) * size_t(w_) * 3];
    for (int x = x0; x < x1; ++x) {
      if (!Visible(x, y)) continue;
      const TMfPoint u = back.Apply({x + 0.5, y + 0.5});
      if (!(u.x >= ux0 && u.x < ux1 && u.y >= uy0 && u.y < uy1)) continue;
      const int ix = int(u.x), iy = int(u.y);
      const uint8_t* s = src.Pixel(ix, iy);
      int a = constAlpha;
      if (alpha) a = a * src.alpha[size_t(iy) * size_t(src.width) + size_t(ix)] / 255;
      // Fully opaque pixels are copied; those with no alpha are left alone.
      if (a >= 255) {
        uint8_t* d = row + 3 * x;
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
      } else if (a > 0) {
        Blend(row + 3 * x, RGBColor(s[2], s[1], s[0]), a);
      }
    }
  });
}

// Goes through FillPolygons so the current clip and the alpha apply; measuring records nothing.
void TMfCanvas::FillAll(TColor c, int alpha) {
  if (measuring_) return;
  TMfFill f;
  f.color = c;
  f.alpha = uint8_t(std::clamp(alpha, 0, 255));
  const double w = w_, h = h_;
  FillPolygons({{{0, 0}, {w, 0}, {w, h}, {0, h}}}, false, f, 13);
}

TMfCanvas::Mask TMfCanvas::MaskOf(const std::vector<TMfPolyline>& polys, bool winding) {
  // A null mask is read elsewhere as the whole canvas.
  if (measuring_) return nullptr;
  struct Span {
    int y, x0, x1;
  };
  std::vector<Span> spans;
  ForEachSpan(polys, winding, [&](int y, int x0, int x1) { spans.push_back({y, x0, x1}); });
  auto m = std::make_shared<TMfClip>();
  // Nothing covered: a default clip, which draws nothing.
  if (spans.empty()) return m;
  // One span a row over consecutive rows, all alike: a rectangle.
  bool rect = true;
  for (size_t i = 1; i < spans.size() && rect; ++i)
    rect = spans[i].y == spans[i - 1].y + 1 && spans[i].x0 == spans[0].x0 && spans[i].x1 == spans[0].x1;
  m->x0 = w_, m->y0 = h_;
  for (const Span& s : spans) {
    m->x0 = std::min(m->x0, s.x0), m->x1 = std::max(m->x1, s.x1);
    m->y0 = std::min(m->y0, s.y), m->y1 = std::max(m->y1, s.y + 1);
  }
  if (rect) return m;
  // Masks cost a pass over the canvas: a picture that keeps making them runs into the budget.
  work_ += uint64_t(w_) * uint64_t(h_) / 8;
  m->bits.assign(size_t(w_) * size_t(h_), 0);
  for (const Span& s : spans) std::fill_n(&m->bits[size_t(s.y) * size_t(w_) + size_t(s.x0)], s.x1 - s.x0, 1);
  return m;
}

// One byte per pixel: a copy of a bitmap mask, ones within a rectangle's bounds, or all ones for a
// null mask.
std::vector<uint8_t> TMfCanvas::Bits(const Mask& m) const {
  if (m && !m->Rect()) return m->bits;
  std::vector<uint8_t> bits(size_t(w_) * size_t(h_), m ? 0 : 1);
  if (m)
    for (int y = m->y0; y < m->y1; ++y) std::fill_n(&bits[size_t(y) * size_t(w_) + size_t(m->x0)], m->x1 - m->x0, 1);
  return bits;
}

// A null operand stands for the whole canvas. Rectangle results avoid per-pixel work when they
// can: And of two rectangles is their intersection, and Diff with a rectangle that misses a leaves
// a.
TMfCanvas::Mask TMfCanvas::CombineMasks(const Mask& a, const Mask& b, Combine op) const {
  if (measuring_) return nullptr;
  if (op == Combine::Copy) return b;
  const TMfClip all{0, 0, w_, h_, {}};
  const TMfClip& ca = a ? *a : all;
  const TMfClip& cb = b ? *b : all;
  auto r = std::make_shared<TMfClip>();
  // Bounds of the result: what either side allows, or only what both allow.
  if (op == Combine::And) {
    r->x0 = std::max(ca.x0, cb.x0), r->y0 = std::max(ca.y0, cb.y0);
    r->x1 = std::min(ca.x1, cb.x1), r->y1 = std::min(ca.y1, cb.y1);
  } else if (op == Combine::Diff) {
    r->x0 = ca.x0, r->y0 = ca.y0, r->x1 = ca.x1, r->y1 = ca.y1;
  } else {
    r->x0 = std::min(ca.x0, cb.x0), r->y0 = std::min(ca.y0, cb.y0);
    r->x1 = std::max(ca.x1, cb.x1), r->y1 = std::max(ca.y1, cb.y1);
  }
  if (r->x1 <= r->x0 || r->y1 <= r->y0) return std::make_shared<TMfClip>();  // nothing drawable
  if (op == Combine::And && ca.Rect() && cb.Rect()) return r;
  if (op == Combine::Diff && cb.Rect() && (cb.x1 <= ca.x0 || cb.x0 >= ca.x1 || cb.y1 <= ca.y0 || cb.y0 >= ca.y1))
    return a ? a : r;
  work_ += uint64_t(w_) * uint64_t(h_) / 8;
  std::vector<uint8_t> x = Bits(a), y = Bits(b);
  const size_t n = x.size();
  uint8_t* px = x.data();
  const uint8_t* py = y.data();
  switch (op) {
    case Combine::And: for (size_t i = 0; i < n; ++i) px[i] &= py[i]; break;
    case Combine::Or: for (size_t i = 0; i < n; ++i) px[i] |= py[i]; break;
    case Combine::Xor: for (size_t i = 0; i < n; ++i) px[i] ^= py[i]; break;
    case Combine::Diff: for (size_t i = 0; i < n; ++i) px[i] &= uint8_t(py[i] ^ 1); break;
    case Combine::Copy: break;
  }
  r->bits = std::move(x);
  return r;
}

// Moves a mask by dx, dy and cuts it to the canvas; a rectangle only moves its bounds, and a
// bitmap is copied row by row from the unshifted position, which lies inside the source because
// the new bounds come from the old ones.
TMfCanvas::Mask TMfCanvas::ShiftMask(const Mask& m, int dx, int dy) const {
  if (!m || measuring_ || (dx == 0 && dy == 0)) return m;
  auto r = std::make_shared<TMfClip>();
  const int64_t x0 = std::max<int64_t>(0, int64_t(m->x0) + dx), y0 = std::max<int64_t>(0, int64_t(m->y0) + dy);
  const int64_t x1 = std::min<int64_t>(w_, int64_t(m->x1) + dx), y1 = std::min<int64_t>(h_, int64_t(m->y1) + dy);
  if (x1 <= x0 || y1 <= y0) return r;  // moved off the canvas: nothing drawable
  r->x0 = int(x0), r->y0 = int(y0), r->x1 = int(x1), r->y1 = int(y1);
  if (m->Rect()) return r;
  work_ += uint64_t(w_) * uint64_t(h_) / 8;
  r->bits.assign(size_t(w_) * size_t(h_), 0);
  for (int64_t y = y0; y < y1; ++y)
    std::memcpy(&r->bits[size_t(y) * size_t(w_) + size_t(x0)], &m->bits[size_t(y - dy) * size_t(w_) + size_t(x0 - dx)],
                size_t(x1 - x0));
  return r;
}
