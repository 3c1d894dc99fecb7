// The six colour schemes of the desktop program and touch mode. A scheme is applied to the whole
// application (palette and style sheet), so the main window and every dialog follow it; widgets that
// paint themselves (ribbon, image views) read the scheme's colours from here.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

struct TColorSchemeEntry {
  const char* Name;     // kept in the settings file ("DarkGray")
  const char* Caption;  // shown in the gallery ("Dark Gray")
};
inline constexpr TColorSchemeEntry kColorSchemes[6] = {
    {"Blue", "Blue"},         {"Black", "Black"},           {"Silver", "Silver"},
    {"DarkGray", "Dark Gray"}, {"LightGray", "Light Gray"}, {"White", "White"},
};

// Index of a scheme name, letter case ignored; -1 for a name of no scheme.
int ColorSchemeIndex(const QString& name);

// What self-painting widgets need of the scheme.
struct TSchemeColors {
  QColor Window;        // window and dialog background
  QColor Panel;         // lists, edits, the file grid
  QColor PanelAlt;      // alternate rows
  QColor Text;          // text on Window and Panel
  QColor MutedText;     // secondary text (labels of details, hints)
  QColor Ribbon;        // the ribbon's group area
  QColor RibbonTabBar;  // the strip with the tab captions (and the caption when the ribbon draws it)
  QColor RibbonTabText;
  QColor Accent;         // selected tab underline, application button, default buttons, selection
  QColor AccentText;     // text on Accent
  QColor Border;         // group separators, frames
  QColor Hover;          // a tool button under the mouse
  QColor Pressed;        // a tool button pressed or checked
  QColor GroupCaption;   // group captions under the ribbon groups
  QColor ViewBackground; // behind images in views that have no colour of their own
  bool Dark = false;
};

// Applies the scheme (unknown names fall back to "White") and the touch metrics to the application.
void ApplyColorScheme(const QString& name, bool touchMode);
// The scheme and touch mode applied last.
const TSchemeColors& CurrentSchemeColors();
QString CurrentSchemeName();
bool TouchModeOn();
// Sizes grow by this factor in touch mode (1 otherwise).
double TouchScale();
// Large and small ribbon glyph sizes in the current mode.
int LargeGlyphSize();
int SmallGlyphSize();

// The colours of a scheme without applying it.
TSchemeColors SchemeColors(int index);

// The face of the system's hint font, which the windows take for their text.
QString HintFontFamily();
// Sets a window's font face to the hint font's (size kept).
void UseHintFontFace(QWidget* window);
