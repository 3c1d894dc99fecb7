// Playback of the extended records: transforms, containers, clipping, objects and the drawing
// records, onto the EMF player's canvas.
#include "imaging/codecs/metafile/emfplus.h"

#include <algorithm>
#include <cmath>

namespace emfplus {

namespace {

// Plays back the extended records found in metafile comment data onto the canvas it shares with
// the GDI player. Comment cuts a buffer into records and hands each one to Record. Record reads
// the geometry, finds brushes, pens, paths, regions and images in objects_ by id, and draws
// through FillFigures, FillDevice or StrokeFigures. Points go from world to device through Full,
// which chains the world transform, the page scale, the container base, the reference scale and
// the device map. Save and BeginContainer push st_ onto stack_, and Restore and EndContainer pop
// back to a matching index. Objects split over several records are gathered in pending_ before
// Define stores them.
constexpr double kPi = 3.14159265358979323846;
// Caps the saved states. Once the stack is full, Save and BeginContainer records do nothing, so a
// later Restore with their index finds no match.
constexpr size_t kMaxStack = 4096;
// A split object whose declared total is above this limit is thrown away while it is being
// gathered.
constexpr size_t kMaxObjectBytes = size_t(64) << 20;

// Record type codes used by Record's switch. Any other type reaches its default branch and has no
// effect.
enum : uint16_t {
  kHeader = 0x4001, kEndOfFile = 0x4002, kGetDC = 0x4004, kObject = 0x4008, kClear = 0x4009, kFillRects = 0x400A,
  kDrawRects = 0x400B, kFillPolygon = 0x400C, kDrawLines = 0x400D, kFillEllipse = 0x400E, kDrawEllipse = 0x400F,
  kFillPie = 0x4010, kDrawPie = 0x4011, kDrawArc = 0x4012, kFillRegion = 0x4013, kFillPath = 0x4014,
  kDrawPath = 0x4015, kFillClosedCurve = 0x4016, kDrawClosedCurve = 0x4017, kDrawCurve = 0x4018,
  kDrawBeziers = 0x4019, kDrawImage = 0x401A, kDrawImagePoints = 0x401B, kDrawString = 0x401C, kSave = 0x4025,
  kRestore = 0x4026, kBeginContainer = 0x4027, kBeginContainerNoParams = 0x4028, kEndContainer = 0x4029,
  kSetWorldTransform = 0x402A, kResetWorldTransform = 0x402B, kMultiplyWorldTransform = 0x402C,
  kTranslateWorldTransform = 0x402D, kScaleWorldTransform = 0x402E, kRotateWorldTransform = 0x402F,
  kSetPageTransform = 0x4030, kResetClip = 0x4031, kSetClipRect = 0x4032, kSetClipPath = 0x4033,
  kSetClipRegion = 0x4034, kOffsetClip = 0x4035, kDrawDriverString = 0x4036,
};

// kSolidFlag marks a brush value as an ARGB colour rather than an object id. kCompressed is passed
// on to ReadRects.
constexpr uint16_t kSolidFlag = 0x8000, kCompressed = 0x4000;

// The value is read as 0xAARRGGBB. For example, 0x80FF0000 gives red here and 0x80 from Alpha.
TColor Rgb(uint32_t argb) { return RGBColor(uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb)); }
uint8_t Alpha(uint32_t argb) { return uint8_t(argb >> 24); }

// Used to reject transforms built from record floats that are NaN or infinite, or that overflow
// when composed.
bool Finite(const TMfXform& x) {
  return std::isfinite(x.m11) && std::isfinite(x.m12) && std::isfinite(x.m21) && std::isfinite(x.m22) &&
         std::isfinite(x.dx) && std::isfinite(x.dy);
}

// Takes two opposite corners and returns all four, in the order a, (b.x,a.y), b, (a.x,b.y).
TMfPolyline RectPoly(const TMfPoint& a, const TMfPoint& b) { return {{a.x, a.y}, {b.x, a.y}, {b.x, b.y}, {a.x, b.y}}; }

// A colour between stops (positions 0..1, ARGB).
uint32_t StopColour(const Brush& b, double t) {
  // The stop lists are used only if there are at least two stops and both lists have the same
  // length; otherwise color blends into back. Every byte, alpha included, is interpolated on its
  // own. For example, stops 0 and 1 with 0xFF000000 and 0xFFFFFFFF at t=0.5 give 127.5 per colour
  // byte, which rounds to 0xFF808080.
  if (b.stopPos.size() >= 2 && b.stopPos.size() == b.stopColor.size()) {
    if (t <= b.stopPos.front()) return b.stopColor.front();
    for (size_t i = 1; i < b.stopPos.size(); ++i) {
      if (t <= b.stopPos[i]) {
        const double span = b.stopPos[i] - b.stopPos[i - 1];
        // Two stops at the same position give a span of 0, so the colour jumps straight to the
        // later stop.
        const double f = span > 0 ? (t - b.stopPos[i - 1]) / span : 1;
        uint32_t c = 0;
        for (int k = 0; k < 32; k += 8) {
          const double a = (b.stopColor[i - 1] >> k) & 0xFF, e = (b.stopColor[i] >> k) & 0xFF;
          c |= uint32_t(std::clamp(std::lround(a + (e - a) * f), 0L, 255L)) << k;
        }
        return c;
      }
    }
    // When t is past the last stop position, the last colour is used.
    return b.stopColor.back();
  }
  // Two-colour fallback: t=0 gives color and t=1 gives back.
  uint32_t c = 0;
  for (int k = 0; k < 32; k += 8) {
    const double a = (b.color >> k) & 0xFF, e = (b.back >> k) & 0xFF;
    c |= uint32_t(std::clamp(std::lround(a + (e - a) * t), 0L, 255L)) << k;
  }
  return c;
}

// Blends one pixel in place. p[0] takes the low byte (blue), then green, then red. The integer
// math gives the exact colour at a=255 and leaves the pixel alone at a=0. For example, p=0, c=200
// and a=128 give 25600/255, which truncates to 100.
void Put(uint8_t* p, uint32_t argb) {
  const int a = Alpha(argb);
  const int c[3] = {int(argb & 0xFF), int((argb >> 8) & 0xFF), int((argb >> 16) & 0xFF)};
  for (int k = 0; k < 3; ++k) p[k] = uint8_t(p[k] + (c[k] - p[k]) * a / 255);
}

}  // namespace

// Holds references to the GDI player and its canvas. refX_ and refY_ feed the reference scale in
// Full.
Player::Player(TMfPlayer& gdi, double refX, double refY) : gdi_(gdi), canvas_(gdi.canvas), refX_(refX), refY_(refY) {}

// Only a diagonal scale: no shear and no offset. pageScale multiplies the pixels per page unit on
// each axis.
TMfXform Player::PageOnly() const {
  TMfXform page;
  page.m11 = UnitPixels(st_.pageUnit, dpiX_) * st_.pageScale;
  page.m22 = UnitPixels(st_.pageUnit, dpiY_) * st_.pageScale;
  return page;
}

// Recomputed on every call from the current st_, so it always reflects the latest transform and
// page records. For example, refX_=1 and dpiX_=96 give ref.m11 of about 0.2646.
TMfXform Player::Full() const {
  TMfXform ref;
  ref.m11 = 25.4 * refX_ / dpiX_;
  ref.m22 = 25.4 * refY_ / dpiY_;
  return st_.world.Then(PageOnly()).Then(st_.base).Then(ref).Then(gdi_.Device());
}

// The square root of the absolute determinant is the map's mean linear scale, used to turn widths
// and radii into pixels. For example, x scaled by 2 and y by 8 give det 16 and a scale of 4. A
// non-finite result gives 0.
double Player::Scale() const {
  const TMfXform f = Full();
  const double det = std::fabs(f.m11 * f.m22 - f.m12 * f.m21);
  return std::isfinite(det) ? std::sqrt(det) : 0;
}

// Returns null for an id past the table or a slot of another kind, so callers skip drawing instead
// of misreading an object.
const Object* Player::Get(uint32_t id, Object::Kind kind) const {
  return id < objects_.size() && objects_[id].kind == kind ? &objects_[id] : nullptr;
}

// A solid value becomes a fresh brush with that ARGB colour. Otherwise the value is a brush object
// id, and false means the caller draws nothing.
bool Player::BrushOf(uint16_t flags, uint32_t value, Brush& b) const {
  if (flags & kSolidFlag) {
    b = Brush();
    b.color = value;
    return true;
  }
  const Object* o = Get(value, Object::BrushObj);
  if (!o) return false;
  b = o->brush;
  return true;
}

// Records lie back to back, each with a 12-byte header: type, flags, total size and data size.
void Player::Comment(const uint8_t* p, size_t size) {
  // The EMF+ clip applies only while these records draw. The GDI dc clip is put back at the end so
  // that later GDI records are not affected.
  canvas_.clip = st_.clip;
  size_t pos = 0;
  // Stops once an EndOfFile record has set ended_, or when fewer bytes remain than a header needs.
  while (!ended_ && size - pos >= 12) {
    const TMfRecord head{p + pos, 12};
    const uint16_t type = head.U16(0), flags = head.U16(2);
    const uint32_t total = head.U32(4), dataSize = head.U32(8);
    // A malformed header ends the whole buffer. The record view covers only the header plus
    // dataSize, while pos moves by total. For example, total 20 and dataSize 6 give an 18-byte
    // view, and the next record starts 20 bytes on.
    if (total < 12 || total > size - pos || dataSize > total - 12) break;
    Record(type, flags, TMfRecord{p + pos, 12 + size_t(dataSize)});
    pos += total;
    if (canvas_.OverBudget()) break;
  }
  canvas_.clip = gdi_.dc.clip;
}

// Offsets passed to the reader are from the start of the record, so data begins at 12.
void Player::Record(uint16_t type, uint16_t flags, const TMfRecord& r) {
  switch (type) {
    case kHeader: {
      // The DPI pair is taken only if both values lie in 1..100000; otherwise the earlier values
      // remain.
      const double x = r.U32(20), y = r.U32(24);
      if (x >= 1 && x <= 100000 && y >= 1 && y <= 100000) dpiX_ = x, dpiY_ = y;
      break;
    }
    case kEndOfFile: ended_ = true; break;
    case kGetDC: getDC_ = true; break;
    case kObject: ObjectRecord(flags, r); break;
    case kClear: canvas_.FillAll(Rgb(r.U32(12)), Alpha(r.U32(12))); break;
    case kFillRects:
    case kDrawRects: {
      // Fill records carry a brush value at 12, which pushes the rectangle count to 16. Draw
      // records have the count at 12.
      const bool fill = type == kFillRects;
      const size_t at = fill ? 16 : 12;
      std::vector<TMfPoint> corners;
      if (!ReadRects(r, at + 4, r.U32(at), flags & kCompressed, corners)) break;
      std::vector<TMfPolyline> polys;
      // Corners come in pairs, one pair per rectangle.
      for (size_t i = 0; i + 1 < corners.size(); i += 2) polys.push_back(RectPoly(corners[i], corners[i + 1]));
      if (fill) {
        Brush b;
        if (BrushOf(flags, r.U32(12), b)) FillFigures(std::move(polys), b, false);
      } else if (const Object* pen = Get(flags & 0xFF, Object::PenObj)) {
        // Every rectangle outline is stroked as closed.
        StrokeFigures(polys, std::vector<bool>(polys.size(), true), pen->pen);
      }
      break;
    }
    case kFillPolygon: {
      std::vector<TMfPoint> pts;
      Brush b;
      // Data layout: brush at 12, count at 16, points from 20. Fewer than three points fill
      // nothing.
      if (ReadPoints(r, 20, r.U32(16), flags, pts) && pts.size() >= 3 && BrushOf(flags, r.U32(12), b))
        FillFigures({pts}, b, false);
      break;
    }
    case kDrawLines:
    case kDrawBeziers: {
      std::vector<TMfPoint> pts;
      const Object* pen = Get(flags & 0xFF, Object::PenObj);
      if (!pen || !ReadPoints(r, 16, r.U32(12), flags, pts) || pts.size() < 2) break;
      if (type == kDrawLines) {
        // Flag bit 0x2000 closes the polyline.
        StrokeFigures({pts}, {bool(flags & 0x2000)}, pen->pen);
        break;
      }
      // Written as a path with type 0 first and type 3 after, so Flatten takes the points three at
      // a time as Bezier pieces. For example, 4 points make one curve and 7 make two. Trailing
      // points too few for a piece become straight segments.
      Path path;
      path.points = pts;
      path.types.assign(pts.size(), 3);
      path.types[0] = 0;
      std::vector<TMfPolyline> figs;
      std::vector<bool> closed;
      Flatten(path, figs, closed);
      // Flatten gives device points, but StrokeFigures maps from world itself, so the points are
      // taken back through the inverse of Full.
      for (TMfPolyline& f : figs) {
        TMfPolyline w;
        const TMfXform back = Full().Inverse();
        for (const TMfPoint& d : f) w.push_back(back.Apply(d));
        f = std::move(w);
      }
      StrokeFigures(figs, closed, pen->pen);
      break;
    }
    case kFillEllipse:
    case kDrawEllipse:
    case kFillPie:
    case kDrawPie:
    case kDrawArc: {
      const bool fill = type == kFillEllipse || type == kFillPie;
      const bool ellipse = type == kFillEllipse || type == kDrawEllipse;
      size_t at = fill ? 16 : 12;
      double start = 0, sweep = 360;
      // Pie and arc records carry start and sweep angles ahead of the rectangle.
      if (!ellipse) start = r.F32(at), sweep = r.F32(at + 4), at += 8;
      std::vector<TMfPoint> corners;
      if (!std::isfinite(start) || !std::isfinite(sweep) || !ReadRects(r, at, 1, flags & kCompressed, corners)) break;
      const TMfPoint rect[2] = {corners[0], corners[1]};
      TMfPolyline dev = ArcPoints(rect, start, sweep);
      // For a pie, the device-space centre is appended so the outline runs back through the
      // centre.
      if (type == kFillPie || type == kDrawPie) dev.push_back(Full().Apply({(rect[0].x + rect[1].x) / 2, (rect[0].y + rect[1].y) / 2}));
      if (fill) {
        Brush b;
        // ArcPoints already returns device points, hence FillDevice rather than FillFigures.
        if (BrushOf(flags, r.U32(12), b)) FillDevice({dev}, b, false);
      } else if (const Object* pen = Get(flags & 0xFF, Object::PenObj)) {
        const TMfXform back = Full().Inverse();
        TMfPolyline w;
        for (const TMfPoint& d : dev) w.push_back(back.Apply(d));
        // Ellipse and pie outlines are closed; an arc stays open.
        StrokeFigures({w}, {type != kDrawArc}, pen->pen);
      }
      break;
    }
    case kFillPath:
    case kDrawPath: {
      const Object* path = Get(flags & 0xFF, Object::PathObj);
      if (!path) break;
      std::vector<TMfPolyline> figs;
      std::vector<bool> closed;
      Flatten(path->path, figs, closed);
      if (type == kFillPath) {
        Brush b;
        if (BrushOf(flags, r.U32(12), b)) FillDevice(figs, b, false);
      } else if (const Object* pen = Get(r.U32(12), Object::PenObj)) {
        const TMfXform back = Full().Inverse();
        for (TMfPolyline& f : figs)
          for (TMfPoint& q : f) q = back.Apply(q);
        StrokeFigures(figs, closed, pen->pen);
      }
      break;
    }
    case kFillRegion: {
      const Object* rg = Get(flags & 0xFF, Object::RegionObj);
      Brush b;
      if (!rg || !BrushOf(flags, r.U32(12), b)) break;
      // The region, intersected with the current clip, becomes the clip for a fill of the whole
      // canvas. The clip is then reset from st_.clip.
      const TMfCanvas::Mask inside = canvas_.CombineMasks(st_.clip, RegionMask(rg->region, 0, 0), TMfCanvas::Combine::And);
      canvas_.clip = inside;
      const double w = canvas_.Width(), h = canvas_.Height();
      FillDevice({{{0, 0}, {w, 0}, {w, h}, {0, h}}}, b, false);
      canvas_.clip = st_.clip;
      break;
    }
    case kFillClosedCurve:
    case kDrawClosedCurve:
    case kDrawCurve: {
      const bool fill = type == kFillClosedCurve;
      size_t at = fill ? 16 : 12;
      const double tension = r.F32(at);
      uint32_t offset = 0, segments = 0;
      // DrawCurve adds an offset and a segment count after the tension, which moves the point
      // count and the points 8 bytes on.
      if (type == kDrawCurve) offset = r.U32(at + 4), segments = r.U32(at + 8), at += 8;
      std::vector<TMfPoint> pts;
      if (!std::isfinite(tension) || !ReadPoints(r, at + 8, r.U32(at + 4), flags, pts) || pts.size() < 2) break;
      // The offset must name an existing point, and zero segments draw nothing.
      if (type == kDrawCurve && (offset >= pts.size() || segments == 0)) break;
      const bool closed = type != kDrawCurve;
      const TMfPolyline dev =
          CurvePoints(pts, tension, closed, offset, closed ? pts.size() : std::min<size_t>(segments, pts.size() - 1 - offset));
      if (fill) {
        Brush b;
        // Flag bit 0x2000 selects winding fill for the closed curve.
        if (BrushOf(flags, r.U32(12), b)) FillDevice({dev}, b, flags & 0x2000);
      } else if (const Object* pen = Get(flags & 0xFF, Object::PenObj)) {
        const TMfXform back = Full().Inverse();
        TMfPolyline w;
        for (const TMfPoint& d : dev) w.push_back(back.Apply(d));
        StrokeFigures({w}, {closed}, pen->pen);
      }
      break;
    }
    case kDrawImage: DrawImage(flags, r, false); break;
    case kDrawImagePoints: DrawImage(flags, r, true); break;
    case kDrawString: DrawString(flags, r); break;
    case kDrawDriverString: DrawDriverString(flags, r); break;
    case kSave:
    case kBeginContainer:
    case kBeginContainerNoParams: {
      if (stack_.size() >= kMaxStack) break;
      // BeginContainer stores its index at 44, after its two rectangles; Save and
      // BeginContainerNoParams store it at 12.
      const uint32_t index = r.U32(type == kBeginContainer ? 44 : 12);
      // The state is pushed before any change, so popping it returns to the state from before the
      // container.
      stack_.push_back({index, st_});
      if (type == kSave) break;
      TMfXform map;
      if (type == kBeginContainer) {
        // The source rectangle lands on the destination rectangle of the enclosing space.
        const double dx = r.F32(12), dy = r.F32(16), dw = r.F32(20), dh = r.F32(24);
        const double sx = r.F32(28), sy = r.F32(32), sw = r.F32(36), sh = r.F32(40);
        // Maps the source rectangle onto the destination. For example, destination (10,10,100,50)
        // and source (0,0,200,100) give scale 0.5 and offset (10,10). A zero source size leaves
        // the identity.
        if (sw != 0 && sh != 0) {
          map.m11 = dw / sw, map.m22 = dh / sh;
          map.dx = dx - sx * map.m11, map.dy = dy - sy * map.m22;
        }
        if (!Finite(map)) map = TMfXform();
      }
      // The current world and page maps fold into base, and drawing inside starts with identity
      // world, unit 2 and scale 1. outerClip keeps the entry clip, both to bound SetClip and to be
      // the target of ResetClip.
      st_.base = map.Then(st_.world).Then(PageOnly()).Then(st_.base);
      st_.world = TMfXform();
      st_.pageUnit = 2;
      st_.pageScale = 1;
      st_.outerClip = st_.clip;
      break;
    }
    case kRestore:
    case kEndContainer: {
      const uint32_t index = r.U32(12);
      // Searches from the top, so with duplicate indices the newest entry wins. The match and
      // everything above it are removed. An index with no match is ignored.
      for (size_t i = stack_.size(); i-- > 0;) {
        if (stack_[i].index != index) continue;
        st_ = stack_[i].state;
        stack_.resize(i);
        canvas_.clip = st_.clip;
        break;
      }
      break;
    }
    case kSetWorldTransform:
    case kResetWorldTransform:
    case kMultiplyWorldTransform:
    case kTranslateWorldTransform:
    case kScaleWorldTransform:
    case kRotateWorldTransform: Transform(type, flags, r); break;
    case kSetPageTransform: {
      const double scale = r.F32(12);
      // The unit is the low byte of the flags. A scale is kept only if it is finite with a
      // magnitude between 1e-9 and 1e9; otherwise 1 is used.
      st_.pageUnit = flags & 0xFF;
      st_.pageScale = std::isfinite(scale) && std::fabs(scale) > 1e-9 && std::fabs(scale) < 1e9 ? scale : 1;
      break;
    }
    case kResetClip:
      // Inside a container this goes back to the container's entry clip, not to no clip at all.
      st_.clip = st_.outerClip;
      canvas_.clip = st_.clip;
      break;
    case kSetClipRect: {
      std::vector<TMfPoint> c;
      // The rectangle is always read uncompressed at 12. The combine mode is flag bits 8 to 11.
      if (!ReadRects(r, 12, 1, false, c)) break;
      const TMfXform f = Full();
      TMfPolyline d;
      for (const TMfPoint& q : RectPoly(c[0], c[1])) d.push_back(f.Apply(q));
      SetClip(canvas_.MaskOf({d}, false), (flags >> 8) & 0xF);
      break;
    }
    case kSetClipPath: {
      const Object* path = Get(flags & 0xFF, Object::PathObj);
      if (!path) break;
      std::vector<TMfPolyline> figs;
      std::vector<bool> closed;
      Flatten(path->path, figs, closed);
      SetClip(canvas_.MaskOf(figs, false), (flags >> 8) & 0xF);
      break;
    }
    case kOffsetClip: {
      const TMfXform f = Full();
      // The world offset becomes a whole-pixel shift: the origin and the offset point go through
      // Full, and their difference is rounded. For example, a map that scales by 2 turns (3.4,0)
      // into a shift of 7 pixels.
      const TMfPoint a = f.Apply({0, 0}), b = f.Apply({r.F32(12), r.F32(16)});
      const double dx = std::round(b.x - a.x), dy = std::round(b.y - a.y);
      // The negated test also rejects NaN, because every comparison with NaN is false.
      if (!(std::fabs(dx) < 1e6 && std::fabs(dy) < 1e6)) break;
      st_.clip = canvas_.ShiftMask(st_.clip, int(dx), int(dy));
      canvas_.clip = st_.clip;
      break;
    }
    case kSetClipRegion:
      if (const Object* rg = Get(flags & 0xFF, Object::RegionObj))
        SetClip(RegionMask(rg->region, 0, 0), (flags >> 8) & 0xF);
      break;
    default: break;  // rendering hints, comments and records without effect on the picture
  }
}

void Player::Transform(uint16_t type, uint16_t flags, const TMfRecord& r) {
  TMfXform m;
  switch (type) {
    case kResetWorldTransform: st_.world = TMfXform(); return;
    case kSetWorldTransform:
    case kMultiplyWorldTransform:
      // Only Set and Multiply check that the 24 matrix bytes exist; the other forms read their
      // floats unchecked.
      if (!r.Has(12, 24)) return;
      m.m11 = r.F32(12), m.m12 = r.F32(16), m.m21 = r.F32(20), m.m22 = r.F32(24), m.dx = r.F32(28), m.dy = r.F32(32);
      break;
    case kTranslateWorldTransform: m.dx = r.F32(12), m.dy = r.F32(16); break;
    case kScaleWorldTransform: m.m11 = r.F32(12), m.m22 = r.F32(16); break;
    case kRotateWorldTransform: {
      // The record gives degrees.
      const double a = r.F32(12) * kPi / 180;
      m.m11 = std::cos(a), m.m12 = std::sin(a), m.m21 = -std::sin(a), m.m22 = std::cos(a);
      break;
    }
    default: return;
  }
  if (!Finite(m)) return;
  TMfXform next;
  if (type == kSetWorldTransform) next = m;
  else next = (flags & 0x2000) ? st_.world.Then(m) : m.Then(st_.world);
  // If the composition overflows, the world transform is left unchanged.
  if (Finite(next)) st_.world = next;
}

void Player::ObjectRecord(uint16_t flags, const TMfRecord& r) {
  // The id is the low byte of the flags, the object kind is bits 8 to 14, and bit 15 marks a
  // continued object. Ids past the table are ignored.
  const int id = flags & 0xFF, kind = (flags >> 8) & 0x7F;
  if (id >= int(objects_.size())) return;
  if (flags & 0x8000) {
    // One piece of an object spread over several records, each with the whole size in front.
    const uint32_t total = r.U32(12);
    if (!r.Has(12, 4)) return;
    // A different id, kind or total starts a new buffer and drops any unfinished object.
    if (pendingId_ != id || pendingKind_ != kind || pendingTotal_ != total) {
      pending_.clear();
      pendingId_ = id, pendingKind_ = kind, pendingTotal_ = total;
    }
    // A limit that is too large, or bytes that would go past the declared total, drop the partial
    // object.
    if (total > kMaxObjectBytes || pending_.size() + (r.size - 16) > total) {
      pending_.clear();
      pendingId_ = -1;
      return;
    }
    pending_.insert(pending_.end(), r.p + 16, r.p + r.size);
    // Incomplete, so the player waits for further pieces.
    if (pending_.size() < total) return;
  } else if (pendingId_ == id && pendingKind_ == kind) {
    // A plain record for the pending id and kind ends the object. Its bytes are appended only if
    // they fit, and the gathered data is defined either way.
    if (pending_.size() + (r.size - 12) <= pendingTotal_) pending_.insert(pending_.end(), r.p + 12, r.p + r.size);
  } else {
    // An unsplit object has its data at 12 within the record.
    Define(id, kind, r, 12);
    return;
  }
  std::vector<uint8_t> whole;
  // The swap empties pending_, and pendingId_ = -1 makes the next piece start afresh.
  whole.swap(pending_);
  pendingId_ = -1;
  Define(id, kind, TMfRecord{whole.data(), whole.size()}, 0);
}

void Player::Define(int id, int kind, const TMfRecord& r, size_t off) {
  Object o;
  bool ok = false;
  switch (kind) {
    case 1: o.kind = Object::BrushObj, ok = ReadBrush(r, off, o.brush, canvas_); break;
    case 2: o.kind = Object::PenObj, ok = ReadPen(r, off, o.pen, canvas_); break;
    case 3: o.kind = Object::PathObj, ok = ReadPath(r, off, r.size, o.path); break;
    case 4: o.kind = Object::RegionObj, ok = ReadRegion(r, off, o.region); break;
    case 5: o.kind = Object::ImageObj, ok = ReadImage(r, off, o.image, canvas_); break;
    case 6: o.kind = Object::FontObj, ok = ReadFont(r, off, o.font); break;
    case 7: o.kind = Object::FormatObj, ok = ReadFormat(r, off, o.format); break;
    default: o.kind = Object::Other, ok = true; break;
  }
  // A failed read replaces the slot with a default Object, so the id's earlier definition is lost.
  // Unknown kinds are stored as Other.
  objects_[size_t(id)] = ok ? std::move(o) : Object();
}

void Player::SetClip(TMfCanvas::Mask m, int mode) {
  TMfCanvas::Mask next;
  // Mode 0 replaces the clip; 1 to 3 combine it with And, Or and Xor; 4 and 5 use Diff with the
  // operands swapped. Any other mode leaves the clip as it is.
  switch (mode) {
    case 0: next = m; break;
    case 1: next = canvas_.CombineMasks(st_.clip, m, TMfCanvas::Combine::And); break;
    case 2: next = canvas_.CombineMasks(st_.clip, m, TMfCanvas::Combine::Or); break;
    case 3: next = canvas_.CombineMasks(st_.clip, m, TMfCanvas::Combine::Xor); break;
    case 4: next = canvas_.CombineMasks(st_.clip, m, TMfCanvas::Combine::Diff); break;
    case 5: next = canvas_.CombineMasks(m, st_.clip, TMfCanvas::Combine::Diff); break;
    default: return;
  }
  // A container's clip bounds everything set inside it.
  if (st_.outerClip) next = canvas_.CombineMasks(st_.outerClip, next, TMfCanvas::Combine::And);
  st_.clip = next;
  canvas_.clip = st_.clip;
}

TMfCanvas::Mask Player::RegionMask(const Region& rg, int node, int depth) const {
  // Bad node indices give a default-constructed clip, and the depth limit of 64 stops endless
  // recursion through node links that loop back.
  if (node < 0 || size_t(node) >= rg.nodes.size() || depth > 64) return std::make_shared<TMfClip>();
  const Region::Node& n = rg.nodes[size_t(node)];
  switch (n.type) {
    // Leaf nodes: a rectangle, a path, and two fixed results (a default clip or null). Any other
    // type is treated as an operator on two children.
    case 0x10000000: {
      const TMfXform f = Full();
      TMfPolyline d;
      for (const TMfPoint& q : RectPoly(n.rect[0], n.rect[1])) d.push_back(f.Apply(q));
      return canvas_.MaskOf({d}, false);
    }
    case 0x10000001: {
      std::vector<TMfPolyline> figs;
      std::vector<bool> closed;
      Flatten(n.path, figs, closed);
      return canvas_.MaskOf(figs, false);
    }
    case 0x10000002: return std::make_shared<TMfClip>();
    case 0x10000003: return nullptr;
    default: break;
  }
  const TMfCanvas::Mask a = RegionMask(rg, n.left, depth + 1), b = RegionMask(rg, n.right, depth + 1);
  switch (n.type) {
    case 1: return canvas_.CombineMasks(a, b, TMfCanvas::Combine::And);
    case 2: return canvas_.CombineMasks(a, b, TMfCanvas::Combine::Or);
    case 3: return canvas_.CombineMasks(a, b, TMfCanvas::Combine::Xor);
    case 4: return canvas_.CombineMasks(a, b, TMfCanvas::Combine::Diff);
    // Type 5 swaps the operands of Diff, as SetClip does for mode 5. An unknown operator gives
    // null.
    case 5: return canvas_.CombineMasks(b, a, TMfCanvas::Combine::Diff);
    default: return nullptr;
  }
}

void Player::Flatten(const Path& p, std::vector<TMfPolyline>& figs, std::vector<bool>& closed) const {
  const TMfXform f = Full();
  const size_t n = std::min(p.points.size(), p.types.size());
  for (size_t i = 0; i < n; ++i) {
    // Only the low 3 bits are the point type; bit 0x80 closes the figure.
    const uint8_t t = p.types[i] & 0x07;
    const TMfPoint d = f.Apply(p.points[i]);
    // A path that does not begin with type 0 still opens a figure at its first point.
    if (t == 0 || figs.empty()) {
      figs.push_back({d});
      closed.push_back(false);
    } else if (t == 3 && i + 2 < n) {
      MfAppendBezier(figs.back(), figs.back().back(), d, f.Apply(p.points[i + 1]), f.Apply(p.points[i + 2]));
      i += 2;
    } else {
      figs.back().push_back(d);
    }
    // After a Bezier, i is at its last point, so the close bit of that point decides.
    if (p.types[std::min(i, n - 1)] & 0x80) closed.back() = true;
  }
}

TMfPolyline Player::ArcPoints(const TMfPoint rect[2], double startDeg, double sweepDeg) const {
  const double cx = (rect[0].x + rect[1].x) / 2, cy = (rect[0].y + rect[1].y) / 2;
  const double rx = std::fabs(rect[1].x - rect[0].x) / 2, ry = std::fabs(rect[1].y - rect[0].y) / 2;
  // Sweeps beyond one turn are cut to a full turn in either direction.
  sweepDeg = std::clamp(sweepDeg, -360.0, 360.0);
  // Angles run clockwise on the screen and name the direction from the centre, not the
  // ellipse's parameter.
  auto param = [&](double deg) {
    const double a = deg * kPi / 180;
    // For example, rx=2, ry=1 and 45 degrees give atan2(2,1), about 63.4 degrees. The point
    // (cx+0.894, cy+0.894) lies on the 45-degree ray.
    return std::atan2(rx * std::sin(a), ry * std::cos(a));
  };
  const double a0 = param(startDeg);
  // Below a full turn, the parameter difference is wrapped to the sign of the requested sweep. For
  // example, on a circle, start 170 and sweep 20 give -170 - 170 = -340 degrees, plus 360, which
  // is 20.
  double sweep = std::fabs(sweepDeg) >= 360 ? std::copysign(2 * kPi, sweepDeg) : param(startDeg + sweepDeg) - a0;
  if (std::fabs(sweepDeg) < 360) {
    if (sweepDeg > 0 && sweep < 0) sweep += 2 * kPi;
    if (sweepDeg < 0 && sweep > 0) sweep -= 2 * kPi;
  }
  const TMfXform f = Full();
  const double reach = std::max(rx, ry) * Scale();
  // About one step per two device pixels of arc, kept between 2 and 2048. For example, a full
  // circle of radius 100 pixels gives 315 steps.
  const double steps = std::ceil(std::fabs(sweep) * std::max(reach, 1.0) / 2);
  const int n = std::isfinite(steps) ? int(std::clamp(steps, 2.0, 2048.0)) : 2;
  TMfPolyline out;
  // Both ends are included, so there are n+1 points.
  for (int i = 0; i <= n; ++i) {
    const double a = a0 + sweep * i / n;
    out.push_back(f.Apply({cx + rx * std::cos(a), cy + ry * std::sin(a)}));
  }
  return out;
}

// A cardinal spline through the points as Bezier pieces, in device pixels.
TMfPolyline Player::CurvePoints(const std::vector<TMfPoint>& world, double tension, bool closed, size_t first,
                                size_t segments) const {
  const TMfXform f = Full();
  std::vector<TMfPoint> p;
  for (const TMfPoint& q : world) p.push_back(f.Apply(q));
  const size_t n = p.size();
  // Tension is clamped to 0..10 and divided by 3 to get the control-point offset. Tension 0 puts
  // the control points on the ends, which gives straight segments.
  const double k = std::clamp(tension, 0.0, 10.0) / 3;
  auto at = [&](long i) {
    // Closed curves wrap, with the double modulo turning -1 into n-1. Open curves clamp, so the
    // end tangents use the end point itself.
    if (closed) return p[size_t(((i % long(n)) + long(n)) % long(n))];
    return p[size_t(std::clamp(i, 0L, long(n) - 1))];
  };
  // Each segment adds a Bezier from point i to point i+1, starting from the first point.
  TMfPolyline out = {p[first]};
  for (size_t s = 0; s < segments; ++s) {
    const long i = long(first + s);
    const TMfPoint p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
    const TMfPoint c1{p1.x + k * (p2.x - p0.x), p1.y + k * (p2.y - p0.y)};
    const TMfPoint c2{p2.x - k * (p3.x - p1.x), p2.y - k * (p3.y - p1.y)};
    MfAppendBezier(out, p1, c1, c2, p2);
  }
  return out;
}

// Takes the figures by value and maps them to device space in place.
void Player::FillFigures(std::vector<TMfPolyline> world, const Brush& b, bool winding) {
  const TMfXform f = Full();
  for (TMfPolyline& poly : world)
    for (TMfPoint& q : poly) q = f.Apply(q);
  FillDevice(world, b, winding);
}

void Player::FillDevice(const std::vector<TMfPolyline>& device, const Brush& b, bool winding) {
  if (b.kind == Brush::Linear || b.kind == Brush::PathGradient) {
    // Each shaded pixel goes back to world space; a linear brush also goes through its own inverse
    // transform.
    const TMfXform back = Full().Inverse(), brushBack = b.transform.Inverse();
    double reach = 0;
    for (const TMfPoint& q : b.boundary) reach = std::max(reach, std::hypot(q.x - b.centre.x, q.y - b.centre.y));
    const TMfPoint axis{b.to.x - b.from.x, b.to.y - b.from.y};
    const double len2 = axis.x * axis.x + axis.y * axis.y;
    // A path gradient blends color into back, and its stop lists are cleared on this copy.
    Brush radial = b;
    radial.stopPos.clear();
    radial.stopColor.clear();
    canvas_.FillShaded(device, [&](double x, double y, uint8_t* bgr) {
      const TMfPoint w = back.Apply({x, y});
      double t = 0;
      if (b.kind == Brush::Linear) {
        const TMfPoint q = brushBack.Apply(w);
        // Projection onto the from-to axis. For example, from (0,0) to (10,0) puts x=2.5 at
        // t=0.25.
        t = len2 > 0 ? ((q.x - b.from.x) * axis.x + (q.y - b.from.y) * axis.y) / len2 : 0;
        // Tiling keeps the fractional part, and reflect flips every odd repeat. For example, 1.3
        // becomes 0.3, or 0.7 when reflected, and -0.25 becomes 0.75, or 0.25 when reflected.
        if (b.tile && std::isfinite(t)) {
          double whole = std::floor(t);
          t -= whole;
          if (b.reflect && std::fmod(std::fabs(whole), 2.0) == 1) t = 1 - t;
        }
        // Without tiling, t is clamped to 0..1, and NaN becomes 0.
        t = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0);
        Put(bgr, StopColour(b, t));
      } else {
        // Centre colour at the centre, the surrounding colour at the farthest boundary point.
        t = reach > 0 ? std::hypot(w.x - b.centre.x, w.y - b.centre.y) / reach : 1;
        Put(bgr, StopColour(radial, std::clamp(std::isfinite(t) ? t : 1.0, 0.0, 1.0)));
      }
    });
    return;
  }
  TMfFill fill;
  fill.color = Rgb(b.color);
  fill.alpha = Alpha(b.color);
  if (b.kind == Brush::Hatch) {
    fill.kind = TMfFill::Hatch;
    // The hatch style is clamped to 0..5 and painted over an opaque background in the back colour.
    fill.hatch = std::clamp(b.hatch, 0, 5);
    fill.opaqueBack = true;
    fill.back = Rgb(b.back);
    fill.backAlpha = Alpha(b.back);
  } else if (b.kind == Brush::Texture && b.texture) {
    fill.kind = TMfFill::Pattern;
    fill.pattern = b.texture;
    // A texture is drawn fully opaque, whatever the brush colour's alpha.
    fill.alpha = 255;
  }
  // Nothing is drawn if the fill is fully transparent, and for a hatch only if its background is
  // transparent too.
  if (fill.alpha == 0 && (fill.kind != TMfFill::Hatch || fill.backAlpha == 0)) return;
  canvas_.FillPolygons(device, winding, fill, 13);
}

void Player::StrokeFigures(const std::vector<TMfPolyline>& world, const std::vector<bool>& closed, const Pen& p) {
  const TMfXform f = Full();
  TMfStroke st;
  st.color = Rgb(p.brush.color);
  st.alpha = Alpha(p.brush.color);
  if (st.alpha == 0) return;
  double width = p.width;
  // Pens in unit 2 or above are converted from their own unit into the current page units. Units 0
  // and 1 take the width as world units unchanged.
  if (p.unit >= 2) width *= UnitPixels(p.unit, dpiX_) / (UnitPixels(st_.pageUnit, dpiX_) * st_.pageScale);
  // At least one pixel wide. For example, width 0.5 at Scale 4 gives 2 pixels.
  st.width = std::max(1.0, std::fabs(width) * Scale());
  if (!std::isfinite(st.width) || st.width > 1e5) return;
  // The cap comes from the start cap only and is used for both ends.
  switch (p.startCap) {
    case 1: case 0x11: st.cap = TMfStroke::Square; break;
    case 2: case 0x12: st.cap = TMfStroke::Round; break;
    default: st.cap = TMfStroke::Flat; break;
  }
  switch (p.style) {
    // Preset dash patterns for styles 1 to 4; style 5 takes the pen's own list.
    case 1: st.dashes = {3, 1}; break;
    case 2: st.dashes = {1, 1}; break;
    case 3: st.dashes = {3, 1, 1, 1}; break;
    case 4: st.dashes = {3, 1, 1, 1, 1, 1}; break;
    case 5: st.dashes = p.dashes; break;
    default: break;
  }
  for (double& d : st.dashes) d *= st.width > 1 ? 1 : std::max(1.0, st.width);
  TMfFill ink;
  ink.color = st.color;
  ink.alpha = st.alpha;
  // Cap shapes drawn as outlines use this undashed copy of the stroke.
  TMfStroke outline = st;
  outline.dashes.clear();
  // Arrowheads and anchors at the ends of open lines, along the line's last step.
  auto cap = [&](const CapShape& shape, const TMfPolyline& d, bool atEnd) {
    if (shape.points.size() < 2 || d.size() < 2) return;
    const TMfPoint tip = atEnd ? d.back() : d.front();
    TMfPoint from = tip;
    // Steps back over repeated end points to find the direction of the line.
    for (size_t k = 1; k < d.size() && from.x == tip.x && from.y == tip.y; ++k) from = atEnd ? d[d.size() - 1 - k] : d[k];
    const double len = std::hypot(tip.x - from.x, tip.y - from.y);
    if (!(len > 0)) return;
    // Shape points are in pen widths, with x across the line and y along it. For example, width 2
    // on a line going right maps (1,-2) to tip + (-4, 2).
    const TMfPoint along{(tip.x - from.x) / len * st.width, (tip.y - from.y) / len * st.width};
    const TMfPoint across{-along.y, along.x};
    TMfPolyline poly;
    for (const TMfPoint& q : shape.points)
      poly.push_back({tip.x + q.x * across.x + q.y * along.x, tip.y + q.x * across.y + q.y * along.y});
    if (shape.fill) canvas_.FillPolygons({poly}, true, ink, 13);
    else canvas_.StrokePolyline(poly, true, outline, 13);
  };
  for (size_t i = 0; i < world.size(); ++i) {
    TMfPolyline d;
    for (const TMfPoint& q : world[i]) d.push_back(f.Apply(q));
    // Figures with no entry in closed are stroked open.
    const bool shut = i < closed.size() && closed[i];
    canvas_.StrokePolyline(d, shut, st, 13);
    if (!shut) {
      cap(p.startShape, d, false);
      cap(p.endShape, d, true);
    }
    // Once the canvas budget is spent, the remaining figures are dropped.
    if (canvas_.OverBudget()) return;
  }
}

void Player::DrawImage(uint16_t flags, const TMfRecord& r, bool points) {
  const Object* o = Get(flags & 0xFF, Object::ImageObj);
  if (!o || !o->image) return;
  const TMfImage& img = *o->image;
  double sx = r.F32(20), sy = r.F32(24), sw = r.F32(28), sh = r.F32(32);
  const int unit = int(r.U32(16));
  // Units 1 and 2 are taken as they are; any other unit is scaled through UnitPixels at 96.
  if (unit != 2 && unit != 1) {
    const double k = UnitPixels(unit, 96);
    sx *= k, sy *= k, sw *= k, sh *= k;
  }
  // A zero source size would divide by zero in the map below.
  if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(sw) || !std::isfinite(sh) || sw == 0 || sh == 0) return;
  TMfPoint p0, p1, p2;  // where the source's top left, top right and bottom left land
  if (points) {
    std::vector<TMfPoint> pts;
    // DrawImagePoints needs exactly 3 points, from 40: the source's top-left, top-right and
    // bottom-left.
    if (r.U32(36) != 3 || !ReadPoints(r, 40, 3, flags, pts)) return;
    p0 = pts[0], p1 = pts[1], p2 = pts[2];
  } else {
    std::vector<TMfPoint> c;
    if (!ReadRects(r, 36, 1, flags & kCompressed, c)) return;
    p0 = c[0], p1 = {c[1].x, c[0].y}, p2 = {c[0].x, c[1].y};
  }
  TMfXform m;
  // Affine map that takes (sx,sy) to p0, (sx+sw,sy) to p1 and (sx,sy+sh) to p2. For example,
  // source (0,0,100,50) onto (10,20)-(210,120) gives scale 2 and offset (10,20).
  m.m11 = (p1.x - p0.x) / sw, m.m12 = (p1.y - p0.y) / sw;
  m.m21 = (p2.x - p0.x) / sh, m.m22 = (p2.y - p0.y) / sh;
  m.dx = p0.x - m.m11 * sx - m.m21 * sy;
  m.dy = p0.y - m.m12 * sx - m.m22 * sy;
  const TMfXform toDevice = m.Then(Full());
  if (!Finite(toDevice)) return;
  // A negative source size mirrors: the same map covers the rectangle from its other corner.
  if (sw < 0) sx += sw, sw = -sw;
  if (sh < 0) sy += sh, sh = -sh;
  // The pixel count is charged to the canvas budget before drawing, and the 64-bit product cannot
  // overflow.
  canvas_.Charge(uint64_t(img.width) * uint64_t(img.height));
  canvas_.DrawImageMapped(img, sx, sy, sw, sh, toDevice, 255);
}

}  // namespace emfplus
