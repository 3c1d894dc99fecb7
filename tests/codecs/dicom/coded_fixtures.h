// Coded DICOM files made at test time from small uncompressed ones: JPEG lossless (each predictor,
// point transforms), 12-bit extended JPEG (sequential, spectral, progressive) and JPEG-LS by
// dcmtk, RLE by dcmtk, JPEG 2000 by OpenJPEG wrapped by pydicom. Shared by the DICOM and JPEG
// tests (the JPEG ones take the code streams out of the files).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/testutil.h"

namespace coded {

// Writes uncompressed originals NAME.dcm: 37 x 29 frames of a pattern that uses every stored bit.
inline const char kMakeOriginals[] =
    "import sys, struct\n"
    "from pydicom.dataset import Dataset, FileMetaDataset\n"
    "from pydicom.uid import ExplicitVRLittleEndian, generate_uid\n"
    "out = sys.argv[1]\n"
    "def make(name, bits, stored, spp=1, signed=0, frames=1, w=37, h=29):\n"
    "    meta = FileMetaDataset()\n"
    "    meta.TransferSyntaxUID = ExplicitVRLittleEndian\n"
    "    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'\n"
    "    meta.MediaStorageSOPInstanceUID = generate_uid()\n"
    "    ds = Dataset()\n"
    "    ds.file_meta = meta\n"
    "    ds.SOPClassUID = meta.MediaStorageSOPClassUID\n"
    "    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID\n"
    "    ds.Rows, ds.Columns, ds.SamplesPerPixel = h, w, spp\n"
    "    ds.PhotometricInterpretation = 'MONOCHROME2' if spp == 1 else 'RGB'\n"
    "    if spp == 3: ds.PlanarConfiguration = 0\n"
    "    if frames > 1: ds.NumberOfFrames = frames\n"
    "    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, stored, stored - 1, signed\n"
    "    v = [((x * 97 + y * 31 + c * 500 + f * 77) * (37 if stored > 8 else 1) + (x * y) % 13) % (1 << stored)\n"
    "         for f in range(frames) for y in range(h) for x in range(w) for c in range(spp)]\n"
    "    ds.PixelData = struct.pack('<%d%s' % (len(v), {8: 'B', 16: 'H', 32: 'I'}[bits]), *v)\n"
    "    ds.is_little_endian, ds.is_implicit_VR = True, False\n"
    "    ds.save_as('%s/%s.dcm' % (out, name), write_like_original=False)\n"
    "    if frames == 1 and not signed and bits <= 16:\n"
    "        top = (1 << stored) - 1\n"
    "        head = b'P%d\\n%d %d\\n%d\\n' % (5 if spp == 1 else 6, w, h, top)\n"
    "        body = struct.pack('>%d%s' % (len(v), 'B' if top < 256 else 'H'), *v)\n"
    "        open('%s/%s.%s' % (out, name, 'pgm' if spp == 1 else 'ppm'), 'wb').write(head + body)\n"
    "make('gray8', 8, 8)\n"
    "make('gray12', 16, 12)\n"
    "make('gray16', 16, 16)\n"
    "make('signed16', 16, 16, signed=1)\n"
    "make('rgb8', 8, 8, spp=3)\n"
    "make('rgb32', 32, 32, spp=3, frames=2)\n";

// Wraps a JPEG 2000 code stream as a one-frame DICOM file with the original's module.
inline const char kWrapJ2k[] =
    "import sys, pydicom\n"
    "from pydicom.encaps import encapsulate\n"
    "src, j2k, dst, syntax = sys.argv[1:5]\n"
    "ds = pydicom.dcmread(src)\n"
    "ds.PixelData = encapsulate([open(j2k, 'rb').read()])\n"
    "ds['PixelData'].VR = 'OB'\n"
    "ds['PixelData'].is_undefined_length = True\n"
    "ds.file_meta.TransferSyntaxUID = syntax\n"
    "if ds.SamplesPerPixel == 3: ds.PhotometricInterpretation = 'YBR_RCT'\n"
    "ds.save_as(dst, write_like_original=False)\n";

struct Fixture {
  std::string original, coded;  // paths
  bool lossless = true;
};

// Every coded file by name; empty when a tool is missing.
inline std::map<std::string, Fixture> Make(const testutil::TempDir& tmp) {
  std::map<std::string, Fixture> out;
  using testutil::Run;
  using testutil::Shell;
  for (const char* tool : {"dcmcjpeg", "dcmcjpls", "dcmcrle", "opj_compress", "dcmdjpeg", "/usr/bin/python3"})
    if (!testutil::HaveTool(tool)) return out;
  std::ofstream(tmp.file("make.py")) << kMakeOriginals;
  std::ofstream(tmp.file("wrap.py")) << kWrapJ2k;
  if (Run("/usr/bin/python3 " + Shell(tmp.file("make.py")) + " " + Shell(tmp.path().string())) != 0) return out;
  auto code = [&](const std::string& name, const std::string& src, const std::string& cmd, bool lossless = true) {
    const std::string o = tmp.file(src + ".dcm"), c = tmp.file(name + ".dcm");
    if (Run(cmd + " " + Shell(o) + " " + Shell(c) + " >/dev/null 2>&1") == 0) out[name] = {o, c, lossless};
  };
  for (int sv = 1; sv <= 7; ++sv) {
    code("lossless16_sv" + std::to_string(sv), "gray16", "dcmcjpeg +el +sv " + std::to_string(sv));
    code("lossless12_sv" + std::to_string(sv), "gray12", "dcmcjpeg +el +sv " + std::to_string(sv));
  }
  code("lossless16_pt3", "gray16", "dcmcjpeg +el +sv 4 +pt 3", false);
  code("lossless8", "gray8", "dcmcjpeg +el +sv 6");
  code("lossless_signed", "signed16", "dcmcjpeg +el +sv 1");
  code("lossless_rgb", "rgb8", "dcmcjpeg +el +sv 2");
  code("extended12", "gray12", "dcmcjpeg +ee", false);
  code("spectral12", "gray12", "dcmcjpeg +es", false);
  code("progressive12", "gray12", "dcmcjpeg +ep", false);
  code("jpegls16", "gray16", "dcmcjpls");
  code("jpegls_near", "gray12", "dcmcjpls +en +md 2", false);
  code("jpegls_rgb_none", "rgb8", "dcmcjpls +in");
  code("jpegls_rgb_line", "rgb8", "dcmcjpls +il");
  code("jpegls_rgb_sample", "rgb8", "dcmcjpls +is");
  code("rle_rgb32", "rgb32", "dcmcrle");
  // JPEG 2000: the original's samples as PGM or PPM, coded reversibly.
  for (auto [name, src, ext] : {std::tuple{"j2k16", "gray16", "pgm"}, std::tuple{"j2k_rgb", "rgb8", "ppm"}}) {
    const std::string pnm = tmp.file(std::string(src) + "." + ext), j2k = tmp.file(std::string(name) + ".j2k");
    const std::string o = tmp.file(std::string(src) + ".dcm"), c = tmp.file(std::string(name) + ".dcm");
    if (Run("opj_compress -n 3 -i " + Shell(pnm) + " -o " + Shell(j2k) + " >/dev/null 2>&1 && /usr/bin/python3 " +
            Shell(tmp.file("wrap.py")) + " " + Shell(o) + " " + Shell(j2k) + " " + Shell(c) +
            " 1.2.840.10008.1.2.4.90") == 0)
      out[name] = {o, c, true};
  }
  return out;
}

// The code stream of the first fragment of a coded file: from its SOI (or J2K SOC) to its end.
inline std::vector<uint8_t> FirstStream(const std::string& dcm) {
  std::ifstream in(dcm, std::ios::binary);
  const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The item after the (empty) offset table of the pixel data.
  static const uint8_t kPixelData[4] = {0xE0, 0x7F, 0x10, 0x00};
  auto it = std::search(d.begin(), d.end(), kPixelData, kPixelData + 4);
  if (it == d.end()) return {};
  size_t at = size_t(it - d.begin()) + 12;
  for (int item = 0; item < 2 && at + 8 <= d.size(); ++item) {
    const uint32_t len = uint32_t(d[at + 4] | d[at + 5] << 8 | d[at + 6] << 16 | uint32_t(d[at + 7]) << 24);
    if (item == 1) return std::vector<uint8_t>(d.begin() + long(at + 8), d.begin() + long(std::min<size_t>(at + 8 + len, d.size())));
    at += 8 + len;
  }
  return {};
}

}  // namespace coded
