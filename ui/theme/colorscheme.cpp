/*
 * Keeps the chosen colour scheme and touch mode in one process-wide state, and pushes them onto
 * the running application. ApplyColorScheme is the single writer. It resolves a name to an index,
 * fills the scheme's colours from SchemeColors, then sets the Fusion style, a palette built from
 * those colours, a font size and a scaled style sheet. The accessors below only read that state,
 * so each reflects the last call. Before any call they report the defaults held in TState.
 */
#include "ui/theme/colorscheme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QToolTip>
#include <QWidget>

namespace {

// The last applied scheme and mode. The getters read it even before ApplyColorScheme has run, so
// every field has a usable default.
struct TState {
  // 5 is the "White" entry of kColorSchemes. ApplyColorScheme keeps this within 0–5 so
  // CurrentSchemeName can index the table directly.
  int index = 5;
  bool touch = false;
  TSchemeColors colors = SchemeColors(5);
  // Set once from the application font on the first ApplyColorScheme that has a qApp. Later
  // toggles of touch mode add to this stored size rather than to the current font, so the size
  // does not keep growing. Zero means not yet captured.
  int baseFontPoints = 0;  // the application font's size before touch mode grew it
};

// A function-local static is built on first use, so the state is ready however early another file
// calls a getter.
TState& State() {
  static TState s;
  return s;
}

QColor Hex(const char* h) { return QColor(QString::fromLatin1(h)); }

}  // namespace

// Matches against the stored Name values, not the captions. For example, "darkgray" gives 3, but
// "Dark Gray" gives -1 because of the space.
int ColorSchemeIndex(const QString& name) {
  for (int i = 0; i < 6; ++i)
    if (name.compare(QLatin1String(kColorSchemes[i].Name), Qt::CaseInsensitive) == 0) return i;
  return -1;
}

// Cases 0–4 follow the order of kColorSchemes. Any other index, including 5, -1 or anything out of
// range, takes the White branch, so a bad index still yields a complete set of colours.
TSchemeColors SchemeColors(int index) {
  TSchemeColors c;
  switch (index) {
    case 0:  // Blue
      c.Window = Hex("#dbe6f4");
      c.Panel = Hex("#ffffff");
      c.PanelAlt = Hex("#f1f6fc");
      c.Text = Hex("#15283c");
      c.MutedText = Hex("#4b5f78");
      c.Ribbon = Hex("#eef4fb");
      c.RibbonTabBar = Hex("#2b579a");
      c.RibbonTabText = Hex("#ffffff");
      c.Accent = Hex("#2b579a");
      c.Border = Hex("#a9c1e0");
      c.Hover = Hex("#cde0f7");
      c.Pressed = Hex("#9fc2ea");
      c.GroupCaption = Hex("#3d5a80");
      break;
    case 1:  // Black
      c.Window = Hex("#1f1f1f");
      c.Panel = Hex("#2a2a2a");
      c.PanelAlt = Hex("#303030");
      c.Text = Hex("#f0f0f0");
      c.MutedText = Hex("#b4b4b4");
      c.Ribbon = Hex("#363636");
      c.RibbonTabBar = Hex("#0f0f0f");
      c.RibbonTabText = Hex("#f0f0f0");
      c.Accent = Hex("#3a7bd5");
      c.Border = Hex("#4a4a4a");
      c.Hover = Hex("#4a4a4a");
      c.Pressed = Hex("#5d5d5d");
      c.GroupCaption = Hex("#c8c8c8");
      c.Dark = true;
      break;
    case 2:  // Silver
      c.Window = Hex("#e4e7eb");
      c.Panel = Hex("#fbfbfc");
      c.PanelAlt = Hex("#f1f3f5");
      c.Text = Hex("#1f2329");
      c.MutedText = Hex("#59616b");
      c.Ribbon = Hex("#f3f4f6");
      c.RibbonTabBar = Hex("#c9ced5");
      c.RibbonTabText = Hex("#1f2329");
      c.Accent = Hex("#3f6d9e");
      c.Border = Hex("#b8bec6");
      c.Hover = Hex("#dde5ee");
      c.Pressed = Hex("#c2d2e4");
      c.GroupCaption = Hex("#4f5863");
      break;
    case 3:  // Dark Gray
      c.Window = Hex("#3c3c3c");
      c.Panel = Hex("#474747");
      c.PanelAlt = Hex("#4e4e4e");
      c.Text = Hex("#f2f2f2");
      c.MutedText = Hex("#c4c4c4");
      c.Ribbon = Hex("#515151");
      c.RibbonTabBar = Hex("#2e2e2e");
      c.RibbonTabText = Hex("#f2f2f2");
      c.Accent = Hex("#3b7fce");
      c.Border = Hex("#686868");
      c.Hover = Hex("#626262");
      c.Pressed = Hex("#777777");
      c.GroupCaption = Hex("#d6d6d6");
      c.Dark = true;
      break;
    case 4:  // Light Gray
      c.Window = Hex("#d6d6d6");
      c.Panel = Hex("#f7f7f7");
      c.PanelAlt = Hex("#ededed");
      c.Text = Hex("#1e1e1e");
      c.MutedText = Hex("#555555");
      c.Ribbon = Hex("#e9e9e9");
      c.RibbonTabBar = Hex("#bdbdbd");
      c.RibbonTabText = Hex("#1e1e1e");
      c.Accent = Hex("#2b579a");
      c.Border = Hex("#aeaeae");
      c.Hover = Hex("#d5dfeb");
      c.Pressed = Hex("#b9cbe0");
      c.GroupCaption = Hex("#4a4a4a");
      break;
    default:  // White
      c.Window = Hex("#f5f6f7");
      c.Panel = Hex("#ffffff");
      c.PanelAlt = Hex("#f6f8fa");
      c.Text = Hex("#202124");
      c.MutedText = Hex("#5f6368");
      c.Ribbon = Hex("#ffffff");
      c.RibbonTabBar = Hex("#ffffff");
      c.RibbonTabText = Hex("#2b2b2b");
      c.Accent = Hex("#2b579a");
      c.Border = Hex("#d5d7da");
      c.Hover = Hex("#e1ebf7");
      c.Pressed = Hex("#c5d9f1");
      c.GroupCaption = Hex("#616161");
      break;
  }
  // Set after the switch, so these two are the same in every scheme.
  c.AccentText = Hex("#ffffff");
  c.ViewBackground = QColor(115, 115, 115);
  return c;
}

namespace {

// Active and Inactive get the same colours, so a window that loses focus does not change colour.
// Dark schemes derive the bevel roles (Light, Midlight, Button) by lightening Panel, while light
// schemes use fixed or near-Window colours.
QPalette MakePalette(const TSchemeColors& c) {
  QPalette p;
  // In dark schemes, buttons are drawn lighter than the panel so they stand out. lighter(112)
  // returns a colour about 12% brighter.
  const QColor button = c.Dark ? c.Panel.lighter(112) : c.Panel;
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(g, QPalette::Window, c.Window);
    p.setColor(g, QPalette::WindowText, c.Text);
    p.setColor(g, QPalette::Base, c.Panel);
    p.setColor(g, QPalette::AlternateBase, c.PanelAlt);
    p.setColor(g, QPalette::Text, c.Text);
    p.setColor(g, QPalette::Button, button);
    p.setColor(g, QPalette::ButtonText, c.Text);
    p.setColor(g, QPalette::BrightText, c.Dark ? QColor("#ffffff") : QColor("#000000"));
    p.setColor(g, QPalette::Highlight, c.Accent);
    p.setColor(g, QPalette::HighlightedText, c.AccentText);
    p.setColor(g, QPalette::ToolTipBase, c.Dark ? c.Panel.lighter(130) : QColor("#fffff0"));
    p.setColor(g, QPalette::ToolTipText, c.Text);
    p.setColor(g, QPalette::PlaceholderText, c.MutedText);
    p.setColor(g, QPalette::Link, c.Dark ? c.Accent.lighter(125) : c.Accent);
    p.setColor(g, QPalette::LinkVisited, c.Dark ? c.Accent.lighter(110) : c.Accent.darker(120));
    p.setColor(g, QPalette::Light, c.Dark ? button.lighter(140) : QColor("#ffffff"));
    p.setColor(g, QPalette::Midlight, c.Dark ? button.lighter(120) : c.Window.lighter(104));
    p.setColor(g, QPalette::Mid, c.Border);
    p.setColor(g, QPalette::Dark, c.Border.darker(130));
    p.setColor(g, QPalette::Shadow, c.Dark ? QColor("#000000") : c.Border.darker(170));
  }
  // Only eight Disabled roles are set. Every other Disabled role keeps what a default-constructed
  // QPalette holds.
  const QColor disabledText = c.Dark ? QColor("#7c7c7c") : QColor("#a0a0a0");
  p.setColor(QPalette::Disabled, QPalette::Window, c.Window);
  p.setColor(QPalette::Disabled, QPalette::Base, c.Window);
  p.setColor(QPalette::Disabled, QPalette::Button, c.Window);
  p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
  p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
  p.setColor(QPalette::Disabled, QPalette::Highlight, c.Border);
  p.setColor(QPalette::Disabled, QPalette::HighlightedText, disabledText);
  return p;
}

QString StyleSheet(const TSchemeColors& c, double scale) {
  auto px = [scale](int v) { return QString::number(int(v * scale + 0.5)) + "px"; };
  const QString accent = c.Accent.name(), border = c.Border.name(), panel = c.Panel.name(),
                text = c.Text.name(), hover = c.Hover.name(), pressed = c.Pressed.name(),
                window = c.Window.name(), muted = c.MutedText.name();
  QString css;
  // The tooltip background repeats the ToolTipBase rule of MakePalette, so styled and
  // palette-drawn tooltips look alike. Change both together.
  css += QString("QToolTip { color: %1; background: %2; border: 1px solid %3; padding: 3px; }\n")
             .arg(text, c.Dark ? c.Panel.lighter(130).name() : QString("#fffff0"), border);
  css += QString("QGroupBox { border: 1px solid %1; border-radius: 3px; margin-top: 1.1em; padding-top: %2; }\n"
                 "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; color: %3; }\n")
             .arg(border, px(4), text);
  css += QString("QHeaderView::section { background: %1; color: %2; border: none; border-right: 1px solid %3;"
                 " border-bottom: 1px solid %3; padding: %4 6px; }\n")
             .arg(c.Dark ? c.Panel.lighter(115).name() : c.Window.name(), text, border, px(3));
  css += QString("QTableView, QTreeView, QListView, QPlainTextEdit, QTextEdit { border: 1px solid %1;"
                 " selection-background-color: %2; selection-color: #ffffff; }\n")
             .arg(border, accent);
  // QString::arg fills placeholders by number, not by their position in the text. Here border,
  // panel, accent and px(16) become %1–%4, even though %4 appears before %3.
  css += QString("QProgressBar { border: 1px solid %1; border-radius: 2px; background: %2; text-align: center;"
                 " min-height: %4; }\n"
                 "QProgressBar::chunk { background: %3; }\n")
             .arg(border, panel, accent, px(16));
  css += QString("QPushButton { padding: %1 %2; min-height: %3; }\n").arg(px(3), px(12), px(18));
  css += QString("QLineEdit, QComboBox, QSpinBox { min-height: %1; }\n").arg(px(20));
  css += QString("QStatusBar { background: %1; color: %2; border-top: 1px solid %3; }\n"
                 "QStatusBar::item { border: none; }\n")
             .arg(c.Dark ? c.RibbonTabBar.name() : c.Window.darker(103).name(), text, border);
  css += QString("QTabWidget::pane { border: 1px solid %1; top: -1px; background: %2; }\n"
                 "QTabBar::tab { background: %3; color: %4; border: 1px solid %1; border-bottom: none;"
                 " padding: %5 %6; margin-right: 2px; }\n"
                 "QTabBar::tab:selected { background: %2; border-top: 2px solid %7; }\n"
                 "QTabBar::tab:hover:!selected { background: %8; }\n")
             .arg(border, window, c.Dark ? c.Panel.name() : c.Window.darker(104).name(), text, px(4), px(12),
                  accent, hover);
  // Item padding is top, right, bottom, left, so %4 serves as both top and bottom (px(5)) and the
  // left side gets px(24).
  css += QString("QMenu { background: %1; color: %2; border: 1px solid %3; }\n"
                 "QMenu::item { padding: %4 %5 %4 %6; }\n"
                 "QMenu::item:selected { background: %7; color: %2; }\n"
                 "QMenu::item:disabled { color: %8; }\n"
                 "QMenu::separator { height: 1px; background: %3; margin: 3px 6px; }\n")
             .arg(panel, text, border, px(5), px(18), px(24), hover, muted);
  css += QString("QLabel[role=\"muted\"] { color: %1; }\n").arg(muted);
  Q_UNUSED(pressed);
  return css;
}

}  // namespace

// Updates the stored state first, then the live application. The order inside matters. StyleSheet
// reads TouchScale, which depends on s.touch, set a few lines above.
void ApplyColorScheme(const QString& name, bool touchMode) {
  TState& s = State();
  const int index = ColorSchemeIndex(name);
  // An unknown name falls back to index 5, the White entry.
  s.index = index < 0 ? 5 : index;
  s.touch = touchMode;
  s.colors = SchemeColors(s.index);
  // Without a QApplication only the stored state changes. Getters and SchemeColors callers still
  // see the new scheme.
  if (!qApp) return;
  // The palette colours are applied under the Fusion style. The style is only recreated when it is
  // not already Fusion, so repeated calls do not rebuild it.
  if (QApplication::style()->name().compare("fusion", Qt::CaseInsensitive) != 0)
    QApplication::setStyle(QStyleFactory::create("Fusion"));
  const QPalette palette = MakePalette(s.colors);
  QApplication::setPalette(palette);
  // Tooltips take their palette separately, so they are given the same one.
  QToolTip::setPalette(palette);
  QFont font = QApplication::font();
  // pointSize() is not positive when the font is sized in pixels. In that case 9 points is used as
  // the base.
  if (s.baseFontPoints <= 0) s.baseFontPoints = font.pointSize() > 0 ? font.pointSize() : 9;
  // For a base of 9, touch mode sets 11 and turning it off restores 9.
  font.setPointSize(touchMode ? s.baseFontPoints + 2 : s.baseFontPoints);
  QApplication::setFont(font);
  qApp->setStyleSheet(StyleSheet(s.colors, TouchScale()));
}

const TSchemeColors& CurrentSchemeColors() { return State().colors; }
// Safe to index, because s.index is always 0–5 (see ApplyColorScheme).
QString CurrentSchemeName() { return QString::fromLatin1(kColorSchemes[State().index].Name); }
bool TouchModeOn() { return State().touch; }
// The factor StyleSheet uses for padding and minimum heights.
double TouchScale() { return State().touch ? 1.4 : 1.0; }
// The small and large sizes here (16/32, 22/44) are the same four sizes GlyphIcon pre-renders.
int LargeGlyphSize() { return State().touch ? 44 : 32; }
int SmallGlyphSize() { return State().touch ? 22 : 16; }

QString HintFontFamily() { return QToolTip::font().family(); }

// A null window is ignored.
void UseHintFontFace(QWidget* window) {
  if (!window) return;
  // Only the face is set, so sizes still follow the application font (touch mode).
  QFont f;
  f.setFamily(HintFontFamily());
  window->setFont(f);
}
