// The user's settings (INI file in the per-user configuration folder) and the product information.
#pragma once

#include <cstdint>
#include <string>

struct TAppSettings {
  bool OutputSameAsInput = true;
  std::string OutputFolder;  // default: GetShellFolder("Personal")
  bool OverwriteFile = false;
  bool PromptRemove = false;
  bool PromptOpenOuput = true;
  bool PlayASoundWhenFinished = true;
  int32_t OutputFormat = 1;  // index into the output-type list (1 = JPEG)
  int32_t BMPColorIndex = 0;
  int32_t JPGQualityIndex = 22;
  int32_t PNGCompressionIndex = 9;
  int32_t TIFFCompressionIndex = 0;
  int32_t GIFColorIndex = 0;
  bool RibbonForm = true;
  bool ApplicationButton = true;
  bool TouchMode = false;
  bool Visible = true;
  std::string ASkinName = "White";
  bool RadialMenu = true;
  std::string AddFolderPath;  // default: GetShellFolder("Personal")
  std::string LastOpenDir;    // default: GetShellFolder("Personal")
};

// The output-type list; OutputFormat is the index.
struct TOutputType {
  const char* Label;      // "JPEG files (*.jpg)"
  const char* Mask;       // "*.jpg"
  const char* Extension;  // ".jpg"
};
inline constexpr TOutputType OutputTypes[7] = {
    {"Bitmap files (*.bmp)", "*.bmp", ".bmp"}, {"JPEG files (*.jpg)", "*.jpg", ".jpg"},
    {"PNG files (*.png)", "*.png", ".png"},    {"TIF Files (*.tif)", "*.tif", ".tif"},
    {"GIF Files (*.gif)", "*.gif", ".gif"},    {"PCX Files (*.pcx)", "*.pcx", ".pcx"},
    {"TGA Files (*.tga)", "*.tga", ".tga"},
};
