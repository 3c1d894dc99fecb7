// Fixtures shared by the tests of the WebP, HEIF and JPEG XL codecs: a picture with edges and
// smooth areas, reading and writing through the IO engine, and comparisons with reference decoders.
#pragma once

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "imaging/core/imageio.h"
#include "tests/testutil.h"

namespace modern {

// Diagonal gradients with a sharp-edged square; alpha fades left to right when asked.
inline void Pattern(TIEBitmap& bmp, int w, int h, bool alpha) {
  bmp.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = bmp.Scanline(y);
    for (int x = 0; x < w; ++x) {
      const bool square = x >= w / 4 && x < w / 2 && y >= h / 4 && y < h / 2;
      p[3 * x] = uint8_t(square ? 30 : (x * 255) / std::max(1, w - 1));        // blue
      p[3 * x + 1] = uint8_t(square ? 200 : (y * 255) / std::max(1, h - 1));   // green
      p[3 * x + 2] = uint8_t(square ? 40 : ((x + y) * 255) / std::max(1, w + h - 2));  // red
    }
  }
  if (!alpha) return;
  TIEBitmap* a = bmp.AlphaChannel();
  for (int y = 0; y < h; ++y) {
    uint8_t* p = a->Scanline(y);
    for (int x = 0; x < w; ++x) p[x] = uint8_t((x * 255) / std::max(1, w - 1));
  }
  a->Full = false;
}

// RGB (and alpha, 255 when the bitmap has none) as a 4-channel reference image.
inline testutil::RefImage ToRGBA(TIEBitmap& bmp) {
  testutil::RefImage rgb = testutil::ToRGB(bmp), r;
  r.width = rgb.width;
  r.height = rgb.height;
  r.channels = 4;
  r.pixels.resize(size_t(r.width) * r.height * 4);
  TIEBitmap* a = bmp.HasAlphaChannel() ? bmp.AlphaChannel() : nullptr;
  for (int y = 0; y < r.height; ++y) {
    const uint8_t* ap = a ? a->Scanline(y) : nullptr;
    for (int x = 0; x < r.width; ++x) {
      const size_t i = size_t(y) * r.width + x;
      for (int c = 0; c < 3; ++c) r.pixels[i * 4 + c] = rgb.pixels[i * 3 + c];
      r.pixels[i * 4 + 3] = ap ? ap[x] : 255;
    }
  }
  return r;
}

// Peak signal-to-noise ratio over the colour channels (alpha excluded); 99 for equal images,
// -1 when the sizes differ.
inline double Psnr(const testutil::RefImage& a, const testutil::RefImage& b) {
  if (a.width != b.width || a.height != b.height || a.width == 0) return -1;
  double sum = 0;
  const size_t n = size_t(a.width) * a.height;
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = double(a.pixels[i * a.channels + c]) - b.pixels[i * b.channels + c];
      sum += d * d;
    }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / double(n * 3)));
}

// Largest difference of the alpha channels of two 4-channel images; 1000 when they do not fit.
inline int AlphaMaxDiff(const testutil::RefImage& a, const testutil::RefImage& b) {
  if (a.channels != 4 || b.channels != 4 || a.width != b.width || a.height != b.height) return 1000;
  int m = 0;
  for (size_t i = 3; i < a.pixels.size(); i += 4) m = std::max(m, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
  return m;
}

// avifdec's rendering of frame `index` as 8-bit RGBA; `ops` are ImageMagick operators applied to it
// first (avifdec leaves the file's rotation and mirroring to its caller).
inline testutil::RefImage Avifdec(const std::string& file, const std::string& png, int index = 0,
                                  const std::string& ops = "") {
  testutil::RefImage r;
  if (testutil::Run("avifdec -d 8 --index " + std::to_string(index) + " " + testutil::Shell(file) + " " +
                    testutil::Shell(png) + " >/dev/null 2>&1") != 0)
    return r;
  testutil::DecodeWith("convert " + testutil::Shell(png) + " " + ops + " -depth 8 -alpha on pam:-", r);
  return r;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Writes the IO engine's bitmap by extension; true when a file with content came out.
inline bool Save(TImageIO& io, const std::string& path) {
  io.SaveFile(path, -1);
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return !io.Aborting && in && in.tellg() > 0;
}

// Reads truncations and corruptions of a good file: each must end cleanly (no crash, no hang, no
// endless allocation). Returns how many truncated copies read without Aborting (none should).
inline int ReadDamaged(const std::vector<uint8_t>& good, int32_t fileType) {
  int acceptedCuts = 0;
  for (size_t cut : {size_t(0), size_t(1), size_t(12), size_t(30), good.size() / 3, good.size() / 2,
                     good.size() - 1}) {
    if (cut >= good.size()) continue;
    TImageIO io;
    if (io.LoadFromBuffer(good.data(), int64_t(cut), fileType)) ++acceptedCuts;
  }
  for (size_t at = 12; at < good.size(); at += std::max<size_t>(1, good.size() / 23)) {
    std::vector<uint8_t> v = good;
    v[at] ^= 0xA5;
    TImageIO io;
    io.LoadFromBuffer(v.data(), int64_t(v.size()), fileType);
  }
  return acceptedCuts;
}

}  // namespace modern

namespace modern {

// exiftool's tags written into a file in place (it must be installed).
inline bool Exiftool(const std::string& args, const std::string& path) {
  return testutil::Run("exiftool -q -q -overwrite_original " + args + " " + testutil::Shell(path) + " >/dev/null 2>&1") == 0;
}

// One tag as exiftool prints it (-s3: the value alone); empty when absent.
inline std::string ExiftoolTag(const std::string& path, const std::string& tag) {
  std::string out;
  testutil::Run("exiftool -s3 -" + tag + " " + testutil::Shell(path) + " 2>/dev/null", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Several tags in one run of exiftool: name (as -s prints it, without a trailing #) to value.
inline std::map<std::string, std::string> ExiftoolTags(const std::string& path, const std::vector<std::string>& tags) {
  std::string args, out;
  for (const std::string& t : tags) args += " -" + t;
  testutil::Run("exiftool -s" + args + " " + testutil::Shell(path) + " 2>/dev/null", &out);
  std::map<std::string, std::string> m;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    const size_t colon = line.find(" : ");
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      m[name] = line.substr(colon + 3);
    }
    at = end + 1;
  }
  return m;
}

// A JPEG of the pattern carrying camera EXIF (make, model, date), a location and an XMP title:
// the metadata fixture of the carrying tests. False when a tool is missing.
inline bool CameraJpeg(const std::string& path, int w = 48, int h = 32) {
  if (!testutil::HaveTool("exiftool")) return false;
  TImageIO io;
  Pattern(*io.IEBitmap(), w, h, false);
  io.Params.JpegQuality = 95;
  if (!Save(io, path)) return false;
  return Exiftool("-Make=Kamera -Model=K1 '-DateTimeOriginal=2024:05:06 07:08:09' -GPSLatitude=48.85 "
                  "-GPSLatitudeRef=N -GPSLongitude=2.35 -GPSLongitudeRef=E -XMP-dc:Title=Harbour",
                  path);
}

}  // namespace modern
