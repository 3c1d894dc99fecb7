/*
 * Draws the program's glyphs as vector shapes with QPainter and turns them into pixmaps and icons.
 * Every glyph is laid out in a 32 × 32 unit box. GlyphPixmap scales that box to the requested size
 * at a device pixel ratio of 2. Outline and paper colours come from the current scheme at draw
 * time. A pixmap therefore keeps the colours of the scheme active when it was made, and glyphs
 * must be drawn again after ApplyColorScheme to follow a new scheme. SchemeSwatch instead draws a
 * small preview of any scheme's colours without applying it.
 */
#include "ui/theme/glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/theme/colorscheme.h"

namespace {

// Colours of the glyph set; outline and paper follow the scheme.
const QColor kBlue("#2f6fc0"), kGreen("#2e9b48"), kRed("#d2403a"), kYellow("#e9b43c"), kYellowDark("#c48f1e"),
    kPurple("#7d52c7"), kOrange("#e67e22"), kTeal("#1f9aa0"), kGray("#7c8794");

// The two scheme-dependent colours of a glyph: ink for outlines and paper for page-like fills.
struct TPen {
  QColor ink, paper;
};

// Picks the ink/paper pair from the Dark flag of the scheme applied last. It is the only link
// between the glyphs and the scheme state.
TPen Inks() {
  const TSchemeColors& c = CurrentSchemeColors();
  return c.Dark ? TPen{QColor("#e8e8e8"), QColor("#5a5f66")} : TPen{QColor("#3b4350"), QColor("#ffffff")};
}

// Draws in a 32 x 32 box.
void Page(QPainter& p, const TPen& k, QRectF r) {
  // The page is a rectangle with its top-right corner cut off diagonally. The cut is 32% of the
  // width on each side. For a width of 19, the cut is 6.08 units.
  QPainterPath path;
  const qreal fold = r.width() * 0.32;
  path.moveTo(r.left(), r.top());
  path.lineTo(r.right() - fold, r.top());
  path.lineTo(r.right(), r.top() + fold);
  path.lineTo(r.right(), r.bottom());
  path.lineTo(r.left(), r.bottom());
  path.closeSubpath();
  p.setPen(QPen(k.ink, 1.4));
  p.setBrush(k.paper);
  p.drawPath(path);
  // The fold is an open L-shaped line. It is stroked with no brush, so only the two edges of the
  // turned-down corner are drawn over the page.
  QPainterPath corner;
  corner.moveTo(r.right() - fold, r.top());
  corner.lineTo(r.right() - fold, r.top() + fold);
  corner.lineTo(r.right(), r.top() + fold);
  p.setBrush(Qt::NoBrush);
  p.drawPath(corner);
}

// Fills all of r and uses no scheme colours, so the picture looks the same in every scheme.
// Positions are fractions of r, so it fits any box.
void Picture(QPainter& p, QRectF r) {
  // A tiny landscape: sky, sun and hill.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor("#8fc3f0"));
  p.drawRect(r);
  p.setBrush(kYellow);
  p.drawEllipse(QPointF(r.left() + r.width() * 0.72, r.top() + r.height() * 0.3), r.width() * 0.13, r.width() * 0.13);
  QPainterPath hill;
  hill.moveTo(r.bottomLeft());
  hill.lineTo(r.left() + r.width() * 0.38, r.top() + r.height() * 0.45);
  hill.lineTo(r.left() + r.width() * 0.62, r.top() + r.height() * 0.72);
  hill.lineTo(r.left() + r.width() * 0.8, r.top() + r.height() * 0.55);
  hill.lineTo(r.bottomRight());
  hill.closeSubpath();
  p.setBrush(kGreen);
  p.drawPath(hill);
}

// The tab and front offsets (3, 7, 10, 11 units) are fixed rather than proportional, so the shape
// is meant for boxes about 20 units or taller. k is not used for drawing, because folders always
// use the fixed yellows.
void Folder(QPainter& p, const TPen& k, QRectF r, bool open) {
  QPainterPath back;
  back.moveTo(r.left(), r.top() + 3);
  back.lineTo(r.left() + r.width() * 0.38, r.top() + 3);
  back.lineTo(r.left() + r.width() * 0.46, r.top() + 7);
  back.lineTo(r.right(), r.top() + 7);
  back.lineTo(r.right(), r.bottom());
  back.lineTo(r.left(), r.bottom());
  back.closeSubpath();
  p.setPen(QPen(kYellowDark, 1.3));
  p.setBrush(kYellowDark.lighter(115));
  p.drawPath(back);
  QPainterPath front;
  // The open folder's front panel is skewed. Its top edge reaches 2 units past r.right(), while
  // its bottom stays inside r.
  if (open) {
    front.moveTo(r.left() + 4, r.top() + 11);
    front.lineTo(r.right() + 2, r.top() + 11);
    front.lineTo(r.right() - 2, r.bottom());
    front.lineTo(r.left(), r.bottom());
  } else {
    front.addRect(QRectF(r.left(), r.top() + 10, r.width(), r.height() - 10));
  }
  front.closeSubpath();
  p.setBrush(kYellow);
  p.drawPath(front);
  Q_UNUSED(k);
}

// The white outline separates the badge from whatever it overlaps.
void Badge(QPainter& p, QPointF c, qreal radius, const QColor& fill) {
  p.setPen(QPen(Qt::white, 1.2));
  p.setBrush(fill);
  p.drawEllipse(c, radius, radius);
}

// The bar thickness is 0.42 × radius and each arm is 0.55 × radius. At radius 6.5, the pen is
// about 2.7 units and each arm 3.6 units.
void Plus(QPainter& p, QPointF c, qreal radius) {
  Badge(p, c, radius, kGreen);
  p.setPen(QPen(Qt::white, radius * 0.42, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(c.x() - radius * 0.55, c.y()), QPointF(c.x() + radius * 0.55, c.y()));
  p.drawLine(QPointF(c.x(), c.y() - radius * 0.55), QPointF(c.x(), c.y() + radius * 0.55));
}

void Cross(QPainter& p, QPointF c, qreal radius) {
  Badge(p, c, radius, kRed);
  p.setPen(QPen(Qt::white, radius * 0.42, Qt::SolidLine, Qt::RoundCap));
  const qreal d = radius * 0.45;
  p.drawLine(QPointF(c.x() - d, c.y() - d), QPointF(c.x() + d, c.y() + d));
  p.drawLine(QPointF(c.x() - d, c.y() + d), QPointF(c.x() + d, c.y() - d));
}

// The head sits at the "to" end. Its two strokes are 2.2 × width long, set ±0.6 radians (about
// 34°) off the reversed line direction. atan2 makes this work for any direction. With width 4,
// each head stroke is 8.8 units.
void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& color, qreal width) {
  p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(from, to);
  const qreal a = std::atan2(to.y() - from.y(), to.x() - from.x());
  const qreal head = width * 2.2;
  QPainterPath h;
  h.moveTo(to);
  h.lineTo(to.x() - head * std::cos(a - 0.6), to.y() - head * std::sin(a - 0.6));
  h.moveTo(to);
  h.lineTo(to.x() - head * std::cos(a + 0.6), to.y() - head * std::sin(a + 0.6));
  p.setBrush(Qt::NoBrush);
  p.drawPath(h);
}

// The title bar covers the top 28% of the box. It is inset by 0.7 units so the 1.3-wide outline
// stays visible around it.
void Window(QPainter& p, const TPen& k, QRectF r, const QColor& bar) {
  p.setPen(QPen(k.ink, 1.3));
  p.setBrush(k.paper);
  p.drawRoundedRect(r, 2, 2);
  p.setPen(Qt::NoPen);
  p.setBrush(bar);
  p.drawRect(QRectF(r.left() + 0.7, r.top() + 0.7, r.width() - 1.4, r.height() * 0.28));
}

// Walks 16 points around the centre, π/8 apart, alternating between radius r and 0.78 r to form 8
// teeth. The added inner circle becomes a hole only because of the odd–even fill rule set after
// it.
void Gear(QPainter& p, QPointF c, qreal r, const QColor& color) {
  QPainterPath g;
  const int teeth = 8;
  for (int i = 0; i < teeth * 2; ++i) {
    const qreal a = M_PI * i / teeth;
    const qreal rr = (i % 2) ? r * 0.78 : r;
    const QPointF pt(c.x() + rr * std::cos(a), c.y() + rr * std::sin(a));
    if (i == 0) g.moveTo(pt);
    else g.lineTo(pt);
  }
  g.closeSubpath();
  g.addEllipse(c, r * 0.34, r * 0.34);
  g.setFillRule(Qt::OddEvenFill);
  p.setPen(QPen(color.darker(130), 1));
  p.setBrush(color);
  p.drawPath(g);
}

void Circle(QPainter& p, QPointF c, qreal r, const QColor& fill) {
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(c, r, r);
}

// The pixel size is truncated, so 6.5 becomes 6 and 7.5 becomes 7. The painter keeps the new font
// and pen afterwards, so later shapes must set their own pen.
void Text(QPainter& p, QRectF r, const QString& t, const QColor& color, qreal px, bool bold = true) {
  QFont f = p.font();
  f.setPixelSize(int(px));
  f.setBold(bold);
  p.setFont(f);
  p.setPen(color);
  p.drawText(r, Qt::AlignCenter, t);
}

// Each case draws in the 32-unit box set up by GlyphPixmap. Shapes drawn later cover earlier ones,
// so the order of calls within a case decides what sits on top. The inks are read once per glyph.
void Draw(QPainter& p, TGlyph g) {
  const TPen k = Inks();
  switch (g) {
    case TGlyph::AddFiles:
      Page(p, k, QRectF(5, 2, 19, 25));
      Picture(p, QRectF(8, 12, 13, 10));
      Plus(p, QPointF(23, 24), 6.5);
      break;
    case TGlyph::AddFolder:
      Folder(p, k, QRectF(2, 4, 26, 21), false);
      Plus(p, QPointF(24, 24), 6.5);
      break;
    case TGlyph::Paste: {
      p.setPen(QPen(QColor("#8a5a2b"), 1.3));
      p.setBrush(QColor("#c08a55"));
      p.drawRoundedRect(QRectF(4, 5, 20, 24), 2, 2);
      p.setBrush(QColor("#b0b7c0"));
      p.setPen(QPen(k.ink, 1.1));
      p.drawRoundedRect(QRectF(9, 2, 10, 6), 1.5, 1.5);
      Page(p, k, QRectF(12, 11, 16, 19));
      Picture(p, QRectF(14.5, 19, 10, 7.5));
      break;
    }
    case TGlyph::Remove:
      Page(p, k, QRectF(5, 2, 19, 25));
      Picture(p, QRectF(8, 12, 13, 10));
      Cross(p, QPointF(23, 24), 6.5);
      break;
    case TGlyph::RemoveAll:
      Page(p, k, QRectF(9, 1, 17, 22));
      Page(p, k, QRectF(4, 5, 17, 22));
      Picture(p, QRectF(7, 14, 11, 9));
      Cross(p, QPointF(23, 24), 6.5);
      break;
    case TGlyph::MoveUp:
      Arrow(p, QPointF(16, 27), QPointF(16, 5), kBlue, 4);
      break;
    case TGlyph::MoveDown:
      Arrow(p, QPointF(16, 5), QPointF(16, 27), kBlue, 4);
      break;
    case TGlyph::OpenSourceFolder:
      Folder(p, k, QRectF(2, 5, 26, 21), true);
      Page(p, k, QRectF(12, 2, 11, 14));
      break;
    case TGlyph::OpenOutputFolder:
      Folder(p, k, QRectF(2, 7, 24, 21), true);
      Arrow(p, QPointF(14, 17), QPointF(28, 4), kGreen, 2.8);
      break;
    case TGlyph::Effects: {
      p.setPen(QPen(QColor("#3a3a3a"), 3.2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(5, 28), QPointF(19, 14));
      p.setPen(QPen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(17, 16), QPointF(20, 13));
      // An 8-point outline alternating between r and 0.38 r, starting straight up (−π/2). This
      // gives a four-pointed star.
      auto star = [&](QPointF c, qreal r, const QColor& col) {
        QPainterPath s;
        for (int i = 0; i < 8; ++i) {
          const qreal a = M_PI * i / 4 - M_PI / 2;
          const qreal rr = (i % 2) ? r * 0.38 : r;
          const QPointF pt(c.x() + rr * std::cos(a), c.y() + rr * std::sin(a));
          if (i == 0) s.moveTo(pt);
          else s.lineTo(pt);
        }
        s.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(col);
        p.drawPath(s);
      };
      star(QPointF(23, 8), 7, kYellow);
      star(QPointF(11, 6), 4, kPurple);
      star(QPointF(27, 20), 4, kTeal);
      break;
    }
    case TGlyph::EncoderSettings:
      Page(p, k, QRectF(3, 2, 18, 24));
      Text(p, QRectF(3, 8, 16, 10), "JPG", kBlue, 6.5);
      Gear(p, QPointF(22, 22), 8, kGray);
      break;
    case TGlyph::Options: {
      p.setPen(QPen(k.ink, 2, Qt::SolidLine, Qt::RoundCap));
      // Three rails at y = 8, 16 and 24. Each knob is a 6 × 8 rounded rect centred on its rail at
      // the x given in at[].
      for (int i = 0; i < 3; ++i) p.drawLine(QPointF(5, 8 + i * 8), QPointF(27, 8 + i * 8));
      const QColor knobs[3] = {kBlue, kOrange, kGreen};
      const qreal at[3] = {20, 10, 16};
      for (int i = 0; i < 3; ++i) {
        p.setPen(QPen(Qt::white, 1.2));
        p.setBrush(knobs[i]);
        p.drawRoundedRect(QRectF(at[i] - 3, 8 + i * 8 - 4, 6, 8), 2, 2);
      }
      break;
    }
    case TGlyph::Convert: {
      Picture(p, QRectF(3, 3, 14, 11));
      p.setPen(QPen(k.ink, 1.2));
      p.setBrush(Qt::NoBrush);
      p.drawRect(QRectF(3, 3, 14, 11));
      p.setPen(QPen(kBlue, 1.2));
      p.setBrush(kBlue.lighter(150));
      p.drawRect(QRectF(15, 18, 14, 11));
      Text(p, QRectF(15, 18, 14, 11), "PNG", kBlue.darker(160), 5.5);
      // Each bent arrow is two Arrow calls that meet at the corner. Every segment draws its own
      // head.
      Arrow(p, QPointF(10, 18), QPointF(10, 25), kGreen, 2.6);
      Arrow(p, QPointF(10, 25), QPointF(13, 25), kGreen, 2.6);
      Arrow(p, QPointF(21, 14), QPointF(21, 7), kGreen, 2.6);
      Arrow(p, QPointF(21, 7), QPointF(18.5, 7), kGreen, 2.6);
      break;
    }
    case TGlyph::RibbonForm:
      Window(p, k, QRectF(3, 5, 26, 22), kBlue);
      p.setPen(QPen(k.ink, 1));
      p.drawLine(QPointF(6, 17), QPointF(26, 17));
      break;
    case TGlyph::ApplicationButton:
      p.setPen(Qt::NoPen);
      p.setBrush(kBlue);
      p.drawRoundedRect(QRectF(4, 6, 24, 20), 3, 3);
      Text(p, QRectF(4, 6, 24, 20), "File", Qt::white, 8);
      break;
    case TGlyph::TouchMode: {
      Circle(p, QPointF(16, 11), 8, kBlue.lighter(170));
      QPainterPath hand;
      hand.moveTo(14, 28);
      hand.lineTo(11, 20);
      hand.quadTo(10.5, 18, 12.5, 18.5);
      hand.lineTo(14, 21);
      hand.lineTo(14, 8);
      hand.quadTo(16, 6, 18, 8);
      hand.lineTo(18, 15);
      hand.lineTo(24, 16.5);
      hand.quadTo(26, 17, 25.5, 19.5);
      hand.lineTo(24, 28);
      hand.closeSubpath();
      p.setPen(QPen(k.ink, 1.2));
      p.setBrush(QColor("#f3c9a2"));
      p.drawPath(hand);
      break;
    }
    // The three quick-access-toolbar glyphs share one drawing. Only QatBelow moves the bar (y 20)
    // under the ribbon (y 6). QatVisible and QatAbove both put the bar on top (y 5, ribbon y 13).
    case TGlyph::QatVisible:
    case TGlyph::QatAbove:
    case TGlyph::QatBelow: {
      const qreal barY = g == TGlyph::QatBelow ? 20 : 5;
      const qreal ribbonY = g == TGlyph::QatBelow ? 6 : 13;
      p.setPen(QPen(k.ink, 1));
      p.setBrush(kBlue.lighter(165));
      p.drawRect(QRectF(3, ribbonY, 26, 12));
      p.setBrush(k.paper);
      p.drawRect(QRectF(3, barY, 26, 7));
      for (int i = 0; i < 3; ++i) Circle(p, QPointF(7 + i * 6, barY + 3.5), 2, i == 0 ? kGreen : i == 1 ? kRed : kBlue);
      break;
    }
    case TGlyph::RadialMenu: {
      const QColor cols[4] = {kBlue, kGreen, kOrange, kPurple};
      p.setPen(QPen(Qt::white, 1.5));
      for (int i = 0; i < 4; ++i) {
        p.setBrush(cols[i]);
        // Angles are in sixteenths of a degree. Slice i starts at i × 90° + 8° and spans 74°,
        // leaving 16° gaps between the four slices. The paper circle drawn next covers the centre.
        p.drawPie(QRectF(3, 3, 26, 26), i * 90 * 16 + 8 * 16, 74 * 16);
      }
      Circle(p, QPointF(16, 16), 5.5, k.paper);
      break;
    }
    case TGlyph::MiniToolbar:
      p.setPen(QPen(k.ink, 1));
      p.setBrush(k.paper);
      p.drawRect(QRectF(3, 4, 26, 7));
      for (int i = 0; i < 4; ++i) Circle(p, QPointF(7 + i * 6, 7.5), 2, i % 2 ? kBlue : kGreen);
      p.drawRect(QRectF(7, 13, 20, 15));
      p.setPen(QPen(k.ink, 1.2));
      for (int i = 0; i < 3; ++i) p.drawLine(QPointF(10, 17.5 + i * 4), QPointF(24, 17.5 + i * 4));
      break;
    case TGlyph::HelpContent:
      Circle(p, QPointF(16, 16), 13, kBlue);
      Text(p, QRectF(3, 3, 26, 26), "?", Qt::white, 19);
      break;
    case TGlyph::About:
      Circle(p, QPointF(16, 16), 13, kTeal);
      Text(p, QRectF(3, 3, 26, 26), "i", Qt::white, 19);
      break;
    case TGlyph::HomePage: {
      QPainterPath house;
      house.moveTo(16, 3);
      house.lineTo(29, 15);
      house.lineTo(25, 15);
      house.lineTo(25, 28);
      house.lineTo(7, 28);
      house.lineTo(7, 15);
      house.lineTo(3, 15);
      house.closeSubpath();
      p.setPen(QPen(k.ink, 1.3));
      p.setBrush(kOrange);
      p.drawPath(house);
      p.setBrush(k.paper);
      p.drawRect(QRectF(13, 19, 6, 9));
      break;
    }
    case TGlyph::SelectFailed:
      Page(p, k, QRectF(5, 2, 19, 25));
      Picture(p, QRectF(8, 12, 13, 10));
      Badge(p, QPointF(23, 23), 6.5, kRed);
      Text(p, QRectF(17, 17, 12, 12), "!", Qt::white, 9);
      break;
    case TGlyph::RetryFailed: {
      Page(p, k, QRectF(3, 2, 19, 25));
      Badge(p, QPointF(11, 20), 5, kRed);
      Text(p, QRectF(6, 15, 10, 10), "!", Qt::white, 7.5);
      p.setPen(QPen(kGreen, 2.8, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      // The arc starts at 60° and runs 270° counter-clockwise in sixteenths of a degree. The open
      // quarter leaves room for the arrowhead drawn next.
      p.drawArc(QRectF(15, 9, 14, 14), 60 * 16, 270 * 16);
      Arrow(p, QPointF(25, 8), QPointF(27.5, 11.5), kGreen, 2.8);
      break;
    }
    case TGlyph::RemoveConverted:
      Page(p, k, QRectF(5, 2, 19, 25));
      Picture(p, QRectF(8, 12, 13, 10));
      Badge(p, QPointF(23, 23), 6.5, kGreen);
      p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({QPointF(19.5, 23), QPointF(22, 25.5), QPointF(26.5, 20.5)}));
      break;
    case TGlyph::WatchFolder: {
      Folder(p, k, QRectF(2, 7, 24, 20), false);
      // An eye on the folder.
      QPainterPath eye;
      eye.moveTo(12, 20);
      eye.quadTo(20.5, 11, 29, 20);
      eye.quadTo(20.5, 29, 12, 20);
      p.setPen(QPen(k.ink, 1.3));
      p.setBrush(Qt::white);
      p.drawPath(eye);
      Circle(p, QPointF(20.5, 20), 3.6, kBlue);
      Circle(p, QPointF(20.5, 20), 1.4, QColor("#1d1d1d"));
      break;
    }
    case TGlyph::OutputNames: {
      // A page whose name is being written, with a counter tag.
      Page(p, k, QRectF(3, 2, 18, 24));
      Text(p, QRectF(3, 6, 18, 9), "Aa", kBlue, 7.5);
      p.setPen(QPen(k.ink, 1.2));
      p.drawLine(QPointF(6, 18), QPointF(18, 18));
      p.setPen(QPen(Qt::white, 1));
      p.setBrush(kOrange);
      p.drawPolygon(QPolygonF({QPointF(14, 20), QPointF(26, 20), QPointF(30, 25), QPointF(26, 30), QPointF(14, 30)}));
      Text(p, QRectF(14, 20, 13, 10), "01", Qt::white, 6);
      break;
    }
    case TGlyph::CheckForUpdates: {
      p.setPen(QPen(kGreen, 3, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      // The arc spans 280° from 40°. The arrow inside is drawn over it in a separate colour.
      p.drawArc(QRectF(4, 4, 24, 24), 40 * 16, 280 * 16);
      Arrow(p, QPointF(16, 9), QPointF(16, 21), kBlue, 3);
      break;
    }
    case TGlyph::Support: {
      p.setPen(QPen(k.ink, 1.3));
      p.setBrush(kBlue.lighter(160));
      QPainterPath bubble;
      bubble.addRoundedRect(QRectF(3, 4, 26, 18), 5, 5);
      bubble.moveTo(9, 21);
      bubble.lineTo(7, 28);
      bubble.lineTo(15, 21);
      // simplified() merges the rounded box and the tail into one outline. Without it the
      // overlapping edge of the tail would be stroked inside the bubble.
      p.drawPath(bubble.simplified());
      for (int i = 0; i < 3; ++i) Circle(p, QPointF(10 + i * 6, 13), 2, kBlue);
      break;
    }
    case TGlyph::MoreTools: {
      p.setPen(QPen(k.ink, 1.3));
      p.setBrush(kRed);
      p.drawRoundedRect(QRectF(3, 12, 26, 16), 2, 2);
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(11, 7, 10, 6), 2, 2);
      p.setBrush(kRed.lighter(140));
      p.drawRect(QRectF(3, 17, 26, 3));
      break;
    }
    case TGlyph::Exit: {
      p.setPen(QPen(k.ink, 1.3));
      p.setBrush(QColor("#9c6b3d"));
      p.drawRect(QRectF(5, 3, 15, 26));
      Circle(p, QPointF(17, 16), 1.4, kYellow);
      Arrow(p, QPointF(16, 16), QPointF(29, 16), kRed, 3);
      break;
    }
    case TGlyph::Presets: {
      p.setPen(QPen(k.ink, 1.3));
      // Drawn back to front, from i = 2 down to 0. The front card is drawn last and gets the
      // tinted fill, while the two behind it use the paper colour.
      for (int i = 2; i >= 0; --i) {
        p.setBrush(i == 0 ? kBlue.lighter(150) : k.paper);
        p.drawRoundedRect(QRectF(4 + i * 3, 4 + i * 4, 20, 14), 2, 2);
      }
      Gear(p, QPointF(23, 23), 7, kOrange);
      break;
    }
    case TGlyph::AppIcon: {
      p.setPen(Qt::NoPen);
      // The gradient runs diagonally across the whole 32-unit box, so it lines up with the rounded
      // background at every size.
      QLinearGradient bg(0, 0, 32, 32);
      bg.setColorAt(0, QColor("#3d7fd6"));
      bg.setColorAt(1, QColor("#1f4f96"));
      p.setBrush(bg);
      p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
      Picture(p, QRectF(5, 6, 14, 11));
      p.setPen(QPen(Qt::white, 1.2));
      p.setBrush(Qt::NoBrush);
      p.drawRect(QRectF(5, 6, 14, 11));
      p.setBrush(QColor("#ffffff"));
      p.drawRect(QRectF(14, 16, 13, 10));
      Text(p, QRectF(14, 16, 13, 10), "K", QColor("#1f4f96"), 8);
      Arrow(p, QPointF(9, 20), QPointF(9, 25), kYellow, 2.2);
      Arrow(p, QPointF(9, 25), QPointF(12, 25), kYellow, 2.2);
      break;
    }
  }
}

}  // namespace

// The pixmap is twice the requested size in device pixels, and the 32-unit drawing is scaled to
// fill it. Size 16 gives a 32 × 32 pixmap at scale 1.0. Size 44 gives 88 × 88 at scale 2.75.
// Setting the device pixel ratio afterwards makes it report the requested size as its logical
// size.
QPixmap GlyphPixmap(TGlyph glyph, int size) {
  const qreal dpr = 2.0;  // drawn at twice the size: crisp on high-density screens, smooth when scaled
  QPixmap pm(int(size * dpr), int(size * dpr));
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.scale(size * dpr / 32.0, size * dpr / 32.0);
  Draw(p, glyph);
  p.end();
  pm.setDevicePixelRatio(dpr);
  return pm;
}

QIcon GlyphIcon(TGlyph glyph) {
  QIcon icon;
  // These four sizes match SmallGlyphSize and LargeGlyphSize in both modes. The icon therefore has
  // a drawn pixmap for every size the ribbon asks for.
  for (int s : {16, 22, 32, 44}) icon.addPixmap(GlyphPixmap(glyph, s));
  return icon;
}

// Reads SchemeColors directly, so the swatch shows the requested scheme whatever is applied. An
// index outside 0–4 shows White. Unlike glyphs, it is drawn in logical pixels (scale 2 only), with
// the box inset by one pixel. For size 32, the tab-bar band is 30 × 0.22 = 6.6 pixels tall.
QPixmap SchemeSwatch(int schemeIndex, int size) {
  const TSchemeColors c = SchemeColors(schemeIndex);
  const qreal dpr = 2.0;
  QPixmap pm(int(size * dpr), int(size * dpr));
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(dpr, dpr);
  const QRectF r(1, 1, size - 2, size - 2);
  p.setPen(QPen(c.Border.darker(120), 1));
  p.setBrush(c.Window);
  p.drawRoundedRect(r, 2, 2);
  p.setPen(Qt::NoPen);
  p.setBrush(c.RibbonTabBar);
  p.drawRect(QRectF(r.left() + 1, r.top() + 1, r.width() - 2, r.height() * 0.22));
  p.setBrush(c.Ribbon);
  // The ribbon band starts where the tab-bar band ends (22%) and covers the next 25%. Below it,
  // the panel block starts at 55%.
  p.drawRect(QRectF(r.left() + 1, r.top() + r.height() * 0.22, r.width() - 2, r.height() * 0.25));
  p.setBrush(c.Accent);
  p.drawRect(QRectF(r.left() + r.width() * 0.08, r.top() + r.height() * 0.06, r.width() * 0.22, r.height() * 0.12));
  p.setBrush(c.Panel);
  p.drawRect(QRectF(r.left() + r.width() * 0.1, r.top() + r.height() * 0.55, r.width() * 0.8, r.height() * 0.36));
  p.end();
  pm.setDevicePixelRatio(dpr);
  return pm;
}

QIcon AppIcon() {
  QIcon icon;
  // Rendered at more sizes than toolbar glyphs, since window and taskbar icons can ask for large
  // sizes.
  for (int s : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(GlyphPixmap(TGlyph::AppIcon, s));
  return icon;
}
