#include "imaging/core/registry.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct Registry {
  std::mutex lock;
  std::vector<std::unique_ptr<TIEFileFormatInfo>> formats;
  std::map<int32_t, TIECodec> codecs;
};

void AddBuiltin(Registry& r, int32_t code, const char* name, const char* exts, const char* suitable, bool read,
                bool write, uint16_t page) {
  auto fi = std::make_unique<TIEFileFormatInfo>();
  fi->FileType = code;
  fi->FullName = name;
  fi->Extensions = exts;
  fi->SuitableExtension = suitable;
  fi->InternalFormat = true;
  fi->DialogPage = page;
  fi->ReadFunction = read ? IEInternalReadPlaceholder : nullptr;
  fi->WriteFunction = write ? IEInternalWritePlaceholder : nullptr;
  fi->TryFunction = IEInternalTryPlaceholder;
  r.formats.push_back(std::move(fi));
}

Registry& TheRegistry() {
  static Registry* r = [] {
    auto* reg = new Registry();  // lives for the process
    AddBuiltin(*reg, ioTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", "tiff", true, true, 8);
    AddBuiltin(*reg, ioGIF, "CompuServe Bitmap", "GIF", "gif", true, true, 16);
    AddBuiltin(*reg, ioJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", "jpeg", true, true, 4);
    AddBuiltin(*reg, ioPCX, "PaintBrush", "PCX", "pcx", true, true, 64);
    AddBuiltin(*reg, ioBMP, "Windows Bitmap", "BMP;DIB;RLE", "bmp", true, true, 32);
    AddBuiltin(*reg, ioBMPRAW, "Raw Bitmap", "", "", true, true, 0);
    AddBuiltin(*reg, ioICO, "Windows Icon", "ICO", "ico", true, true, 0);
    AddBuiltin(*reg, ioCUR, "Windows Cursor", "CUR", "cur", true, false, 0);
    AddBuiltin(*reg, ioPNG, "Portable Network Graphics", "PNG", "png", true, true, 128);
    AddBuiltin(*reg, ioDICOM, "DICOM Bitmap", "DCM;DIC;DICOM;V2", "dicom", true, true, 0);
    AddBuiltin(*reg, ioWMF, "Windows Metafile", "WMF", "wmf", true, false, 0);
    AddBuiltin(*reg, ioEMF, "Enhanced Windows Metafile", "EMF", "emf", true, false, 0);
    AddBuiltin(*reg, ioTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", "targa", true, true, 256);
    AddBuiltin(*reg, ioPXM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM;PNM;PAM", "pxm", true, true, 0);
    AddBuiltin(*reg, ioWBMP, "Wireless Bitmap", "WBMP", "wbmp", true, true, 0);
    AddBuiltin(*reg, ioJP2, "JPEG2000", "JP2", "jp2", true, true, 512);
    AddBuiltin(*reg, ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", "j2k", true, true, 512);
    AddBuiltin(*reg, ioPS, "PostScript Level 2", "PS;EPS", "eps", false, true, 0);
    AddBuiltin(*reg, ioPDF, "Adobe PDF", "PDF", "pdf", false, true, 0);
    AddBuiltin(*reg, ioDCX, "Multipage PCX", "DCX", "dcx", true, true, 0);
    AddBuiltin(*reg, ioRAW, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", "raw", true, false,
               0);
    AddBuiltin(*reg, ioPSD, "Photoshop PSD", "PSD;PSB", "psd", true, true, 0);
    AddBuiltin(*reg, ioIEV, "Vectorial objects", "IEV", "iev", true, true, 0);
    AddBuiltin(*reg, ioLYR, "Layers", "LYR", "lyr", true, true, 0);
    AddBuiltin(*reg, ioALL, "Layers and objects", "ALL", "all", true, true, 0);
    AddBuiltin(*reg, ioWEBP, "WebP Image", "WEBP", "webp", true, true, 0);
    AddBuiltin(*reg, ioHEIF, "High Efficiency Image File", "HEIC;HEIF;HIF", "heic", true, false, 0);
    AddBuiltin(*reg, ioAVIF, "AV1 Image File", "AVIF", "avif", true, true, 0);
    AddBuiltin(*reg, ioJXL, "JPEG XL", "JXL", "jxl", true, true, 0);
    // HD Photo needs the system imaging component, which this platform does not have.
    return reg;
  }();
  return *r;
}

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
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return IELowerCase(path.substr(dot));
}

std::vector<const TIEFileFormatInfo*> IEFileFormats() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  std::vector<const TIEFileFormatInfo*> out;
  for (auto& f : r.formats) out.push_back(f.get());
  return out;
}

void RegisterFileFormat(TIEFileFormatInfo info) {
  if (info.SuitableExtension.empty()) info.SuitableExtension = info.Extensions.substr(0, info.Extensions.find(';'));
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  r.formats.push_back(std::make_unique<TIEFileFormatInfo>(std::move(info)));
}

void UnregisterFileFormat(int32_t fileType) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = std::find_if(r.formats.begin(), r.formats.end(), [&](auto& f) { return f->FileType == fileType; });
  if (it != r.formats.end()) r.formats.erase(it);
}

const TIEFileFormatInfo* FindFormatInfo(int32_t fileType) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  for (auto& f : r.formats)
    if (f->FileType == fileType) return f.get();
  return nullptr;
}

const TIEFileFormatInfo* FindFormatInfoByExtension(const std::string& extension) {
  std::string ext = IELowerCase(extension);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  for (auto& f : r.formats)
    for (const auto& e : SplitExtensions(f->Extensions))
      if (!e.empty() && IELowerCase(e) == ext) return f.get();
  return nullptr;
}

int GetFileExtensionsCount(int32_t fileType) {
  const TIEFileFormatInfo* fi = FindFormatInfo(fileType);
  return fi ? int(SplitExtensions(fi->Extensions).size()) : 0;
}

std::string GetFileExtension(int32_t fileType, int index) {
  const TIEFileFormatInfo* fi = FindFormatInfo(fileType);
  if (!fi) return "";
  auto list = SplitExtensions(fi->Extensions);
  return index >= 0 && index < int(list.size()) ? list[size_t(index)] : "";
}

void RegisterCodec(int32_t fileType, const TIECodec& codec) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  r.codecs[fileType] = codec;
}

const TIECodec* FindCodec(int32_t fileType) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.codecs.find(fileType);
  return it == r.codecs.end() ? nullptr : &it->second;
}
