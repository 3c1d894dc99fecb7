/*
 * Builds the --list-formats table from the image library's format registry and answers whether an
 * output extension can be written. Read and write support is judged per record: a record not
 * marked internal counts on its own read or write function, while an internal one also needs the
 * codec registered under its file type to have that function.
 */
#include "cli/formats.h"

#include <cstdio>

#include "imaging/core/imageio.h"
#include "imaging/core/registry.h"

namespace {

// A built-in record only names the format; the codec behind it does the work.
bool CanRead(const TIEFileFormatInfo& fi) {
  if (!fi.ReadFunction) return false;
  // A record not marked internal needs nothing beyond its read function.
  if (!fi.InternalFormat) return true;
  const TIECodec* c = FindCodec(fi.FileType);
  return c && c->Read;
}

bool CanWrite(const TIEFileFormatInfo& fi) {
  if (!fi.WriteFunction) return false;
  if (!fi.InternalFormat) return true;
  const TIECodec* c = FindCodec(fi.FileType);
  return c && c->Write;
}

}  // namespace

bool OutputTypeWritable(const std::string& extension) {
  const int32_t code = TImageIO::SaveCodeForExtension(extension);
  // An extension with no save code (negative) counts as not writable, and no codec lookup is made.
  const TIECodec* c = code >= 0 ? FindCodec(code) : nullptr;
  return c && c->Write;
}

std::string FormatListText() {
  std::string out = "Code  Read  Write  Description                         Extensions\n";
  char line[512];
  for (const TIEFileFormatInfo* fi : IEFileFormats()) {
    std::string exts;
    // Extensions arrive separated by semicolons and are lowercased, so "JPG;JPEG" prints as "jpg
    // jpeg".
    for (char c : fi->Extensions) exts += c == ';' ? ' ' : char(std::tolower(static_cast<unsigned char>(c)));
    std::snprintf(line, sizeof line, "%4d  %-4s  %-5s  %-34s  %s\n", fi->FileType, CanRead(*fi) ? "yes" : "no",
                  CanWrite(*fi) ? "yes" : "no", fi->FullName.c_str(), exts.c_str());
    out += line;
  }
  out += "\nOutput types (--to): bmp jpg png tif gif pcx tga webp jxl";
  // Only avif is probed here: the line ends with it when a writer exists, else with a note on why
  // it is missing.
  out += OutputTypeWritable(".avif") ? " avif\n"
                                     : "\n(avif is not available: the system's libheif has no AV1 encoder)\n";
  return out;
}
