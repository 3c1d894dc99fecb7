// Helpers shared by the PNG tests: PIL's decoding, the header and chunks of written files.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/testutil.h"

namespace pngtest {

using testutil::RefImage;
using testutil::TempDir;

// Python run by PilDecodeAll: for each path after the first argument it converts to RGBA and
// writes a PAM (P7) header plus raw bytes to the output directory as basename + ".pam"; files PIL
// cannot open write nothing.
inline const char kPilToPam[] =
    "import sys\n"
    "from PIL import Image\n"
    "for f in sys.argv[2:]:\n"
    "    try:\n"
    "        im = Image.open(f).convert('RGBA')\n"
    "    except Exception:\n"
    "        continue\n"
    "    head = b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n' % im.size\n"
    "    open(sys.argv[1] + '/' + f.split('/')[-1] + '.pam', 'wb').write(head + im.tobytes())\n";

// PIL's RGBA decoding of many files in one run.
inline std::map<std::string, RefImage> PilDecodeAll(const std::vector<std::filesystem::path>& files, const TempDir& tmp) {
  std::map<std::string, RefImage> out;
  std::string script = tmp.file("pil.py");
  std::ofstream(script) << kPilToPam;
  std::string cmd = "/usr/bin/python3 " + testutil::Shell(script) + " " + testutil::Shell(tmp.path().string());
  for (auto& f : files) cmd += " " + testutil::Shell(f.string());
  testutil::Run(cmd + " 2>/dev/null");
  for (auto& f : files) {
    std::ifstream in(tmp.file(f.filename().string() + ".pam"), std::ios::binary);
    // No .pam means PIL refused the file, so it is left out of the map rather than given an empty
    // image.
    if (!in) continue;
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RefImage r;
    if (testutil::ParsePNM(data, r)) out[f.filename().string()] = r;
  }
  return out;
}

inline RefImage PilDecode(const std::string& file) {
  TempDir tmp;
  auto all = PilDecodeAll({std::filesystem::path(file)}, tmp);
  // Empty RefImage when PIL could not decode the file.
  return all.empty() ? RefImage{} : all.begin()->second;
}

inline std::vector<uint8_t> ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// IHDR bit depth and colour type of a written file.
inline std::pair<int, int> DepthAndType(const std::string& file) {
  auto d = ReadAll(file);
  // Offsets follow the 8-byte signature, the IHDR length and type, width and height: 8+4+4+4+4 =
  // 24 for bit depth, 25 for colour type; shorter files give {-1, -1}.
  return d.size() > 26 ? std::pair<int, int>{d[24], d[25]} : std::pair<int, int>{-1, -1};
}

inline void WriteAll(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline bool HasChunkIn(const std::vector<uint8_t>& d, const char* type) {
  // Chunks start after the 8-byte signature; each is 4 length bytes, 4 type bytes, n data bytes
  // and a 4-byte CRC, hence the step of 12 + n (IHDR with n = 13 at 8 puts the next at 33).
  for (size_t p = 8; p + 8 <= d.size();) {
    // Chunk length is big-endian.
    uint32_t n = (uint32_t(d[p]) << 24) | (d[p + 1] << 16) | (d[p + 2] << 8) | d[p + 3];
    if (std::memcmp(&d[p + 4], type, 4) == 0) return true;
    p += 12 + n;
  }
  return false;
}

inline bool HasChunk(const std::string& file, const char* type) { return HasChunkIn(ReadAll(file), type); }

}  // namespace pngtest
