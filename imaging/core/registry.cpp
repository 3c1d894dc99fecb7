/*
 * Keeps the process-wide list of file formats and the codecs for their codes, filled with the
 * built-in formats on first use. Writers take a mutex, copy the current table, change the copy and
 * publish it through an atomic pointer, while readers load that pointer without a lock. Every
 * table, record and codec ever published is owned by the registry and never freed. That is why
 * pointers handed out stay valid after a format is unregistered or a codec replaced. Lookups walk
 * formats in registration order, so the first match wins.
 */
#include "imaging/core/registry.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

namespace {

// One published state of the registry. Never changed once published: a registration builds the
// next table and publishes it, so lookups read without a lock and every record, codec and table
// a reader may hold stays alive for the process.
struct Table {
  // These point into Registry::records; an unregistered format leaves this list, but its record
  // stays alive.
  std::vector<const TIEFileFormatInfo*> formats;  // registration order
  // One codec per code; a later RegisterCodec call for the same code replaces the entry.
  std::map<int32_t, const TIECodec*> codecs;
};

struct Registry {
  std::mutex writers;  // registrations, one at a time
  std::atomic<const Table*> current{nullptr};
  // These owning stores only ever grow, which keeps every pointer handed out alive.
  std::vector<std::unique_ptr<TIEFileFormatInfo>> records;
  std::vector<std::unique_ptr<TIECodec>> codecs;
  std::vector<std::unique_ptr<Table>> tables;

  // Makes next the table lookups see; the caller holds `writers`.
  void Publish(Table next) {
    // The old table stays in tables, so a reader still walking it is unaffected.
    tables.push_back(std::make_unique<Table>(std::move(next)));
    current.store(tables.back().get(), std::memory_order_release);
  }
  const TIEFileFormatInfo* Keep(TIEFileFormatInfo info) {
    records.push_back(std::make_unique<TIEFileFormatInfo>(std::move(info)));
    return records.back().get();
  }
};

TIEFileFormatInfo Builtin(int32_t code, const char* name, const char* exts, const char* suitable, bool read,
                          bool write, uint16_t page) {
  TIEFileFormatInfo fi;
  fi.FileType = code;
  fi.FullName = name;
  fi.Extensions = exts;
  fi.SuitableExtension = suitable;
  fi.InternalFormat = true;
  fi.DialogPage = page;
  // Built-in records carry placeholder hooks that only mark reading or writing as possible. The
  // try hook is always the placeholder, which answers false.
  fi.ReadFunction = read ? IEInternalReadPlaceholder : nullptr;
  fi.WriteFunction = write ? IEInternalWritePlaceholder : nullptr;
  fi.TryFunction = IEInternalTryPlaceholder;
  return fi;
}

Registry& TheRegistry() {
  // The static is initialized once even with concurrent first callers. The built-in table is
  // published inside that initializer, so current is never null once TheRegistry returns.
  static Registry* r = [] {
    auto* reg = new Registry();  // lives for the process
    Table t;
    auto add = [&](int32_t code, const char* name, const char* exts, const char* suitable, bool read, bool write,
                   uint16_t page) {
      t.formats.push_back(reg->Keep(Builtin(code, name, exts, suitable, read, write, page)));
    };
    add(ioTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", "tiff", true, true, 8);
    add(ioGIF, "CompuServe Bitmap", "GIF", "gif", true, true, 16);
    add(ioJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", "jpeg", true, true, 4);
    add(ioPCX, "PaintBrush", "PCX", "pcx", true, true, 64);
    add(ioBMP, "Windows Bitmap", "BMP;DIB;RLE", "bmp", true, true, 32);
    // An empty extension list makes this format unreachable by extension and gives it 0
    // extensions.
    add(ioBMPRAW, "Raw Bitmap", "", "", true, true, 0);
    add(ioICO, "Windows Icon", "ICO", "ico", true, true, 0);
    add(ioCUR, "Windows Cursor", "CUR", "cur", true, false, 0);
    add(ioPNG, "Portable Network Graphics", "PNG", "png", true, true, 128);
    add(ioDICOM, "DICOM Bitmap", "DCM;DIC;DICOM;V2", "dicom", true, true, 0);
    add(ioWMF, "Windows Metafile", "WMF", "wmf", true, false, 0);
    add(ioEMF, "Enhanced Windows Metafile", "EMF", "emf", true, false, 0);
    add(ioTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", "targa", true, true, 256);
    add(ioPXM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM;PNM;PAM", "pxm", true, true, 0);
    add(ioWBMP, "Wireless Bitmap", "WBMP", "wbmp", true, true, 0);
    add(ioJP2, "JPEG2000", "JP2", "jp2", true, true, 512);
    add(ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", "j2k", true, true, 512);
    add(ioPS, "PostScript Level 2", "PS;EPS", "eps", false, true, 0);
    add(ioPDF, "Adobe PDF", "PDF", "pdf", false, true, 0);
    add(ioDCX, "Multipage PCX", "DCX", "dcx", true, true, 0);
    add(ioRAW, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", "raw", true, false, 0);
    add(ioPSD, "Photoshop PSD", "PSD;PSB", "psd", true, true, 0);
    add(ioIEV, "Vectorial objects", "IEV", "iev", true, true, 0);
    add(ioLYR, "Layers", "LYR", "lyr", true, true, 0);
    add(ioALL, "Layers and objects", "ALL", "all", true, true, 0);
    add(ioWEBP, "WebP Image", "WEBP", "webp", true, true, 0);
    add(ioHEIF, "High Efficiency Image File", "HEIC;HEIF;HIF", "heic", true, false, 0);
    add(ioAVIF, "AV1 Image File", "AVIF", "avif", true, true, 0);
    add(ioJXL, "JPEG XL", "JXL", "jxl", true, true, 0);
    // HD Photo needs the system imaging component, which this platform does not have.
    reg->Publish(std::move(t));
    return reg;
  }();
  return *r;
}

const Table& Current() { return *TheRegistry().current.load(std::memory_order_acquire); }

// Splits on ';' and keeps empty items: "TIF;TIFF" gives TIF and TIFF, "A;;B" gives A, an empty
// item and B, and "" gives nothing.
std::vector<std::string> SplitExtensions(const std::string& exts) {
  std::vector<std::string> out;
  if (exts.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t semi = exts.find(';', start);
    out.push_back(exts.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return out;
}

}  // namespace

void IEInternalReadPlaceholder(TIEStream&, TIEBitmap&, TIOParamsVals&, bool, TProgressRec&) {}
void IEInternalWritePlaceholder(TIEStream&, TIEBitmap&, TIOParamsVals&, TProgressRec&) {}
bool IEInternalTryPlaceholder(TIEStream&, int32_t) { return false; }

std::string IELowerCase(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string IEUpperCase(std::string s) {
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string IEExtractFileExt(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  // A dot before the last separator belongs to a folder name: "dir.v2/file" gives "", while
  // "a/b.JPG" gives ".jpg".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return IELowerCase(path.substr(dot));
}

std::vector<const TIEFileFormatInfo*> IEFileFormats() { return Current().formats; }

void RegisterFileFormat(TIEFileFormatInfo info) {
  // With no suitable extension given, the first listed one is used as written: "JPG;JPEG" gives
  // "JPG".
  if (info.SuitableExtension.empty()) info.SuitableExtension = info.Extensions.substr(0, info.Extensions.find(';'));
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.writers);
  Table next = *r.current.load();
  // A second record with an existing code is appended after the first, and FindFormatInfo keeps
  // returning the earlier one.
  next.formats.push_back(r.Keep(std::move(info)));
  r.Publish(std::move(next));
}

void UnregisterFileFormat(int32_t fileType) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.writers);
  Table next = *r.current.load();
  auto it = std::find_if(next.formats.begin(), next.formats.end(), [&](auto* f) { return f->FileType == fileType; });
  // Only the first record with the code is removed; an unknown code publishes nothing.
  if (it == next.formats.end()) return;
  next.formats.erase(it);
  r.Publish(std::move(next));
}

const TIEFileFormatInfo* FindFormatInfo(int32_t fileType) {
  for (const TIEFileFormatInfo* f : Current().formats)
    if (f->FileType == fileType) return f;
  return nullptr;
}

const TIEFileFormatInfo* FindFormatInfoByExtension(const std::string& extension) {
  // ".JPG" and "jpg" both become "jpg". The first format in registration order that lists the
  // extension wins, so a plug-in listing jpg is not found while the built-in JPEG record is
  // registered.
  std::string ext = IELowerCase(extension);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  for (const TIEFileFormatInfo* f : Current().formats)
    for (const auto& e : SplitExtensions(f->Extensions))
      if (!e.empty() && IELowerCase(e) == ext) return f;
  return nullptr;
}

int GetFileExtensionsCount(int32_t fileType) {
  const TIEFileFormatInfo* fi = FindFormatInfo(fileType);
  // Empty items from a stray ';' are counted here, even though extension lookups skip them.
  return fi ? int(SplitExtensions(fi->Extensions).size()) : 0;
}

std::string GetFileExtension(int32_t fileType, int index) {
  const TIEFileFormatInfo* fi = FindFormatInfo(fileType);
  if (!fi) return "";
  auto list = SplitExtensions(fi->Extensions);
  // An index outside the list gives "". The item keeps the case it was registered with, such as
  // TIFF.
  return index >= 0 && index < int(list.size()) ? list[size_t(index)] : "";
}

void RegisterCodec(int32_t fileType, const TIECodec& codec) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.writers);
  Table next = *r.current.load();
  // The codec is copied into registry storage, and a replaced codec stays alive for readers that
  // already hold it.
  r.codecs.push_back(std::make_unique<TIECodec>(codec));
  next.codecs[fileType] = r.codecs.back().get();
  r.Publish(std::move(next));
}

const TIECodec* FindCodec(int32_t fileType) {
  const Table& t = Current();
  auto it = t.codecs.find(fileType);
  return it == t.codecs.end() ? nullptr : it->second;
}
