/*
 * Builds three popups from QActions. MenuButton makes a tool button that mirrors an action's text,
 * icon, enabled state and tooltip, and triggers the action when clicked. The application menu is a
 * popup frame with a list of large command buttons and a foot holding Options and Exit. Any of its
 * buttons closes it, and its style sheet comes from the current scheme colours. The radial menu
 * places n commands on a ring, hit-tests by distance and angle, and chooses through press, drag
 * and release or through the keyboard. The mini toolbar is a QMenu whose first row is a strip of
 * icon buttons, followed by the commands.
 */
#include "ui/ribbon/menus.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <cmath>

#include "ui/theme/colorscheme.h"

namespace {

// Scales a pixel size by the touch factor, rounding to nearest: for example 236 at 1.25 gives 295.
int Px(int v) { return int(v * TouchScale() + 0.5); }

// A button for an action that shows the action's full text (ribbon buttons show its short icon text).
QToolButton* MenuButton(QAction* a, QWidget* parent, Qt::ToolButtonStyle style, int icon) {
  auto* b = new QToolButton(parent);
  // sync runs once now and again on every changed signal, so the button keeps following the
  // action.
  auto sync = [a, b] {
    b->setText(a->text());
    b->setIcon(a->icon());
    b->setEnabled(a->isEnabled());
    b->setToolTip(a->toolTip());
  };
  sync();
  QObject::connect(a, &QAction::changed, b, sync);
  // A click triggers the action, so the action's own handlers do the work.
  QObject::connect(b, &QToolButton::clicked, a, &QAction::trigger);
  b->setToolButtonStyle(style);
  b->setIconSize(QSize(icon, icon));
  b->setAutoRaise(true);
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return b;
}

}  // namespace

// ----------------------------------------------------------------------------- application menu

TApplicationMenu::TApplicationMenu(const QVector<QAction*>& commands, QAction* options, QAction* exit,
                                   QWidget* parent)
    : QFrame(parent, Qt::Popup) {
  setObjectName("ApplicationMenu");
  setFrameShape(QFrame::Box);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(1, 1, 1, 1);
  v->setSpacing(0);
  auto* list = new QWidget(this);
  list->setObjectName("ApplicationMenuList");
  auto* lv = new QVBoxLayout(list);
  lv->setContentsMargins(4, 4, 4, 4);
  lv->setSpacing(1);
  for (QAction* a : commands) {
    QToolButton* b = MenuButton(a, list, Qt::ToolButtonTextBesideIcon, LargeGlyphSize());
    b->setMinimumWidth(Px(240));
    // This is connected after MenuButton's trigger connection, so the action runs first and the
    // menu closes afterwards.
    connect(b, &QToolButton::clicked, this, &QWidget::close);
    lv->addWidget(b);
  }
  v->addWidget(list);
  auto* foot = new QWidget(this);
  foot->setObjectName("ApplicationMenuFoot");
  auto* fh = new QHBoxLayout(foot);
  fh->setContentsMargins(4, 4, 4, 4);
  fh->addStretch();
  // The stretch added above pushes these fixed-size buttons to the right of the foot.
  for (QAction* a : {options, exit}) {
    QToolButton* b = MenuButton(a, foot, Qt::ToolButtonTextBesideIcon, SmallGlyphSize());
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    b->setObjectName(a == exit ? "ApplicationMenuExit" : "ApplicationMenuOptions");
    connect(b, &QToolButton::clicked, this, &QWidget::close);
    fh->addWidget(b);
  }
  v->addWidget(foot);
  // Restyle is public, so it can be called again when the scheme changes.
  Restyle();
}

void TApplicationMenu::Restyle() {
  const TSchemeColors& c = CurrentSchemeColors();
  setStyleSheet(QString("#ApplicationMenu { background: %1; border: 1px solid %2; }"
                        "#ApplicationMenuList { background: %1; }"
                        "#ApplicationMenuFoot { background: %3; border-top: 1px solid %2; }"
                        "QToolButton { color: %4; border: 1px solid transparent; padding: 4px 8px; text-align: left; }"
                        "QToolButton:hover { background: %5; border-color: %6; }"
                        "QToolButton:disabled { color: %7; }")
                    .arg(c.Panel.name(), c.Border.name(), c.Window.name(), c.Text.name(), c.Hover.name(),
                         c.Pressed.name(), c.MutedText.name()));
}

void TApplicationMenu::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) close();
  else QFrame::keyPressEvent(e);
}

// ---------------------------------------------------------------------------------- radial menu

TRadialMenu::TRadialMenu(const QVector<QAction*>& commands, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), commands_(commands) {
  setObjectName("RadialMenu");
  setWindowTitle("Radial Menu");  // how window tools and accessibility name it
  setMouseTracking(true);
  // The translucent background leaves the area outside the drawn circle see-through where a
  // compositor exists.
  setAttribute(Qt::WA_TranslucentBackground);
  const int d = Diameter();
  setFixedSize(d, d);
  // Without a compositor the corners would show: the round shape is the window's own.
  setMask(QRegion(0, 0, d, d, QRegion::Ellipse));
}

int TRadialMenu::Diameter() const { return Px(236); }

void TRadialMenu::PopupAt(const QPoint& globalCenter) {
  // The top-left corner is clamped onto the screen's available area. For example, a centre 10 px
  // from the left edge with a width of 236 gives x = -108, which is raised to the area's left
  // edge.
  QPoint topLeft = globalCenter - QPoint(width() / 2, height() / 2);
  if (QScreen* s = screen()) {
    const QRect area = s->availableGeometry();
    topLeft.setX(qBound(area.left(), topLeft.x(), area.right() - width()));
    topLeft.setY(qBound(area.top(), topLeft.y(), area.bottom() - height()));
  }
  move(topLeft);
  // Hover, press state and the opening point are reset on each opening.
  hovered_ = -1;
  pressedHere_ = false;
  openedAt_ = globalCenter;
  show();
  setFocus();
}

QRect TRadialMenu::ItemRect(int index) const {
  const int n = int(commands_.size());
  // Item 0 sits at the top and indices run clockwise on screen, because y points down: with n = 8,
  // item 2 lies to the right of the centre.
  const double a = -M_PI / 2 + 2 * M_PI * index / n;
  // The icons sit on a ring at 0.34 of the width.
  const double r = width() * 0.34;
  const int s = Px(44);
  const QPoint c(int(width() / 2 + r * std::cos(a)), int(height() / 2 + r * std::sin(a)));
  return QRect(c.x() - s / 2, c.y() - s / 2, s, s);
}

int TRadialMenu::ItemAt(const QPoint& p) const {
  const QPointF c(width() / 2.0, height() / 2.0);
  const double dx = p.x() - c.x(), dy = p.y() - c.y();
  const double dist = std::hypot(dx, dy);
  // Only the band between the centre disc (0.17 of the width) and the rim (0.5) holds items; the
  // centre and anything outside the circle give -1.
  if (dist < width() * 0.17 || dist > width() * 0.5) return -1;
  const int n = int(commands_.size());
  // Adding π/2 puts the top at zero, and adding π/n centres each sector on its item. For n = 4 and
  // a point straight right: 0 + π/2 + π/4 = 3π/4, which gives 1.5, so item 1, the one ItemRect
  // places on the right.
  double a = std::atan2(dy, dx) + M_PI / 2 + M_PI / n;
  while (a < 0) a += 2 * M_PI;
  // The modulo wraps angles past a full turn back to item 0.
  return int(a / (2 * M_PI) * n) % n;
}

void TRadialMenu::paintEvent(QPaintEvent*) {
  const TSchemeColors& c = CurrentSchemeColors();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF outer = QRectF(rect()).adjusted(1, 1, -1, -1);
  p.setPen(QPen(c.Accent, 2));
  p.setBrush(c.Panel);
  p.drawEllipse(outer);
  const int n = int(commands_.size());
  const QPointF center = outer.center();
  for (int i = 0; i < n; ++i) {
    // Qt arcs count counter-clockwise from 3 o'clock, and the negative sweep runs clockwise. For n
    // = 4 and i = 1, start = 45, and sweeping -90 gives a segment centred on 0°, to the right,
    // matching ItemRect.
    const double start = 90.0 - 360.0 * i / n + 180.0 / n;  // degrees, counter-clockwise from 3 o'clock
    // A hovered command that is disabled gets no highlight.
    if (i == hovered_ && commands_[i]->isEnabled()) {
      QPainterPath seg;
      seg.moveTo(center);
      seg.arcTo(outer.adjusted(3, 3, -3, -3), start, -360.0 / n);
      seg.closeSubpath();
      p.setPen(Qt::NoPen);
      p.setBrush(c.Hover);
      p.drawPath(seg);
    }
    const QRect r = ItemRect(i);
    const QIcon icon = commands_[i]->icon();
    icon.paint(&p, r.adjusted(Px(6), Px(6), -Px(6), -Px(6)), Qt::AlignCenter,
               commands_[i]->isEnabled() ? QIcon::Normal : QIcon::Disabled);
  }
  // The centre: the hovered command's name, or a close mark.
  const double inner = width() * 0.17;
  p.setPen(QPen(c.Border, 1));
  p.setBrush(c.Accent);
  p.drawEllipse(center, inner, inner);
  p.setPen(c.AccentText);
  QFont f = font();
  f.setPointSizeF(f.pointSizeF() * 0.85);
  p.setFont(f);
  // The '&' mnemonic marks are stripped; with nothing hovered the centre shows the close mark.
  const QString text = hovered_ >= 0 ? commands_[hovered_]->text().remove('&') : QString::fromUtf8("\u2715");
  p.drawText(QRectF(center.x() - inner, center.y() - inner, 2 * inner, 2 * inner).adjusted(4, 4, -4, -4),
             Qt::AlignCenter | Qt::TextWordWrap, text);
}

void TRadialMenu::mouseMoveEvent(QMouseEvent* e) {
  const int item = ItemAt(e->pos());
  if (item != hovered_) {
    hovered_ = item;
    update();
  }
}

void TRadialMenu::mousePressEvent(QMouseEvent* e) {
  // A popup sees presses outside itself too: those close it, as a click beside any menu does.
  if (!rect().contains(e->pos())) {
    close();
    return;
  }
  pressedHere_ = true;
}

void TRadialMenu::mouseReleaseEvent(QMouseEvent* e) {
  const int item = ItemAt(e->pos());
  // Press, drag onto a command, release: that command. A click that only opened the menu keeps it
  // open, also where the screen's edge moved the menu so that the click lies on a command.
  const bool dragged = (e->globalPosition().toPoint() - openedAt_).manhattanLength() >= QApplication::startDragDistance();
  // When no command is chosen, a press made on the menu and released inside it closes it; released
  // on the centre, this makes the centre a close button. The release of the opening click without
  // a drag does nothing.
  if (item >= 0 && (pressedHere_ || dragged)) Choose(item);
  else if (pressedHere_ && rect().contains(e->pos())) close();
  // The flag is reset so the next release needs a new press on the menu.
  pressedHere_ = false;
}

void TRadialMenu::Choose(int item) {
  QAction* a = commands_[item];
  // A disabled command leaves the menu open and triggers nothing.
  if (!a->isEnabled()) return;
  // The menu is closed first, so the command runs with the menu already hidden.
  close();
  a->trigger();
}

void TRadialMenu::keyPressEvent(QKeyEvent* e) {
  const int n = int(commands_.size());
  switch (e->key()) {
    case Qt::Key_Escape: close(); return;
    case Qt::Key_Right:
    case Qt::Key_Down:
    // This wraps forward: from -1 (nothing hovered) to 0, and from n-1 to 0.
    case Qt::Key_Tab: hovered_ = (hovered_ + 1) % n; break;
    case Qt::Key_Left:
    case Qt::Key_Up:
    // This wraps backward: from -1 or 0 to n-1.
    case Qt::Key_Backtab: hovered_ = hovered_ <= 0 ? n - 1 : hovered_ - 1; break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // With nothing hovered, Enter and Space do nothing and the menu stays open.
      if (hovered_ >= 0) Choose(hovered_);
      return;
    // Other keys go to QWidget with no repaint.
    default: QWidget::keyPressEvent(e); return;
  }
  update();
}

void TRadialMenu::leaveEvent(QEvent*) {
  // Leaving the widget clears the hover, so the centre shows the close mark again.
  hovered_ = -1;
  update();
}

// ---------------------------------------------------------------------------------- mini toolbar

TMiniToolbarMenu::TMiniToolbarMenu(const QVector<QAction*>& toolbar, const QVector<QAction*>& commands,
                                   QWidget* parent)
    : QMenu(parent) {
  setObjectName("MiniToolbar");
  setWindowTitle("Mini Toolbar");
  auto* strip = new QWidget(this);
  strip->setObjectName("MiniToolbarStrip");
  auto* h = new QHBoxLayout(strip);
  h->setContentsMargins(4, 3, 4, 3);
  h->setSpacing(2);
  for (QAction* a : toolbar) {
    auto* b = new QToolButton(strip);
    // The default action makes the button mirror the action and trigger it.
    b->setDefaultAction(a);
    b->setAutoRaise(true);
    b->setIconSize(QSize(SmallGlyphSize(), SmallGlyphSize()));
    // Clicking an icon closes the menu, just as choosing a menu item does.
    connect(b, &QToolButton::clicked, this, &QMenu::close);
    h->addWidget(b);
  }
  h->addStretch();
  // The widget action puts the strip in as the menu's first row, above the separator and the
  // commands.
  auto* stripAction = new QWidgetAction(this);
  stripAction->setDefaultWidget(strip);
  addAction(stripAction);
  addSeparator();
  for (QAction* a : commands) addAction(a);
}
