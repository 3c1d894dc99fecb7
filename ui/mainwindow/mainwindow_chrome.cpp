// The main window's frame: colour schemes, touch mode, the caption drawn by the ribbon, key tips,
// the keys the window previews, and the bar layout kept between runs.
#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QSettings>
#include <QStatusBar>
#include <QToolButton>
#include <QWindow>

#include "ui/mainwindow/filegrid.h"
#include "ui/mainwindow/foldersearch.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/ribbon/menus.h"
#include "ui/ribbon/ribbon.h"
#include "ui/theme/colorscheme.h"
#include "ui/theme/glyphs.h"

namespace {
// Pixels along the edge of a window whose caption the ribbon draws where dragging resizes it.
constexpr int kResizeBorder = 4;
}  // namespace

void TFormMain::ApplyScheme(const QString& name) {
  ApplyColorScheme(name, TouchModeOn());
  for (QAction* a : schemeActions_) a->setChecked(a->data().toString().compare(name, Qt::CaseInsensitive) == 0);
  RestyleAll();
}

void TFormMain::SetTouchMode(bool on) {
  ApplyColorScheme(CurrentSchemeName(), on);
  Action("actTouchMode")->setChecked(on);
  RestyleAll();
  FitRibbonWidth();
}

void TFormMain::RestyleAll() {
  // Glyphs follow the scheme's ink; sizes follow touch mode.
  for (QAction* a : actions_) {
    const QVariant g = a->property("glyph");
    if (g.isValid()) a->setIcon(GlyphIcon(TGlyph(g.toInt())));
  }
  ribbon_->Restyle();
  for (QToolButton* b : ribbon_->findChildren<QToolButton*>())
    if (b->property("schemeItem").toBool()) {
      const int icon = LargeGlyphSize();
      b->setIconSize(QSize(icon, icon * 3 / 4));
      b->setMinimumWidth(0);
      b->setMinimumWidth(std::max(int(58 * TouchScale()), b->sizeHint().width()));
    }
  if (appMenu_) appMenu_->Restyle();
  // A ribbon that needs more room (touch mode) widens the window rather than squeezing its buttons.
  const int needed = ribbon_->minimumSizeHint().width() + contentsMargins().left() + contentsMargins().right();
  setMinimumWidth(needed);
  if (width() < needed && !isMaximized()) resize(needed, height());
  const TSchemeColors& c = CurrentSchemeColors();
  setStyleSheet(QString("#FormMain { border: %1px solid %2; }").arg(ribbon_->DrawsCaption() ? 1 : 0).arg(c.Border.name()));
  grid_->doItemsLayout();
  grid_->viewport()->update();
}

void TFormMain::SetRibbonForm(bool on) {
  Action("actRibbonForm")->setChecked(on);
  if (ribbon_->DrawsCaption() == on && (windowFlags().testFlag(Qt::FramelessWindowHint) == on)) return;
  const bool wasVisible = isVisible();
  const QRect geometry = frameGeometry();
  const Qt::WindowStates state = windowState();
  ribbon_->SetDrawsCaption(on);
  setWindowFlag(Qt::FramelessWindowHint, on);
  // The edges of a window without the system's frame are where it is resized.
  setContentsMargins(on ? kResizeBorder : 0, on ? kResizeBorder : 0, on ? kResizeBorder : 0, on ? kResizeBorder : 0);
  setMouseTracking(on);
  if (wasVisible) {
    move(geometry.topLeft());
    setWindowState(state);
    show();
  }
  RestyleAll();
}

bool TFormMain::HandleFramelessResize(QEvent* event) {
  if (!ribbon_->DrawsCaption() || isMaximized()) return false;
  auto* me = static_cast<QMouseEvent*>(event);
  const QPoint p = me->position().toPoint();
  Qt::Edges edges;
  if (p.x() < kResizeBorder) edges |= Qt::LeftEdge;
  if (p.x() >= width() - kResizeBorder) edges |= Qt::RightEdge;
  if (p.y() < kResizeBorder) edges |= Qt::TopEdge;
  if (p.y() >= height() - kResizeBorder) edges |= Qt::BottomEdge;
  if (event->type() == QEvent::MouseMove && me->buttons() == Qt::NoButton) {
    if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge)) setCursor(Qt::SizeFDiagCursor);
    else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge)) setCursor(Qt::SizeBDiagCursor);
    else if (edges & (Qt::LeftEdge | Qt::RightEdge)) setCursor(Qt::SizeHorCursor);
    else if (edges & (Qt::TopEdge | Qt::BottomEdge)) setCursor(Qt::SizeVerCursor);
    else unsetCursor();
    return false;
  }
  if (event->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton && edges && windowHandle())
    return windowHandle()->startSystemResize(edges);
  return false;
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == this && (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress))
    if (HandleFramelessResize(event)) return true;
  const QEvent::Type t = event->type();
  if (t == QEvent::ShortcutOverride) {
    // Alt+A and the like are taken as shortcuts before any key press arrives.
    if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Alt) altAlone_ = false;
    return QMainWindow::eventFilter(watched, event);
  }
  if (t != QEvent::KeyPress && t != QEvent::KeyRelease) return QMainWindow::eventFilter(watched, event);
  // The window previews keys meant for itself, not those of its dialogs.
  auto* target = qobject_cast<QWidget*>(watched);
  if (!target || target->window() != this || QApplication::activePopupWidget() || QApplication::activeModalWidget())
    return QMainWindow::eventFilter(watched, event);
  auto* ke = static_cast<QKeyEvent*>(event);
  if (ke->isAutoRepeat()) return QMainWindow::eventFilter(watched, event);
  if (t == QEvent::KeyPress) {
    if (ribbon_->KeyTipsShown()) {
      if (ke->key() != Qt::Key_Alt && ribbon_->KeyTipKeyPress(ke->key(), ke->text())) return true;
    }
    altAlone_ = ke->key() == Qt::Key_Alt;
    if (ke->key() == Qt::Key_Escape && Busy()) {
      search_->Cancel();
      return true;
    }
    if (ke->key() == Qt::Key_F10 && ke->modifiers() == Qt::NoModifier) {
      if (ribbon_->KeyTipsShown()) ribbon_->HideKeyTips();
      else ribbon_->ShowKeyTips();
      return true;
    }
  } else if (ke->key() == Qt::Key_Alt && altAlone_) {
    altAlone_ = false;
    if (ribbon_->KeyTipsShown()) ribbon_->HideKeyTips();
    else ribbon_->ShowKeyTips();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TFormMain::changeEvent(QEvent* e) {
  if (e->type() == QEvent::ActivationChange && !isActiveWindow() && ribbon_) ribbon_->HideKeyTips();
  QMainWindow::changeEvent(e);
}

// The ribbon's own layout (which commands the quick access toolbar shows, where it sits, the open
// tab), kept apart from the settings file under the organisation's name.
void TFormMain::SaveBarLayout() {
  QSettings bars("Korvanto", QString::fromStdString(startup_.Product.Name));
  bars.beginGroup("Ribbon");
  bars.setValue("QuickAccessHidden", ribbon_->QuickAccess()->HiddenCommands());
  bars.setValue("QuickAccessPosition", ribbon_->QuickAccessPosition());
  bars.setValue("CurrentTab", ribbon_->CurrentTab());
  bars.endGroup();
}

void TFormMain::LoadBarLayout() {
  QSettings bars("Korvanto", QString::fromStdString(startup_.Product.Name));
  bars.beginGroup("Ribbon");
  ribbon_->QuickAccess()->SetHiddenCommands(bars.value("QuickAccessHidden").toStringList());
  ribbon_->SetQuickAccessPosition(bars.value("QuickAccessPosition", 0).toInt());
  ribbon_->SetCurrentTab(bars.value("CurrentTab", 0).toInt());
  bars.endGroup();
}
