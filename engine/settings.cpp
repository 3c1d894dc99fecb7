/*
 * Holds the defaults, the name and folder of the settings file, and the mapping of TAppSettings to
 * the "System" section of an INI document. ReadSettings and WriteSettings list the same keys in
 * the same order. LoadSettings and SaveSettings wrap them around the file, and SaveSettings merges
 * into what the file already holds. Values read here are taken as they are, without range checks;
 * OutputExtensionOf is where an out-of-range OutputFormat is mapped.
 */
#include "engine/settings.h"

#include <cctype>

#include "engine/inifile.h"
#include "engine/paths.h"
#include "imaging/core/platform/file.h"

namespace {

constexpr const char* kSystem = "System";

}  // namespace

void SetAppDefaults(TAppSettings& s) {
  // Resetting first gives every field its in-class default before the three folders are pointed at
  // the documents folder.
  s = TAppSettings();
  const std::string personal = GetShellFolder("Personal");
  s.OutputFolder = personal;
  s.AddFolderPath = personal;
  s.LastOpenDir = personal;
}

const char* OutputExtensionOf(int32_t outputFormat) {
  constexpr int32_t n = int32_t(sizeof OutputTypes / sizeof OutputTypes[0]);
  // An index outside 0..9, whether negative or too large, falls back to index 6, so
  // OutputExtensionOf(12) gives ".tga".
  if (outputFormat < 0 || outputFormat >= n) outputFormat = kLastClassicOutputType;
  return OutputTypes[outputFormat].Extension;
}

std::string SettingsFileName(const std::string& appTitle) {
  std::string name;
  // Spaces and both slashes are dropped and each byte is lowered: "My App/2" gives
  // "myapp2System.dat", and an empty title gives "System.dat".
  for (char c : appTitle)
    if (c != ' ' && c != '/' && c != '\\') name += char(std::tolower(static_cast<unsigned char>(c)));
  return name + "System.dat";
}

std::string SettingsFolderFor(const std::string& appTitle, bool create) {
  const std::string appData = GetShellFolder("AppData");
  // Both levels get a separator, so the result can be joined directly with SettingsFileName.
  const std::string folder = AddTrailingBackslash(AddTrailingBackslash(appData) + appTitle);
  // Without create, the path is returned even when the folder does not exist.
  if (!create || DirectoryExists(folder)) return folder;
  // The configuration folder itself may not exist yet on a fresh account; it is private.
  if (!DirectoryExists(appData)) IEMakeFolder(appData, true);
  TIESysError error;
  // Exists is accepted, so a folder made between the check and the call still counts.
  // DirectoryExists then confirms that the folder is usable.
  if (IEMakeFolder(folder, false, &error) || error.Kind == TIESysError::Exists) {
    if (DirectoryExists(folder)) return folder;
  }
  // When the folder cannot be made, the configuration folder itself is returned and files go there
  // directly.
  return AddTrailingBackslash(appData);
}

void ReadSettings(TAppSettings& s, const TIniDocument& ini) {
  // Each read passes the current value as its default, so missing keys keep it; call
  // SetAppDefaults first for a fresh start.
  s.OutputSameAsInput = ini.ReadBool(kSystem, "OutputSameAsInput", s.OutputSameAsInput);
  s.OutputFolder = ini.ReadString(kSystem, "OutputFolder", s.OutputFolder);
  s.OverwriteFile = ini.ReadBool(kSystem, "OverwriteFile", s.OverwriteFile);
  s.PromptRemove = ini.ReadBool(kSystem, "PromptRemove", s.PromptRemove);
  s.PromptOpenOuput = ini.ReadBool(kSystem, "PromptOpenOuput", s.PromptOpenOuput);
  s.PlayASoundWhenFinished = ini.ReadBool(kSystem, "PlayASoundWhenFinished", s.PlayASoundWhenFinished);
  // Integer fields are not range-checked here, unlike in ReadPreset.
  s.OutputFormat = ini.ReadInteger(kSystem, "OutputFormat", s.OutputFormat);
  s.BMPColorIndex = ini.ReadInteger(kSystem, "BMPColorIndex", s.BMPColorIndex);
  s.JPGQualityIndex = ini.ReadInteger(kSystem, "JPGQualityIndex", s.JPGQualityIndex);
  s.PNGCompressionIndex = ini.ReadInteger(kSystem, "PNGCompressionIndex", s.PNGCompressionIndex);
  s.TIFFCompressionIndex = ini.ReadInteger(kSystem, "TIFFCompressionIndex", s.TIFFCompressionIndex);
  s.GIFColorIndex = ini.ReadInteger(kSystem, "GIFColorIndex", s.GIFColorIndex);
  s.RibbonForm = ini.ReadBool(kSystem, "RibbonForm", s.RibbonForm);
  s.ApplicationButton = ini.ReadBool(kSystem, "ApplicationButton", s.ApplicationButton);
  s.TouchMode = ini.ReadBool(kSystem, "TouchMode", s.TouchMode);
  s.Visible = ini.ReadBool(kSystem, "Visible", s.Visible);
  s.ASkinName = ini.ReadString(kSystem, "ASkinName", s.ASkinName);
  s.RadialMenu = ini.ReadBool(kSystem, "RadialMenu", s.RadialMenu);
  s.AddFolderPath = ini.ReadString(kSystem, "AddFolderPath", s.AddFolderPath);
  s.LastOpenDir = ini.ReadString(kSystem, "LastOpenDir", s.LastOpenDir);
  // Keys of this program beyond the original table.
  s.PNGFilter = ini.ReadInteger(kSystem, "PNGFilter", s.PNGFilter);
  s.ShrinkOnLoad = ini.ReadBool(kSystem, "ShrinkOnLoad", s.ShrinkOnLoad);
  s.KeepFolderTree = ini.ReadBool(kSystem, "KeepFolderTree", s.KeepFolderTree);
  s.KeepMetadata = ini.ReadBool(kSystem, "KeepMetadata", s.KeepMetadata);
  s.StripGPS = ini.ReadBool(kSystem, "StripGPS", s.StripGPS);
  s.ConvertToSRGB = ini.ReadBool(kSystem, "ConvertToSRGB", s.ConvertToSRGB);
  s.WebPQuality = ini.ReadInteger(kSystem, "WebPQuality", s.WebPQuality);
  s.WebPLossless = ini.ReadBool(kSystem, "WebPLossless", s.WebPLossless);
  s.JXLQuality = ini.ReadInteger(kSystem, "JXLQuality", s.JXLQuality);
  s.JXLLossless = ini.ReadBool(kSystem, "JXLLossless", s.JXLLossless);
  s.JXLFromJPEG = ini.ReadBool(kSystem, "JXLFromJPEG", s.JXLFromJPEG);
  s.AVIFQuality = ini.ReadInteger(kSystem, "AVIFQuality", s.AVIFQuality);
  s.AVIFLossless = ini.ReadBool(kSystem, "AVIFLossless", s.AVIFLossless);
  s.JPGOptimize = ini.ReadBool(kSystem, "JPGOptimize", s.JPGOptimize);
  s.JPGProgressive = ini.ReadBool(kSystem, "JPGProgressive", s.JPGProgressive);
  s.PNGReduce = ini.ReadBool(kSystem, "PNGReduce", s.PNGReduce);
  ReadOutputOptions(ini, kSystem, s.OutputOptions);
  // Read as a plain string; the "/"-joined names are neither split nor checked here.
  s.PresetsRunTogether = ini.ReadString(kSystem, "PresetsRunTogether", s.PresetsRunTogether);
}

void WriteSettings(const TAppSettings& s, TIniDocument& ini) {
  // The order mirrors ReadSettings. A key added to one needs the same line in the other.
  ini.WriteBool(kSystem, "OutputSameAsInput", s.OutputSameAsInput);
  ini.WriteString(kSystem, "OutputFolder", s.OutputFolder);
  ini.WriteBool(kSystem, "OverwriteFile", s.OverwriteFile);
  ini.WriteBool(kSystem, "PromptRemove", s.PromptRemove);
  ini.WriteBool(kSystem, "PromptOpenOuput", s.PromptOpenOuput);
  ini.WriteBool(kSystem, "PlayASoundWhenFinished", s.PlayASoundWhenFinished);
  ini.WriteInteger(kSystem, "OutputFormat", s.OutputFormat);
  ini.WriteInteger(kSystem, "BMPColorIndex", s.BMPColorIndex);
  ini.WriteInteger(kSystem, "JPGQualityIndex", s.JPGQualityIndex);
  ini.WriteInteger(kSystem, "PNGCompressionIndex", s.PNGCompressionIndex);
  ini.WriteInteger(kSystem, "TIFFCompressionIndex", s.TIFFCompressionIndex);
  ini.WriteInteger(kSystem, "GIFColorIndex", s.GIFColorIndex);
  ini.WriteBool(kSystem, "RibbonForm", s.RibbonForm);
  ini.WriteBool(kSystem, "ApplicationButton", s.ApplicationButton);
  ini.WriteBool(kSystem, "TouchMode", s.TouchMode);
  ini.WriteBool(kSystem, "Visible", s.Visible);
  ini.WriteString(kSystem, "ASkinName", s.ASkinName);
  ini.WriteBool(kSystem, "RadialMenu", s.RadialMenu);
  ini.WriteString(kSystem, "AddFolderPath", s.AddFolderPath);
  ini.WriteString(kSystem, "LastOpenDir", s.LastOpenDir);
  ini.WriteInteger(kSystem, "PNGFilter", s.PNGFilter);
  ini.WriteBool(kSystem, "ShrinkOnLoad", s.ShrinkOnLoad);
  ini.WriteBool(kSystem, "KeepFolderTree", s.KeepFolderTree);
  ini.WriteBool(kSystem, "KeepMetadata", s.KeepMetadata);
  ini.WriteBool(kSystem, "StripGPS", s.StripGPS);
  ini.WriteBool(kSystem, "ConvertToSRGB", s.ConvertToSRGB);
  ini.WriteInteger(kSystem, "WebPQuality", s.WebPQuality);
  ini.WriteBool(kSystem, "WebPLossless", s.WebPLossless);
  ini.WriteInteger(kSystem, "JXLQuality", s.JXLQuality);
  ini.WriteBool(kSystem, "JXLLossless", s.JXLLossless);
  ini.WriteBool(kSystem, "JXLFromJPEG", s.JXLFromJPEG);
  ini.WriteInteger(kSystem, "AVIFQuality", s.AVIFQuality);
  ini.WriteBool(kSystem, "AVIFLossless", s.AVIFLossless);
  ini.WriteBool(kSystem, "JPGOptimize", s.JPGOptimize);
  ini.WriteBool(kSystem, "JPGProgressive", s.JPGProgressive);
  ini.WriteBool(kSystem, "PNGReduce", s.PNGReduce);
  // The output names, dates and size target get their own keys in "System".
  WriteOutputOptions(s.OutputOptions, ini, kSystem);
  ini.WriteString(kSystem, "PresetsRunTogether", s.PresetsRunTogether);
}

bool LoadSettings(TAppSettings& s, const std::string& settingsPath) {
  TIniDocument ini;
  // A file that cannot be loaded is written from s, so the next start finds it. s is left as it
  // was, and false tells the caller that nothing was read.
  if (!ini.LoadFromFile(settingsPath)) {
    SaveSettings(s, settingsPath);
    return false;
  }
  ReadSettings(s, ini);
  return true;
}

void SaveSettings(const TAppSettings& s, const std::string& settingsPath) {
  TIniDocument ini;
  // The result is ignored: a missing file starts an empty document, and an existing one keeps its
  // other sections and any keys that WriteSettings does not write.
  ini.LoadFromFile(settingsPath);
  WriteSettings(s, ini);
  ini.SaveToFile(settingsPath);
}
