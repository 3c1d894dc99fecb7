// The program's command glyphs, drawn in code at any size so they stay sharp in touch mode and follow
// the colour scheme (outlines light on dark schemes, dark on light ones).
#pragma once

#include <QIcon>
#include <QPixmap>

enum class TGlyph {
  AddFiles,
  AddFolder,
  Paste,
  Remove,
  RemoveAll,
  MoveUp,
  MoveDown,
  OpenSourceFolder,
  OpenOutputFolder,
  Effects,
  EncoderSettings,
  Options,
  Convert,
  RibbonForm,
  ApplicationButton,
  TouchMode,
  QatVisible,
  QatAbove,
  QatBelow,
  RadialMenu,
  MiniToolbar,
  HelpContent,
  About,
  HomePage,
  CheckForUpdates,
  Support,
  MoreTools,
  Exit,
  Presets,
  SelectFailed,
  RetryFailed,
  RemoveConverted,
  WatchFolder,
  OutputNames,
  AppIcon,
};

QPixmap GlyphPixmap(TGlyph glyph, int size);
// Small and large sizes of the current mode, for buttons and menus.
QIcon GlyphIcon(TGlyph glyph);
// A miniature window in a colour scheme's colours, the gallery item of that scheme.
QPixmap SchemeSwatch(int schemeIndex, int size);
// The application's own icon (window icon, about box).
QIcon AppIcon();
