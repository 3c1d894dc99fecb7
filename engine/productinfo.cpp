/*
 * Turns the product file, whose lines are stored with every byte complemented, back into INI text,
 * then reads the fields of its "SYSTEM" section.
 */
#include <cerrno>
#include <cstring>

#include "engine/inifile.h"
#include "engine/settings.h"
#include "imaging/core/stream.h"

std::string InvertBytes(std::string text) {
  // Works through unsigned char, so byte 0x41 becomes 0xBE and back.
  for (char& c : text) c = char(~static_cast<unsigned char>(c));
  return text;
}

TIniDocument LoadProductInfo(const std::string& path) {
  const std::vector<uint8_t> data = IEReadWholeFile(path);
  std::string plain;
  plain.reserve(data.size());
  size_t i = 0;
  while (i < data.size()) {
    size_t end = i;
    while (end < data.size() && data[end] != '\r' && data[end] != '\n') ++end;
    plain += InvertBytes(std::string(reinterpret_cast<const char*>(data.data()) + i, end - i));
    plain += '\n';
    i = end;
    if (i < data.size()) i += (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ? 2 : 1;
  }
  return TIniDocument(plain);
}

TProductInfo ReadProductInfo(const TIniDocument& ini) {
  const char* s = "SYSTEM";
  TProductInfo p;
  p.Name = ini.ReadString(s, "Name", "");
  p.Version = ini.ReadString(s, "Version", "");
  p.Copyright = ini.ReadString(s, "Copyright", "");
  p.HelpContectLink = ini.ReadString(s, "HelpContectLink", "");
  p.HelpHomePageLink = ini.ReadString(s, "HelpHomePageLink", "");
  p.HelpCheckForUpdatesLink = ini.ReadString(s, "HelpCheckForUpdatesLink", "");
  p.HelpSupportLink = ini.ReadString(s, "HelpSupportLink", "");
  p.HelpMoreFreeToolsLink = ini.ReadString(s, "HelpMoreFreeToolsLink", "");
  return p;
}
