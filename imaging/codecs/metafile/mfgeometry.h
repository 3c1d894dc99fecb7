// Points, affine transforms and the curves of the drawing records, flattened to polylines in
// device pixels.
#pragma once

#include <vector>

struct TMfPoint {
  double x = 0, y = 0;
};
using TMfPolyline = std::vector<TMfPoint>;

// x' = m11 x + m21 y + dx, y' = m12 x + m22 y + dy (the layout of the EMF world transform).
struct TMfXform {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
  TMfPoint Apply(TMfPoint p) const { return {m11 * p.x + m21 * p.y + dx, m12 * p.x + m22 * p.y + dy}; }
  // this, then next
  TMfXform Then(const TMfXform& next) const;
  double ScaleX() const;  // length of a unit step along x after the transform
  double ScaleY() const;
  bool Invertible() const;
  TMfXform Inverse() const;  // identity when not invertible
};

// Points along an ellipse inscribed in the box, from angle a0 sweeping by `sweep` radians (positive
// sweep runs counter-clockwise on screen, i.e. towards negative y). Segments are short enough to
// look round at the given device scale.
void MfAppendArc(TMfPolyline& out, double cx, double cy, double rx, double ry, double a0, double sweep,
                 double deviceScale);
// Angle on the ellipse of the radial through (px, py).
double MfAngleOf(double cx, double cy, double rx, double ry, double px, double py);

// Cubic Bezier from p0 through the control points c1, c2 to p3 (p0 not appended).
void MfAppendBezier(TMfPolyline& out, TMfPoint p0, TMfPoint c1, TMfPoint c2, TMfPoint p3);
