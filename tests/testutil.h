// Shared helpers of the test suite: corpus paths, scratch folders, reference decoders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/stream.h"

namespace testutil {

// A memory stream that holds `room` bytes at most, like a disk that fills up: writes past that
// point are cut short, as a full disk cuts them.
class FullDiskStream : public TIEMemoryStream {
 public:
  explicit FullDiskStream(int64_t room) : room_(room) {}
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = count < room_ - Position() ? count : room_ - Position();
    return n > 0 ? TIEMemoryStream::Write(buffer, n) : 0;
  }

 private:
  int64_t room_;
};

// ../shared/corpus (IE_CORPUS overrides).
std::filesystem::path CorpusDir();
std::filesystem::path SourceDir();
// Files of a corpus folder, sorted by name.
std::vector<std::filesystem::path> CorpusFiles(const std::string& folder);

// A fresh empty folder under the system temp dir, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Runs a shell command; returns its exit status and fills out with stdout.
int Run(const std::string& command, std::string* out = nullptr);
bool HaveTool(const std::string& name);

// A decoded reference image: 8-bit RGB (or gray expanded) rows, top-down.
struct RefImage {
  int width = 0, height = 0, channels = 3;  // 1 (gray), 3 (RGB) or 4 (RGBA)
  std::vector<uint8_t> pixels;
};
// Parses PNM (P1..P6, P7 with TUPLTYPE) as written by netpbm tools; 16-bit samples keep their high byte.
bool ParsePNM(const std::vector<uint8_t>& data, RefImage& out);
// Runs a command that writes PNM/PAM to stdout and parses it.
bool DecodeWith(const std::string& command, RefImage& out);

// Bitmap to RGB rows (any pixel format, through ie24RGB rules); alpha not included.
RefImage ToRGB(TIEBitmap& bmp);
// Largest absolute channel difference; -1 when the sizes differ.
int MaxDiff(const RefImage& a, const RefImage& b);

std::string Shell(const std::string& s);  // single-quoted for sh

}  // namespace testutil
