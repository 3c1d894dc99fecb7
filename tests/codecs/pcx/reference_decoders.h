// Reference decodings shared by the PCX, DCX and TGA tests: Debian's PIL, netpbm and ImageMagick.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/testutil.h"

namespace pcxtga {

namespace fs = std::filesystem;
using testutil::RefImage;

// Writes frame `frame` of each file as PAM (RGB, or RGB_ALPHA when PIL sees transparency).
inline const char kPilToPam[] =
    "import sys\n"
    "from PIL import Image\n"
    "out, frame = sys.argv[1], int(sys.argv[2])\n"
    "for f in sys.argv[3:]:\n"
    "    try:\n"
    "        im = Image.open(f)\n"
    "        im.seek(frame)\n"
    "        alpha = 'A' in im.mode or 'transparency' in im.info\n"
    "        im = im.convert('RGBA' if alpha else 'RGB')\n"
    "    except Exception:\n"
    "        continue\n"
    "    kind = b'RGB_ALPHA' if alpha else b'RGB'\n"
    "    head = b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH %d\\nMAXVAL 255\\nTUPLTYPE %s\\nENDHDR\\n' % "
    "(im.size[0], im.size[1], 4 if alpha else 3, kind)\n"
    "    open(out + '/' + f.split('/')[-1] + '.pam', 'wb').write(head + im.tobytes())\n";

// PIL's pictures of many files in one run, by file name; files PIL cannot read are missing.
inline std::map<std::string, RefImage> PilDecodeAll(const std::vector<fs::path>& files, int frame = 0) {
  std::map<std::string, RefImage> out;
  if (!testutil::HaveTool("/usr/bin/python3")) return out;
  testutil::TempDir tmp;
  const std::string script = tmp.file("pil.py");
  std::ofstream(script) << kPilToPam;
  std::string cmd = "/usr/bin/python3 " + testutil::Shell(script) + " " + testutil::Shell(tmp.path().string()) + " " +
                    std::to_string(frame);
  for (const auto& f : files) cmd += " " + testutil::Shell(f.string());
  testutil::Run(cmd + " 2>/dev/null");
  for (const auto& f : files) {
    std::ifstream in(tmp.file(f.filename().string() + ".pam"), std::ios::binary);
    if (!in) continue;
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RefImage r;
    if (testutil::ParsePNM(data, r)) out[f.filename().string()] = r;
  }
  return out;
}

// netpbm's decoder of the format (pcxtoppm, tgatoppm).
inline bool NetpbmDecode(const std::string& tool, const fs::path& file, RefImage& out) {
  return testutil::DecodeWith(tool + " " + testutil::Shell(file.string()) + " 2>/dev/null", out);
}

inline bool MagickDecode(const fs::path& file, int frame, RefImage& out) {
  return testutil::DecodeWith("/usr/bin/convert " + testutil::Shell(file.string() + "[" + std::to_string(frame) + "]") +
                                  " -depth 8 ppm:- 2>/dev/null",
                              out);
}

// Largest colour difference, with a size mismatch counted as a huge one.
inline int Diff(const RefImage& a, const RefImage& b) {
  const int d = testutil::MaxDiff(a, b);
  return d < 0 ? 100000 : d;
}

}  // namespace pcxtga
