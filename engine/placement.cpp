/*
 * Fits a window's stored placement onto the screen, and writes the placement back into the
 * settings INI. Loading and saving each open the file on their own. Saving loads the file first,
 * so its other sections are kept.
 */
#include "engine/placement.h"

#include "engine/inifile.h"

TFormPlacement CenterOnScreen(TFormPlacement window, TScreenSize screen) {
  // Integer halves round toward zero. A window wider or taller than the screen gets a negative
  // position here.
  window.Top = (screen.Height - window.Height) / 2;
  window.Left = (screen.Width - window.Width) / 2;
  return window;
}

TFormPlacement LoadFormPlacement(const std::string& section, const TFormPlacement& window, TScreenSize screen,
                                 int32_t extraCaptionHeight, const std::string& fileName) {
  TIniDocument ini;
  ini.LoadFromFile(fileName);
  TFormPlacement p;
  p.Maximized = ini.ReadBool(section, "maximized", false);
  p.Left = ini.ReadInteger(section, "x", window.Left);
  p.Top = ini.ReadInteger(section, "y", window.Top);
  p.Height = ini.ReadInteger(section, "height", window.Height);
  p.Width = ini.ReadInteger(section, "width", window.Width);
  // A size of zero or less is no size a window can have: keep the window's own.
  if (p.Width <= 0) p.Width = window.Width;
  if (p.Height <= 0) p.Height = window.Height;
  // The size is capped first, so the shifts below can always bring the whole window onto the
  // screen.
  if (p.Width > screen.Width) p.Width = screen.Width;
  if (p.Height > screen.Height) p.Height = screen.Height;
  // 64-bit sums: stored values may be anything an editor put there.
  if (int64_t(p.Left) + p.Width > screen.Width) p.Left = screen.Width - p.Width;
  if (int64_t(p.Top) + p.Height > screen.Height) p.Top = screen.Height - p.Height;
  // The width is already at most the screen's, so a Left of 0 keeps the window fully on screen.
  if (p.Left < 0) p.Left = 0;
  if (p.Top < 0) p.Top = 0;
  // The caption height is added after fitting, so the result may be taller than the screen by
  // extraCaptionHeight.
  p.Height += extraCaptionHeight;
  return p;
}

void SaveFormPlacement(const std::string& section, const TFormPlacement& window, const std::string& fileName) {
  TIniDocument ini;
  ini.LoadFromFile(fileName);
  ini.WriteInteger(section, "x", window.Left);
  ini.WriteInteger(section, "y", window.Top);
  ini.WriteInteger(section, "height", window.Height);
  ini.WriteInteger(section, "width", window.Width);
  ini.WriteBool(section, "maximized", window.Maximized);
  ini.SaveToFile(fileName);
}
