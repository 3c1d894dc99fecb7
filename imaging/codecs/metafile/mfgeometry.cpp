/*
 * Affine transforms, and the flattening of arcs and cubic Bézier curves into polylines. Then
 * composes this transform followed by n, with points as row vectors (x * m11 + y * m21 + dx). Arcs
 * and curves append points to a polyline, with segment counts set by their size and clamped.
 */
#include "imaging/codecs/metafile/mfgeometry.h"

#include <algorithm>
#include <cmath>


TMfXform TMfXform::Then(const TMfXform& n) const {
  TMfXform r;
  r.m11 = m11 * n.m11 + m12 * n.m21;
  r.m12 = m11 * n.m12 + m12 * n.m22;
  r.m21 = m21 * n.m11 + m22 * n.m21;
  r.m22 = m21 * n.m12 + m22 * n.m22;
  r.dx = dx * n.m11 + dy * n.m21 + n.dx;
  r.dy = dx * n.m12 + dy * n.m22 + n.dy;
  return r;
}

double TMfXform::ScaleX() const { return std::hypot(m11, m12); }
double TMfXform::ScaleY() const { return std::hypot(m21, m22); }
bool TMfXform::Invertible() const {
  const double det = m11 * m22 - m12 * m21;
  return std::isfinite(det) && std::fabs(det) > 1e-12;
}

TMfXform TMfXform::Inverse() const {
  // A transform with a near-zero or non-finite determinant yields the default transform.
  if (!Invertible()) return TMfXform();
  const double det = m11 * m22 - m12 * m21;
  TMfXform r;
  r.m11 = m22 / det;
  r.m12 = -m12 / det;
  r.m21 = -m21 / det;
  r.m22 = m11 / det;
  r.dx = -(dx * r.m11 + dy * r.m21);
  r.dy = -(dx * r.m12 + dy * r.m22);
  return r;
}

void MfAppendArc(TMfPolyline& out, double cx, double cy, double rx, double ry, double a0, double sweep,
                 double deviceScale) {
  const double r = std::max(std::fabs(rx), std::fabs(ry)) * std::max(deviceScale, 1e-6);
  // About one segment per two device pixels of arc, within sane limits.
  const double segments = std::ceil(std::fabs(sweep) * std::max(r, 1.0) / 2);
  const int n = std::isfinite(segments) ? int(std::clamp(segments, 2.0, 2048.0)) : 2;
  for (int i = 0; i <= n; ++i) {
    const double a = a0 + sweep * i / n;
    out.push_back({cx + rx * std::cos(a), cy - ry * std::sin(a)});
  }
}

double MfAngleOf(double cx, double cy, double rx, double ry, double px, double py) {
  // Angles are taken on the ellipse scaled to a unit circle; a zero radius counts as 1, and the
  // centre itself gives 0.
  const double dx = (px - cx) / (rx == 0 ? 1 : rx), dy = (cy - py) / (ry == 0 ? 1 : ry);
  if (dx == 0 && dy == 0) return 0;
  return std::atan2(dy, dx);
}

void MfAppendBezier(TMfPolyline& out, TMfPoint p0, TMfPoint c1, TMfPoint c2, TMfPoint p3) {
  const double len = std::hypot(c1.x - p0.x, c1.y - p0.y) + std::hypot(c2.x - c1.x, c2.y - c1.y) +
                     std::hypot(p3.x - c2.x, p3.y - c2.y);
  // About one segment per three units of control polygon; clamped before the conversion, since a
  // damaged file's coordinates give lengths far beyond any int.
  const int n = std::isfinite(len) ? int(std::clamp(std::ceil(len / 3), 2.0, 256.0)) : 2;
  for (int i = 1; i <= n; ++i) {
    const double t = double(i) / n, u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    out.push_back({a * p0.x + b * c1.x + c * c2.x + d * p3.x, a * p0.y + b * c1.y + c * c2.y + d * p3.y});
  }
}

