// Window placement kept in the settings file, as arithmetic over plain sizes: the GUI supplies the
// screen and the window's current geometry and applies the result.
#pragma once

#include <cstdint>
#include <string>

struct TFormPlacement {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool Maximized = false;
};

struct TScreenSize {
  int32_t Width = 0, Height = 0;
};

// The window centred on the screen (first start, no settings file yet).
TFormPlacement CenterOnScreen(TFormPlacement window, TScreenSize screen);

// Reads "x", "y", "width", "height", "maximized" from the section (the window's values are the
// defaults), fits the window on the screen and adds extraCaptionHeight to the height (the ribbon's
// own caption; 0 without it).
TFormPlacement LoadFormPlacement(const std::string& section, const TFormPlacement& window, TScreenSize screen,
                                 int32_t extraCaptionHeight, const std::string& fileName);
// Writes "x", "y", "height", "width" and "maximized" into the section, keeping the rest of the file.
void SaveFormPlacement(const std::string& section, const TFormPlacement& window, const std::string& fileName);
