/*
 * Plays metafile drawing calls onto a canvas. Each logical point goes through full_, which is the
 * world transform, then the page mapping from window to viewport, then the device transform, and
 * becomes a device-pixel polyline. Shapes either draw at once with the pen and brush of dc, or,
 * once BeginPath has run, collect in figures_ with a parallel closed_ flag per figure. The path
 * stays open until FillPath or SelectClipPath uses it, or AbortPath drops it. SaveDC and RestoreDC
 * copy dc onto a bounded stack. SetClip keeps canvas.clip equal to dc.clip, so every clip change
 * goes through it.
 */
#include "imaging/codecs/metafile/mfplayer.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// SaveDC beyond this depth does nothing, so a later RestoreDC by a negative count reaches a state
// saved earlier.
constexpr size_t kMaxSavedStates = 4096;
// Total points over all path figures (4,194,304); a batch that would pass it is dropped whole.
constexpr size_t kMaxPathPoints = size_t(1) << 22;

size_t PointCount(const std::vector<TMfPolyline>& f) {
  size_t n = 0;
  for (const TMfPolyline& p : f) n += p.size();
  return n;
}

}  // namespace

// The transform is built here so that Dev is usable before any mapping record arrives.
TMfPlayer::TMfPlayer(TMfCanvas& c, bool wmf, double pxPerMmX, double pxPerMmY, const TMfXform& device)
    : canvas(c), wmf_(wmf), pxPerMmX_(pxPerMmX), pxPerMmY_(pxPerMmY), device_(device) {
  UpdateTransform();
}

void TMfPlayer::UpdateTransform() {
  double sx = 1, sy = 1;
  // WMF always scales window extents onto viewport extents; a zero window extent leaves that axis
  // at 1, e.g. winExt 1000 and vpExt 500 give 0.5.
  const int mode = wmf_ ? 8 : dc.mapMode;
  if (mode == 7 || mode == 8) {
    sx = dc.winExt.x != 0 ? dc.vpExt.x / dc.winExt.x : 1;
    sy = dc.winExt.y != 0 ? dc.vpExt.y / dc.winExt.y : 1;
    // E.g. sx 2 and sy -0.5 become 0.5 and -0.5.
    if (mode == 7) {
      // Isotropic: the smaller scale on both axes, signs kept.
      const double s = std::min(std::fabs(sx), std::fabs(sy));
      sx = std::copysign(s, sx);
      sy = std::copysign(s, sy);
    }
  } else if (mode >= 2 && mode <= 6) {
    // Indexed by mode, in millimetres per logical unit; y is negated so logical y runs up. E.g.
    // mode 2 at 4 px/mm gives 0.4 and -0.4. Modes 1 and above 8 stay 1:1.
    static const double mmPerUnit[7] = {0, 0, 0.1, 0.01, 0.254, 0.0254, 25.4 / 1440};
    sx = pxPerMmX_ * mmPerUnit[mode];
    sy = -pxPerMmY_ * mmPerUnit[mode];
  }
  TMfXform page;
  page.m11 = sx;
  page.m22 = sy;
  // Chosen so winOrg lands on vpOrg: x' = vpOrg.x + (x - winOrg.x) * sx.
  page.dx = dc.vpOrg.x - dc.winOrg.x * sx;
  page.dy = dc.vpOrg.y - dc.winOrg.y * sy;
  full_ = dc.world.Then(page).Then(device_);
  // A singular world transform is left out so points still map to distinct pixels.
  if (!full_.Invertible()) full_ = page.Then(device_);
}

// Square root of the area scale, the geometric mean of the axis scales: scales 2 and 8 give 4. A
// non-finite determinant gives 1. Pen widths and arc flattening use it.
double TMfPlayer::DeviceScale() const {
  const double det = std::fabs(full_.m11 * full_.m22 - full_.m12 * full_.m21);
  return std::isfinite(det) ? std::sqrt(det) : 1;
}

void TMfPlayer::SaveDC() {
  if (saved_.size() < kMaxSavedStates) saved_.push_back(dc);
}

// A negative value counts back from the top (-1: the last save); a positive one is a 1-based index
// from the bottom. Out of range or 0 does nothing. With 3 saves, -1 loads saved_[2] and keeps 2; 1
// loads saved_[0] and empties the stack.
void TMfPlayer::RestoreDC(int which) {
  size_t keep;
  if (which < 0) {
    // Widened before negation so INT_MIN does not overflow.
    const size_t back = size_t(-int64_t(which));
    if (back > saved_.size()) return;
    keep = saved_.size() - back;
  } else {
    if (which == 0 || size_t(which) > saved_.size()) return;
    keep = size_t(which) - 1;
  }
  dc = saved_[keep];
  saved_.resize(keep);
  // The restored state brings its clip and mapping, so both are reapplied.
  canvas.clip = dc.clip;
  UpdateTransform();
}

// The canvas draws through the clip of the device context.
void TMfPlayer::SetClip(TMfCanvas::Mask m) {
  dc.clip = std::move(m);
  canvas.clip = dc.clip;
}

TMfPolyline TMfPlayer::MapAll(const TMfPolyline& logical) const {
  TMfPolyline out;
  out.reserve(logical.size());
  for (const TMfPoint& p : logical) out.push_back(Dev(p));
  return out;
}

// Hatched brushes paint their background only in OPAQUE mode; pattern styles need an image,
// otherwise the fill keeps its default kind with the brush colour.
TMfFill TMfPlayer::BrushFill(const TMfBrush& b) const {
  TMfFill f;
  f.color = b.color;
  if (b.style == 2) {
    f.kind = TMfFill::Hatch;
    f.hatch = b.hatch;
    f.opaqueBack = dc.bkMode == 2;
    f.back = dc.bkColor;
  } else if ((b.style == 3 || b.style == 5 || b.style == 6) && b.pattern) {
    f.kind = TMfFill::Pattern;
    f.pattern = b.pattern;
  }
  return f;
}

bool TMfPlayer::HasPen() const { return (dc.pen.style & 0xF) != 5; }

TMfStroke TMfPlayer::PenStroke() const {
  TMfStroke s;
  s.color = dc.pen.color;
  // Cosmetic or non-positive widths are one pixel; others scale to device pixels, at least 1, e.g.
  // width 3 at scale 0.5 gives 1.5.
  s.width = dc.pen.cosmetic || dc.pen.width <= 0 ? 1 : std::max(1.0, dc.pen.width * DeviceScale());
  switch (dc.pen.style & 0xF00) {
    case 0x100: s.cap = TMfStroke::Square; break;
    case 0x200: s.cap = TMfStroke::Flat; break;
    default: s.cap = TMfStroke::Round; break;
  }
  // Plain pens wider than a pixel draw solid whatever their style.
  if (s.width > 1.5 && !dc.pen.dashesAnyWidth) return s;
  switch (dc.pen.style & 0xF) {
    case 1: s.dashes = {18, 6}; break;
    case 2: s.dashes = {3, 3}; break;
    case 3: s.dashes = {9, 6, 3, 6}; break;
    case 4: s.dashes = {9, 3, 3, 3, 3, 3}; break;
    case 8: s.dashes = {1, 1}; break;
    case 7: {
      // User dashes are scaled by DeviceScale over the stroke width, e.g. scale 2 and width 4 give
      // 0.5.
      const double k = dc.pen.cosmetic ? 1 : DeviceScale() / std::max(s.width, 1.0);
      for (double d : dc.pen.userDashes) s.dashes.push_back(d * k);
      break;
    }
    default: break;
  }
  return s;
}

// In a path each polygon becomes a closed figure and ends any open one, so a following LineTo
// starts afresh. Outside a path, brush style 1 skips the fill; winding fill needs both useFillMode
// and polyFill 2.
void TMfPlayer::DrawClosed(std::vector<TMfPolyline> device, bool useFillMode) {
  if (inPath_) {
    if (PointCount(figures_) + PointCount(device) > kMaxPathPoints) return;
    for (TMfPolyline& p : device) {
      figures_.push_back(std::move(p));
      closed_.push_back(true);
    }
    figureOpen_ = false;
    return;
  }
  if (dc.brush.style != 1) canvas.FillPolygons(device, useFillMode && dc.polyFill == 2, BrushFill(dc.brush), dc.rop2);
  if (HasPen()) {
    const TMfStroke st = PenStroke();
    for (const TMfPolyline& p : device) canvas.StrokePolyline(p, true, st, dc.rop2);
  }
}

// Continuing appends all but the first point, which repeats the open figure's end.
void TMfPlayer::DrawOpen(const TMfPolyline& device, bool continueFigure) {
  if (device.empty()) return;
  if (inPath_) {
    if (PointCount(figures_) + device.size() > kMaxPathPoints) return;
    if (continueFigure && figureOpen_ && !figures_.empty()) {
      TMfPolyline& f = figures_.back();
      f.insert(f.end(), device.begin() + 1, device.end());
    } else {
      figures_.push_back(device);
      closed_.push_back(false);
      figureOpen_ = true;
    }
    return;
  }
  if (HasPen()) canvas.StrokePolyline(device, false, PenStroke(), dc.rop2);
}

void TMfPlayer::MoveTo(TMfPoint p) {
  dc.cur = p;
  figureOpen_ = false;
}

void TMfPlayer::LineTo(TMfPoint p) {
  DrawOpen({Dev(dc.cur), Dev(p)}, true);
  dc.cur = p;
}

void TMfPlayer::Polyline(const TMfPolyline& pts) {
  if (pts.size() < 2) return;
  // A figure of its own: neither uses nor moves the current position.
  DrawOpen(MapAll(pts), false);
  // Cleared afterwards so a later LineTo does not extend this figure.
  figureOpen_ = false;
}

void TMfPlayer::PolylineTo(const TMfPolyline& pts) {
  if (pts.empty()) return;
  TMfPolyline d = {Dev(dc.cur)};
  for (const TMfPoint& p : pts) d.push_back(Dev(p));
  DrawOpen(d, true);
  dc.cur = pts.back();
}

// Curves take points in threes. Without fromCurrent the first point is the start, e.g. 7 points
// give curves from pts[1..3] and pts[4..6]. Fewer than three leftover points are ignored. Only the
// fromCurrent form moves the current position.
void TMfPlayer::PolyBezier(const TMfPolyline& pts, bool fromCurrent) {
  if (pts.empty()) return;
  TMfPolyline d;
  size_t i = 0;
  TMfPoint last = fromCurrent ? dc.cur : pts[0];
  d.push_back(Dev(last));
  if (!fromCurrent) i = 1;
  for (; i + 3 <= pts.size(); i += 3) {
    MfAppendBezier(d, Dev(last), Dev(pts[i]), Dev(pts[i + 1]), Dev(pts[i + 2]));
    last = pts[i + 2];
  }
  DrawOpen(d, fromCurrent);
  if (fromCurrent) dc.cur = last;
}

// Type bits 0x06 mean move, 0x04 a Bezier using this and the next two points, anything else a
// line; bit 0x01 closes the figure. The first figure starts at the current position. Figures of
// under two points are skipped, such as one followed at once by a move.
void TMfPlayer::PolyDraw(const TMfPolyline& pts, const std::vector<uint8_t>& types) {
  std::vector<TMfPolyline> figs;
  std::vector<bool> closed;
  TMfPoint cur = dc.cur;
  auto start = [&](TMfPoint p) {
    figs.push_back({Dev(p)});
    closed.push_back(false);
  };
  start(cur);
  for (size_t i = 0; i < pts.size() && i < types.size(); ++i) {
    const uint8_t t = types[i] & 0x06;
    if (t == 0x06) {  // PT_MOVETO
      cur = pts[i];
      start(cur);
      continue;
    }
    // With fewer than three points left, a Bezier point is drawn as a line point.
    if (t == 0x04 && i + 2 < pts.size()) {  // PT_BEZIERTO
      MfAppendBezier(figs.back(), Dev(cur), Dev(pts[i]), Dev(pts[i + 1]), Dev(pts[i + 2]));
      i += 2;
    } else {
      figs.back().push_back(Dev(pts[i]));
    }
    cur = pts[i];
    if (types[i] & 0x01) closed.back() = true;  // PT_CLOSEFIGURE
  }
  dc.cur = cur;
  for (size_t k = 0; k < figs.size(); ++k) {
    if (figs[k].size() < 2) continue;
    if (inPath_) {
      // Past the cap, this figure and every later one are dropped.
      if (PointCount(figures_) + figs[k].size() > kMaxPathPoints) return;
      figures_.push_back(figs[k]);
      closed_.push_back(closed[k]);
    } else if (HasPen()) {
      canvas.StrokePolyline(figs[k], closed[k], PenStroke(), dc.rop2);
    }
  }
}

void TMfPlayer::Polygons(const std::vector<TMfPolyline>& polys) {
  std::vector<TMfPolyline> d;
  for (const TMfPolyline& p : polys)
    if (p.size() >= 2) d.push_back(MapAll(p));
  if (!d.empty()) DrawClosed(std::move(d), true);
}

void TMfPlayer::Rectangle(double l, double t, double r, double b) {
  DrawClosed({MapAll({{l, t}, {r, t}, {r, b}, {l, b}})}, false);
}

void TMfPlayer::RoundRect(double l, double t, double r, double b, double w, double h) {
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  // w and h are the corner ellipse's size, capped at half the box: box 100 by 40 with w = h = 60
  // gives rx 30 and ry 20.
  const double rx = std::min(std::fabs(w) / 2, (r - l) / 2), ry = std::min(std::fabs(h) / 2, (b - t) / 2);
  if (rx <= 0 || ry <= 0) return Rectangle(l, t, r, b);
  TMfPolyline p;
  const double s = DeviceScale();
  // Four quarter turns counter-clockwise, starting at the top-right corner, join into one outline.
  MfAppendArc(p, r - rx, t + ry, rx, ry, 0, kPi / 2, s);
  MfAppendArc(p, l + rx, t + ry, rx, ry, kPi / 2, kPi / 2, s);
  MfAppendArc(p, l + rx, b - ry, rx, ry, kPi, kPi / 2, s);
  MfAppendArc(p, r - rx, b - ry, rx, ry, 3 * kPi / 2, kPi / 2, s);
  DrawClosed({MapAll(p)}, false);
}

void TMfPlayer::Ellipse(double l, double t, double r, double b) {
  TMfPolyline p;
  MfAppendArc(p, (l + r) / 2, (t + b) / 2, std::fabs(r - l) / 2, std::fabs(b - t) / 2, 0, 2 * kPi, DeviceScale());
  // The last point of the full turn is dropped; closing the figure returns to the first.
  p.pop_back();
  DrawClosed({MapAll(p)}, false);
}

void TMfPlayer::Arc(ArcKind kind, double l, double t, double r, double b, TMfPoint start, TMfPoint end) {
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
  // Start and end points only pick angles through their radials; they need not lie on the ellipse.
  const double a0 = MfAngleOf(cx, cy, rx, ry, start.x, start.y), a1 = MfAngleOf(cx, cy, rx, ry, end.x, end.y);
  // Counter-clockwise on the screen; a mapping that mirrors turns it round in logical units.
  const bool mirrored = full_.m11 * full_.m22 - full_.m12 * full_.m21 < 0;
  // arcDirection 2 is clockwise; a mirroring mapping flips the logical direction.
  const bool ccw = (dc.arcDirection != 2) != mirrored;
  double sweep = a1 - a0;
  // E.g. counter-clockwise from pi/2 to 0 gives -pi/2, raised to 3pi/2; equal angles give a full
  // turn.
  if (ccw) {
    if (sweep <= 0) sweep += 2 * kPi;
  } else if (sweep >= 0) {
    sweep -= 2 * kPi;
  }
  TMfPolyline p;
  MfAppendArc(p, cx, cy, rx, ry, a0, sweep, DeviceScale());
  switch (kind) {
    case ArcKind::Arc: DrawOpen(MapAll(p), false); break;
    case ArcKind::ArcTo: {
      TMfPolyline d = {Dev(dc.cur)};
      for (const TMfPoint& q : p) d.push_back(Dev(q));
      DrawOpen(d, true);
      dc.cur = p.back();
      break;
    }
    case ArcKind::Chord: DrawClosed({MapAll(p)}, false); break;
    case ArcKind::Pie:
      // Adding the centre makes the closing edge run through it, giving the two radii.
      p.push_back({cx, cy});
      DrawClosed({MapAll(p)}, false);
      break;
  }
}

void TMfPlayer::AngleArc(TMfPoint c, double radius, double startDeg, double sweepDeg) {
  if (!std::isfinite(radius) || !std::isfinite(startDeg) || !std::isfinite(sweepDeg)) return;
  // Limits the sweep to ten turns, which bounds the points produced.
  sweepDeg = std::clamp(sweepDeg, -3600.0, 3600.0);
  TMfPolyline p;
  MfAppendArc(p, c.x, c.y, radius, radius, startDeg * kPi / 180, sweepDeg * kPi / 180, DeviceScale());
  TMfPolyline d = {Dev(dc.cur)};
  for (const TMfPoint& q : p) d.push_back(Dev(q));
  DrawOpen(d, true);
  dc.cur = p.back();
}

void TMfPlayer::SetPixel(TMfPoint p, TColor c) {
  const TMfPoint d = Dev(p);
  // The range check keeps the int conversion defined.
  if (std::isfinite(d.x) && std::isfinite(d.y) && std::fabs(d.x) < 1e9 && std::fabs(d.y) < 1e9)
    canvas.SetPixel(int(std::floor(d.x)), int(std::floor(d.y)), c, dc.rop2);
}

void TMfPlayer::Blit(const TMfImage* image, double sx, double sy, double sw, double sh, double x, double y, double w,
                     double h, TMfCanvas::BlitMode mode, uint32_t rop, int constAlpha) {
  // Images and pattern blits are not part of paths.
  if (inPath_) return;
  const TMfPoint p0 = Dev({x, y}), p1 = Dev({x + w, y + h});
  if (image) {
    canvas.Charge(uint64_t(image->width) * uint64_t(image->height));
    canvas.DrawImage(*image, sx, sy, sw, sh, p0.x, p0.y, p1.x, p1.y, mode, rop, constAlpha, BrushFill(dc.brush));
    return;
  }
  const uint8_t code = uint8_t(rop >> 16);
  // The high nibble of a ROP3 code holds results for pattern bit 1, the low one for 0; equal
  // nibbles mean the pattern is unused. A null brush then has nothing to paint.
  const bool usesPattern = ((code >> 4) & 0x0F) != (code & 0x0F);
  if (usesPattern && dc.brush.style == 1) return;
  canvas.PatternFill({MapAll({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}})}, BrushFill(dc.brush), rop);
}

void TMfPlayer::FillRects(const std::vector<TMfPolyline>& rects, const TMfBrush& brush) {
  if (brush.style == 1) return;
  std::vector<TMfPolyline> d;
  for (const TMfPolyline& r : rects) {
    d.emplace_back();
    // Region rectangles are already in reference device pixels, so only device_ applies.
    for (const TMfPoint& p : r) d.back().push_back(device_.Apply(p));
  }
  canvas.FillPolygons(d, false, BrushFill(brush), dc.rop2);
}

void TMfPlayer::ClipRects(const std::vector<TMfPolyline>& rects, int mode) {
  if (mode < 1 || mode > 5) return;
  if (rects.empty()) {
    // Modes 1 to 5 are cast to the canvas combine modes; an empty list only matters for mode 5,
    // which clears the clip.
    if (mode == 5) SetClip(nullptr);
    return;
  }
  std::vector<TMfPolyline> d;
  for (const TMfPolyline& r : rects) {
    d.emplace_back();
    for (const TMfPoint& p : r) d.back().push_back(device_.Apply(p));
  }
  SetClip(canvas.CombineMasks(dc.clip, canvas.MaskOf(d, false), TMfCanvas::Combine(mode)));
}

void TMfPlayer::ClipLogicalRects(const std::vector<TMfPolyline>& rects) {
  std::vector<TMfPolyline> d;
  for (const TMfPolyline& r : rects) d.push_back(MapAll(r));
  // An empty list clears the clip rather than clipping everything.
  SetClip(d.empty() ? nullptr : canvas.MaskOf(d, false));
}

void TMfPlayer::FillLogicalRects(const std::vector<TMfPolyline>& rects, const TMfBrush& brush) {
  if (brush.style == 1 || inPath_) return;
  std::vector<TMfPolyline> d;
  for (const TMfPolyline& r : rects) d.push_back(MapAll(r));
  canvas.FillPolygons(d, false, BrushFill(brush), dc.rop2);
}

void TMfPlayer::IntersectClip(double l, double t, double r, double b) {
  SetClip(canvas.CombineMasks(dc.clip, canvas.MaskOf({MapAll({{l, t}, {r, t}, {r, b}, {l, b}})}, false),
                              TMfCanvas::Combine::And));
}

void TMfPlayer::ExcludeClip(double l, double t, double r, double b) {
  SetClip(canvas.CombineMasks(dc.clip, canvas.MaskOf({MapAll({{l, t}, {r, t}, {r, b}, {l, b}})}, false),
                              TMfCanvas::Combine::Diff));
}

void TMfPlayer::BeginPath() {
  inPath_ = true;
  figures_.clear();
  closed_.clear();
  figureOpen_ = false;
}

void TMfPlayer::AbortPath() {
  inPath_ = false;
  figures_.clear();
  closed_.clear();
  figureOpen_ = false;
}

void TMfPlayer::CloseFigure() {
  // Only a figure still open can be closed; a closed polygon or one ended by MoveTo is untouched.
  if (inPath_ && figureOpen_ && !closed_.empty()) closed_.back() = true;
  figureOpen_ = false;
}

void TMfPlayer::FillPath(bool fill, bool stroke) {
  // Collection stops before drawing; AbortPath then discards the figures, so a path draws once.
  inPath_ = false;
  if (fill && dc.brush.style != 1) canvas.FillPolygons(figures_, dc.polyFill == 2, BrushFill(dc.brush), dc.rop2);
  if (stroke && HasPen()) {
    const TMfStroke st = PenStroke();
    for (size_t i = 0; i < figures_.size(); ++i) canvas.StrokePolyline(figures_[i], closed_[i], st, dc.rop2);
  }
  AbortPath();
}

void TMfPlayer::SelectClipPath(int mode) {
  inPath_ = false;
  if (mode >= 1 && mode <= 5)
    SetClip(canvas.CombineMasks(dc.clip, canvas.MaskOf(figures_, dc.polyFill == 2), TMfCanvas::Combine(mode)));
  // An out-of-range mode still discards the path without changing the clip.
  AbortPath();
}
