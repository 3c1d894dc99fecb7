// The user's settings (INI file in the per-user configuration folder) and the product information.
#pragma once

#include <cstdint>
#include <string>

#include "engine/outputoptions.h"

class TIniDocument;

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
  // PNG row filter: index into PngFilterNames (0 = none, the default).
  int32_t PNGFilter = 0;
  // Readers that can reduce cheaply while decoding (JPEG, JPEG 2000) deliver only what the resize
  // needs; the caller of the run hands the effect stage's target to it (TConversionStages).
  bool ShrinkOnLoad = false;
  // Files found in a searched folder go to the same sub-folder under OutputFolder.
  bool KeepFolderTree = false;
  // Keys after the classic ones; a file without them keeps today's results.
  bool KeepMetadata = false;    // EXIF, XMP, IPTC and the colour profile go to the output
  bool StripGPS = false;        // with KeepMetadata: the location is left out
  bool ConvertToSRGB = false;   // every output in sRGB, whatever profile its source has
  int32_t WebPQuality = 75;     // 0..100
  bool WebPLossless = false;
  int32_t JXLQuality = 90;      // 0..100 (100: lossless)
  bool JXLLossless = false;
  bool JXLFromJPEG = false;     // a JPEG whose pixels stay as they are goes in whole, reconstructible
  int32_t AVIFQuality = 60;     // 0..100
  bool AVIFLossless = false;
  // Lossless size optimisations, off by default so that outputs stay as they were.
  bool JPGOptimize = false;     // optimal Huffman tables
  bool JPGProgressive = false;  // progressive scans (always with optimal tables)
  bool PNGReduce = false;       // smallest lossless colour type and bit depth (grey, palette, no alpha)
  // Output names, dates and the size target (keys of their own, see outputoptions.h).
  TOutputOptions OutputOptions;
  // The desktop's presets converted together, each one output of every file: names joined by "/"
  // (which no preset name holds); "": the settings in force make the one output.
  std::string PresetsRunTogether;
};

// The output-type list; OutputFormat is the index.
struct TOutputType {
  const char* Label;      // "JPEG files (*.jpg)"
  const char* Mask;       // "*.jpg"
  const char* Extension;  // ".jpg"
};
// The classic seven keep their indexes; later types follow them.
inline constexpr TOutputType OutputTypes[10] = {
    {"Bitmap files (*.bmp)", "*.bmp", ".bmp"},     {"JPEG files (*.jpg)", "*.jpg", ".jpg"},
    {"PNG files (*.png)", "*.png", ".png"},        {"TIF Files (*.tif)", "*.tif", ".tif"},
    {"GIF Files (*.gif)", "*.gif", ".gif"},        {"PCX Files (*.pcx)", "*.pcx", ".pcx"},
    {"TGA Files (*.tga)", "*.tga", ".tga"},        {"WebP Files (*.webp)", "*.webp", ".webp"},
    {"JPEG XL Files (*.jxl)", "*.jxl", ".jxl"},   {"AVIF Files (*.avif)", "*.avif", ".avif"},
};
// Index of the last classic type: where an index outside the list has always led.
inline constexpr int32_t kLastClassicOutputType = 6;

// The PNG row filter choices, in the order of PNGFilter.
inline constexpr const char* PngFilterNames[6] = {"none", "sub", "up", "average", "paeth", "adaptive"};

// Gives every field its default; the folder fields start at the user's documents folder.
void SetAppDefaults(TAppSettings& s);

// The output type's extension (".jpg"); an index outside the list selects the last classic type
// (TGA), as it did before the list grew, so an old settings file converts as it always did.
const char* OutputExtensionOf(int32_t outputFormat);

// "<title without spaces and slashes, lower case>System.dat".
std::string SettingsFileName(const std::string& appTitle);
// The per-user settings folder of the title, with a trailing separator. With create set, a missing
// folder is made (one level below the configuration folder); when that fails the configuration
// folder itself is used.
std::string SettingsFolderFor(const std::string& appTitle, bool create);

// Fills the fields from section "System"; missing or malformed keys keep the current value.
void ReadSettings(TAppSettings& s, const TIniDocument& ini);
// Writes every key of "System" in table order, keeping the rest of the document.
void WriteSettings(const TAppSettings& s, TIniDocument& ini);

// Reads the settings file into s. A missing file is created from s and the result is false.
bool LoadSettings(TAppSettings& s, const std::string& settingsPath);
// Writes the "System" keys into the settings file, keeping its other sections. Throws
// std::runtime_error with the file name and the reason when the file cannot be written.
void SaveSettings(const TAppSettings& s, const std::string& settingsPath);

// The product information, from section "SYSTEM" of the product file ("" for a missing key).
struct TProductInfo {
  std::string Name;
  std::string Version;
  std::string Copyright;
  std::string HelpContectLink;
  std::string HelpHomePageLink;
  std::string HelpCheckForUpdatesLink;
  std::string HelpSupportLink;
  std::string HelpMoreFreeToolsLink;
};

// Name of the product file installed beside the programs.
inline constexpr const char* kProductFileName = "ieCore.dll";

// Every byte complemented; applying it twice gives the input back.
std::string InvertBytes(std::string text);
// Loads the product file: each stored line complemented back, then parsed as INI text. Throws
// EFOpenError ("Cannot open file ...") when it cannot be read.
TIniDocument LoadProductInfo(const std::string& path);
TProductInfo ReadProductInfo(const TIniDocument& ini);
