// The drawing records of the extended format that lives in EMF comment records: its own
// graphics state (world and page transforms, containers, clip) and object table, drawn onto the
// canvas of the EMF player.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/metafile/mfplayer.h"
#include "imaging/codecs/metafile/mfrecords.h"

namespace emfplus {

// A path in world units: figures with their point types flattened later.
struct Path {
  std::vector<TMfPoint> points;
  std::vector<uint8_t> types;  // low 3 bits: 0 start, 1 line, 3 Bezier; 0x80 closes the figure
};

struct Brush {
  enum Kind { Solid, Hatch, Texture, PathGradient, Linear } kind = Solid;
  uint32_t color = 0xFF000000, back = 0xFFFFFFFF;  // ARGB
  int hatch = 0;
  // Linear: the colours run from `color` to `back` along the start-to-end vector (world units);
  // positions and colours of extra stops when present.
  TMfPoint from{0, 0}, to{1, 0};
  std::vector<float> stopPos;
  std::vector<uint32_t> stopColor;
  bool reflect = false, tile = false;
  // Path gradient: centre colour at the centre point, surrounding colour at the boundary.
  TMfPoint centre{0, 0};
  std::vector<TMfPoint> boundary;
  std::shared_ptr<const TMfImage> texture;
  TMfXform transform;
};

// An arrowhead or anchor at a line end, in pen widths: x across the line, y along it outwards.
struct CapShape {
  std::vector<TMfPoint> points;
  bool fill = true;
};

struct Pen {
  double width = 1;
  int unit = 0;
  int style = 0;  // solid, dash, dot, dash-dot, dash-dot-dot, custom
  std::vector<double> dashes;
  int startCap = 0, endCap = 0;
  CapShape startShape, endShape;
  Brush brush;
};

struct Font {
  double emSize = 12;
  int unit = 3;
  int style = 0;  // 1 bold, 2 italic, 4 underline, 8 strike-out
  std::string family;
};

struct StringFormat {
  uint32_t flags = 0;
  int align = 0, lineAlign = 0;  // near, centre, far
};

// A region as a tree: leaves are rectangles, paths, empty or infinite; inner nodes combine.
struct Region {
  struct Node {
    uint32_t type = 0x10000003;
    TMfPoint rect[2];
    Path path;
    int left = -1, right = -1;
  };
  std::vector<Node> nodes;
};

struct Object {
  enum Kind { None, BrushObj, PenObj, PathObj, RegionObj, ImageObj, FontObj, FormatObj, Other } kind = None;
  Brush brush;
  Pen pen;
  Path path;
  Region region;
  std::shared_ptr<const TMfImage> image;
  Font font;
  StringFormat format;
};

// Object readers (object.cpp). Each checks every count against the bytes it has.
bool ReadBrush(const TMfRecord& r, size_t off, Brush& b, TMfCanvas& canvas);
bool ReadPen(const TMfRecord& r, size_t off, Pen& p, TMfCanvas& canvas);
bool ReadPath(const TMfRecord& r, size_t off, size_t end, Path& p);
bool ReadRegion(const TMfRecord& r, size_t off, Region& rg);
bool ReadImage(const TMfRecord& r, size_t off, std::shared_ptr<const TMfImage>& img, TMfCanvas& canvas);
bool ReadFont(const TMfRecord& r, size_t off, Font& f);
bool ReadFormat(const TMfRecord& r, size_t off, StringFormat& f);
// Points of drawing records: floats, 16-bit integers (compressed) or relative steps.
bool ReadPoints(const TMfRecord& r, size_t off, uint32_t count, uint16_t flags, std::vector<TMfPoint>& out);
bool ReadRects(const TMfRecord& r, size_t off, uint32_t count, bool compressed, std::vector<TMfPoint>& out);

// Pixels of a device unit at the given resolution.
double UnitPixels(int unit, double dpi);

class Player {
 public:
  // dpi: the extended header's resolution; its pixels are the reference device's at
  // refPxPerMm.
  Player(TMfPlayer& gdi, double refPxPerMmX, double refPxPerMmY);
  // The records inside one comment (after its identifier).
  void Comment(const uint8_t* p, size_t size);
  bool Ended() const { return ended_; }
  // A GetDC record asks for the classic records that follow to be drawn.
  bool GdiAllowed() const { return getDC_; }
  void ClearGdiAllowed() { getDC_ = false; }

 private:
  struct State {
    TMfXform world, base;  // base: containers' mapping onto the device pixels
    int pageUnit = 1;
    double pageScale = 1;
    TMfCanvas::Mask clip, outerClip;
  };
  struct Saved {
    uint32_t index;
    State state;
  };

  void Record(uint16_t type, uint16_t flags, const TMfRecord& r);
  void ObjectRecord(uint16_t flags, const TMfRecord& r);
  void Define(int id, int kind, const TMfRecord& r, size_t off);
  TMfXform Full() const;  // world units onto the output
  TMfXform PageOnly() const;
  double Scale() const;  // output pixels per world unit
  const Object* Get(uint32_t id, Object::Kind kind) const;
  bool BrushOf(uint16_t flags, uint32_t value, Brush& b) const;

  // drawing
  void FillFigures(std::vector<TMfPolyline> world, const Brush& b, bool winding);
  void StrokeFigures(const std::vector<TMfPolyline>& world, const std::vector<bool>& closed, const Pen& p);
  void FillDevice(const std::vector<TMfPolyline>& device, const Brush& b, bool winding);
  void Flatten(const Path& p, std::vector<TMfPolyline>& figs, std::vector<bool>& closed) const;
  TMfPolyline ArcPoints(const TMfPoint rect[2], double startDeg, double sweepDeg) const;
  TMfPolyline CurvePoints(const std::vector<TMfPoint>& pts, double tension, bool closed, size_t first,
                          size_t segments) const;
  void DrawImage(uint16_t flags, const TMfRecord& r, bool points);
  void DrawString(uint16_t flags, const TMfRecord& r);
  void DrawDriverString(uint16_t flags, const TMfRecord& r);
  void Glyphs(const Font& f, const Brush& b, const std::u32string& text, const std::vector<TMfPoint>& at,
              const TMfXform& extra, bool placed, const double* clipRect = nullptr);
  void SetClip(TMfCanvas::Mask m, int mode);
  TMfCanvas::Mask RegionMask(const Region& rg, int node, int depth) const;
  void Transform(uint16_t type, uint16_t flags, const TMfRecord& r);

  TMfPlayer& gdi_;
  TMfCanvas& canvas_;
  double refX_, refY_;  // reference device pixels per millimetre
  double dpiX_ = 96, dpiY_ = 96;
  State st_;
  std::vector<Saved> stack_;
  std::array<Object, 64> objects_;
  // An object spread over several records.
  std::vector<uint8_t> pending_;
  int pendingId_ = -1, pendingKind_ = 0;
  uint32_t pendingTotal_ = 0;
  bool ended_ = false, getDC_ = false;
};

}  // namespace emfplus
