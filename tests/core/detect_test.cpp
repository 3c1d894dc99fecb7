// Content detection: the probe chain over real files and hand-made headers, the extension rules
// of DetectFileType, IsKnownFileType and the JPEG marker search.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "imaging/core/globals.h"
#include "imaging/core/imageio.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

// Returns an empty vector when the file cannot be opened, since the stream then yields no bytes.
std::vector<uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Runs the chain on data that starts `lead` bytes into a stream, and checks that the position
// comes back to where it was.
int32_t DetectAt(const std::vector<uint8_t>& data, size_t lead = 0) {
  // The lead bytes are filled with 0x5A, so a probe that read from offset 0 instead of from the
  // stream position would see them and fail to match.
  std::vector<uint8_t> all(lead, 0x5A);
  all.insert(all.end(), data.begin(), data.end());
  TIEMemoryStream ms(all.data(), int64_t(all.size()));
  ms.SetPosition(int64_t(lead));
  const int32_t code = DetectStreamType(ms);
  // Every probe must leave the stream where it found it, whatever its answer.
  EXPECT_EQ(ms.Position(), int64_t(lead)) << "position not restored";
  return code;
}

// Little byte writer for hand-made headers.
struct W {
  // Every wider write is built from u8 calls, and u8 keeps only the low byte, so u16(0x1234)
  // writes 12 34 big-endian and 34 12 little-endian without explicit masking.
  explicit W(bool bigEndian = false) : be(bigEndian) {}
  bool be;
  std::vector<uint8_t> b;
  W& u8(unsigned v) { b.push_back(uint8_t(v)); return *this; }
  W& u16(unsigned v) { return be ? u8(v >> 8).u8(v) : u8(v).u8(v >> 8); }
  W& u32(uint32_t v) { return be ? u16(v >> 16).u16(v & 0xFFFF) : u16(v & 0xFFFF).u16(v >> 16); }
  W& u64(uint64_t v) { return be ? u32(uint32_t(v >> 32)).u32(uint32_t(v)) : u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
  W& str(const char* s) { while (*s) u8(uint8_t(*s++)); return *this; }
  W& zeros(size_t n) { b.resize(b.size() + n, 0); return *this; }
  // Only grows the buffer to `total`; a buffer that is already longer is left as it is.
  W& pad(size_t total) { if (b.size() < total) b.resize(total, 0); return *this; }
};

struct Tag {
  uint16_t tag, type;
  uint32_t count;
  uint64_t value;  // inline, left-justified; BYTE arrays give their bytes low first
};

// A TIFF-structured file: header, the first directory right after it, then `tail` zero bytes.
std::vector<uint8_t> Tiff(const std::vector<Tag>& tags, bool bigEndian = false, bool bigTiff = false,
                          size_t tail = 64, uint16_t version = 0) {
  W w(bigEndian);
  w.str(bigEndian ? "MM" : "II");
  // BigTIFF header: version 43, offset size 8, a zero word, the first directory at 16 and an
  // eight-byte entry count; the classic header has version 42, the directory at 8 and a two-byte
  // count, so both put the directory straight after the header.
  if (bigTiff) w.u16(version ? version : 43).u16(8).u16(0).u64(16).u64(tags.size());
  else w.u16(version ? version : 42).u32(8).u16(unsigned(tags.size()));
  for (const Tag& t : tags) {
    w.u16(t.tag).u16(t.type);
    if (bigTiff) w.u64(t.count);
    else w.u32(t.count);
    // Each entry's value field is 4 bytes in classic TIFF and 8 in BigTIFF; `start` marks where
    // the field begins, so pad can zero-fill whatever the value did not use.
    const size_t field = bigTiff ? 8 : 4, start = w.b.size();
    // Type 3 (SHORT) writes one value, or two from the low and high halves when count is above 1;
    // type 1 (BYTE) writes four bytes low first; type 16 writes all 64 bits; other types write 32
    // bits.
    if (t.type == 3) {
      w.u16(unsigned(t.value & 0xFFFF));
      if (t.count > 1) w.u16(unsigned(t.value >> 16));
    }
    else if (t.type == 1) for (int i = 0; i < 4; ++i) w.u8(unsigned(t.value >> (8 * i)));
    else if (t.type == 16) w.u64(t.value);
    else w.u32(uint32_t(t.value));
    w.pad(start + field);
  }
  // A zero next-directory offset ends the chain after this single directory.
  if (bigTiff) w.u64(0);
  else w.u32(0);
  // The zero tail keeps reads just past the directory inside the data.
  return w.zeros(tail).b;
}

const Tag kWidth{256, 3, 1, 640}, kHeight{257, 3, 1, 480};

// Saves and restores the detection hooks a test replaces.
struct HookGuard {
  // Copies the hook when the guard is built, so a test may replace RawIdentify freely and the
  // destructor puts the copy back.
  std::function<bool(const uint8_t*, int64_t)> raw = IEGlobalSettings().RawIdentify;
  ~HookGuard() { IEGlobalSettings().RawIdentify = raw; }
};

}  // namespace

// ------------------------------------------------------------------ real files

TEST(Detect, CorpusFilesGetTheirFolderCode) {
  const std::map<std::string, int32_t> byFolder = {
      {"jpeg", ioJPEG}, {"png", ioPNG}, {"bmp", ioBMP}, {"tiff", ioTIFF}, {"gif", ioGIF},  {"pcx", ioPCX},
      {"dcx", ioDCX},   {"tga", ioTGA}, {"ico", ioICO}, {"cur", ioCUR},   {"pnm", ioPXM},  {"wmf", ioWMF},
      {"emf", ioEMF},   {"psd", ioPSD}, {"dicom", ioDICOM}, {"avi", ioAVI}, {"jp2", ioJP2},
      {"wbmp", ioUnknown},  // no probe: wireless bitmaps are known by their extension only
  };
  struct Exception {
    int32_t code;
    const char* why;
  };
  const std::map<std::string, Exception> exceptions = {
      {"psd/32bit5x5.psd", {0, "32-bit samples are beyond the depths the PSD probe accepts"}},
      {"psd/32bit5x5.psb", {0, "32-bit samples"}},
      {"psd/4x4_32bit_rgb.psd", {0, "32-bit samples"}},
      {"dicom/no_meta.dcm", {0, "no preamble, so no DICM tag at 128"}},
      {"jpeg/0x00-to-0xFF-between-segments.jpg", {0, "the start marker is followed by garbage, not by FF"}},
      {"bmp/clipboard.dib", {0, "a bare DIB without the BM file header"}},
      {"cur/imagemagick_32x32_alpha_icotype.cur", {ioICO, "a cursor stored with the icon type word"}},
  };
  int checked = 0;
  std::vector<std::string> wrong;
  for (const auto& [folder, folderCode] : byFolder) {
    for (const fs::path& p : testutil::CorpusFiles(folder)) {
      const std::string rel = folder + "/" + p.filename().string();
      const std::string ext = IEExtractFileExt(rel);
      // Precedence: the folder's code first, then the extension rules for code-stream files and
      // .pam, and the exceptions table last so it overrides both.
      int32_t want = folderCode;
      if (folder == "jp2" && (ext == ".j2k" || ext == ".j2c" || ext == ".jpc")) want = ioJ2K;
      if (ext == ".pam") want = ioUnknown;  // P7 is no magic of the PXM probe
      if (auto e = exceptions.find(rel); e != exceptions.end()) want = e->second.code;
      // With false the file is judged by content alone, and that result must agree with the stream
      // run at an offset of 7 bytes.
      const int32_t byFile = DetectFileType(p.string(), false);
      const int32_t shifted = DetectAt(ReadBytes(p), 7);  // offsets count from the start position
      // Mismatches are collected and reported together after the loop, so one run lists every file
      // that disagrees.
      if (byFile != want || shifted != want)
        wrong.push_back(rel + ": file " + std::to_string(byFile) + ", stream " + std::to_string(shifted) +
                        ", want " + std::to_string(want));
      ++checked;
    }
  }
  // No files at all means no corpus, which is a skip; 1000 files or fewer means a partial corpus,
  // which fails.
  if (checked == 0) GTEST_SKIP() << "no corpus at " << testutil::CorpusDir();
  EXPECT_GT(checked, 1000);
  for (const auto& w : wrong) ADD_FAILURE() << w;
}

TEST(Detect, BrokenFilesGoThroughCleanly) {
  const auto files = testutil::CorpusFiles("bad");
  if (files.empty()) GTEST_SKIP() << "no corpus";
  for (const fs::path& p : files) {
    SCOPED_TRACE(p.filename().string());
    const int32_t plain = DetectFileType(p.string(), false);
    // The checked variant's answer is not compared; it only has to return.
    DetectFileType(p.string(), true);
    EXPECT_EQ(DetectAt(ReadBytes(p)), plain);
    // Cut short: every probe meets the end of the data somewhere.
    auto bytes = ReadBytes(p);
    // Lengths beyond the file's size are skipped, so short files are cut only where they have
    // bytes.
    for (size_t n : {size_t(0), size_t(1), size_t(13), size_t(129), bytes.size() / 2}) {
      if (n > bytes.size()) continue;
      DetectAt(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(n)), 3);
    }
  }
}

// ------------------------------------------------------------ hand-made headers

TEST(Detect, ProbeChainOnHeaders) {
  auto bytes = [](std::initializer_list<int> v, size_t total) {
    W w;
    for (int x : v) w.u8(unsigned(x));
    return w.pad(total).b;
  };
  auto text = [](const char* s, size_t total = 0) { return W().str(s).pad(total).b; };
  // Six header bytes (reserved, type, count) and 16 bytes per entry, so one entry's directory ends
  // at 22: data at 22 is valid and data at 21 overlaps the directory; two entries end at 38, which
  // puts 37 inside; three entries need 54 bytes, more than the 30 written.
  auto icon = [](unsigned type, unsigned count, uint8_t reserved, uint32_t dataSize, uint32_t offset, size_t total) {
    W w;
    w.u16(0).u16(type).u16(count);
    for (unsigned i = 0; i < count; ++i) w.u8(16).u8(16).u8(0).u8(reserved).u16(1).u16(32).u32(dataSize).u32(offset);
    w.b.resize(total, 0);
    return w.b;
  };
  // 18-byte header: id length 0, colour map type, image type, nine zero bytes, then the width at
  // offset 12, a height of 1, the depth and the descriptor byte, followed by eight zero bytes.
  auto tga = [](unsigned cmapType, unsigned type, unsigned depth, unsigned width) {
    return W().u8(0).u8(cmapType).u8(type).zeros(9).u16(width).u16(1).u8(depth).u8(0x20).zeros(8).b;
  };
  // The optional placeable part is a 32-bit key and 18 zero bytes; `params` fills the last header
  // field written, which the probe accepts only as 0.
  auto wmf = [](bool placeable, unsigned params) {
    W w;
    if (placeable) w.u32(0x9AC6CDD7u).zeros(18);
    return w.u16(1).u16(9).u16(0x300).u32(100).u16(0).u32(20).u16(params).zeros(20).b;
  };
  // Big-endian header: signature, version 1, six reserved bytes, 3 channels, 4x4 pixels, `depth`
  // bits per sample and colour mode 3; the cases accept 8 and reject 32.
  auto psd = [](unsigned depth) {
    W w(true);
    return w.str("8BPS").u16(1).zeros(6).u16(3).u32(4).u32(4).u16(depth).u16(3).zeros(8).b;
  };
  // Signature, first page offset and a zero terminator, padded to 40 bytes: page 12 lies inside
  // the data, page 40 at its very end.
  auto dcx = [](uint32_t page) { return W().u32(987654321u).u32(page).u32(0).pad(40).b; };
  auto layers = [](int32_t count) { return W().str(IELayersFileTag).u32(uint32_t(count)).zeros(8).b; };
  // Filler bytes of 0x20 with FF D8 FF at `pos`; the search reaches a marker starting at 149 but
  // not one starting at 150.
  auto jpegAt = [](size_t pos) {
    std::vector<uint8_t> b(pos + 16, 0x20);
    b[pos] = 0xFF, b[pos + 1] = 0xD8, b[pos + 2] = 0xFF;
    return b;
  };
  // A 32-bit length, a layers block holding one layer, then the vector tag; the combined content
  // has a code of its own.
  std::vector<uint8_t> all = W().u32(4 + 8 + 4).str(IELayersFileTag).u32(1).str("IEV1").zeros(8).b;
  auto ftyp = [](const char* major, std::initializer_list<const char*> compatible) {
    W w(true);
    // The box size counts size, type, major brand and minor version (16 bytes) plus four bytes per
    // compatible brand; a size that disagrees, as 13 below, is refused.
    w.u32(uint32_t(16 + 4 * compatible.size())).str("ftyp").str(major).u32(0);
    for (const char* c : compatible) w.str(c);
    return w.zeros(16).b;
  };
  // A 128-byte zero preamble followed by DICM at offset 128.
  std::vector<uint8_t> dicom(140, 0);
  std::memcpy(dicom.data() + 128, "DICM", 4);

  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    int32_t code;
  };
  // Paired cases pin each boundary: the JFIF tag needs 13 bytes, GIF 14, BM 15 and the PCX header
  // 129, and one byte less is unknown.
  const std::vector<Case> cases = {
      {"stream tag JFIF, 13 bytes", text("JFIF", 13), ioJPEG},
      {"stream tag JFIF, 12 bytes is too short", text("JFIF", 12), ioUnknown},
      {"JFIFX is not the tag", text("JFIFX", 20), ioUnknown},
      {"GIF", text("GIF89a", 14), ioGIF},
      {"GIF, 13 bytes", text("GIF89a", 13), ioUnknown},
      {"PCX2 tag", text("PCX2", 13), ioPCX},
      {"PCX tag", text("PCX", 5), ioPCX},
      {"BM", text("BM", 15), ioBMP},
      {"BM, 14 bytes", text("BM", 14), ioUnknown},
      {"PCX header", bytes({10, 5, 1, 8}, 129), ioPCX},
      {"PCX header, 128 bytes", bytes({10, 5, 1, 8}, 128), ioUnknown},
      {"PCX header, version 6", bytes({10, 6, 1, 8}, 200), ioUnknown},
      {"TIFF tag", text("TIFF", 13), ioTIFF},
      {"PNG", bytes({137, 'P', 'N', 'G'}, 9), ioPNG},
      {"DICM at 128", dicom, ioDICOM},
      {"icon", icon(1, 1, 0, 40, 22, 23), ioICO},
      {"cursor", icon(2, 1, 0, 40, 22, 23), ioCUR},
      {"icon, 22 bytes", icon(1, 1, 0, 40, 22, 22), ioUnknown},
      {"icon, data inside the directory", icon(1, 1, 0, 40, 21, 64), ioUnknown},
      {"icon, second entry's data inside the directory", icon(1, 2, 0, 40, 37, 64), ioUnknown},
      {"icon, empty data", icon(1, 1, 0, 0, 22, 64), ioUnknown},
      {"icon, reserved byte set", icon(1, 1, 1, 40, 22, 64), ioUnknown},
      {"icon, directory beyond the data", icon(1, 3, 0, 40, 54, 30), ioUnknown},
      {"TGA", tga(0, 2, 24, 4), ioTGA},
      {"TGA, RLE palette", tga(1, 9, 8, 4), ioTGA},
      {"TGA, 15-bit depth", tga(0, 2, 15, 4), ioUnknown},
      {"TGA, colour map type 2", tga(2, 2, 24, 4), ioUnknown},
      {"TGA, zero width", tga(0, 2, 24, 0), ioUnknown},
      {"PXM with comments", text("P6\n# made by hand\n# two lines\n3 2\n255\n", 40), ioPXM},
      {"PXM, P1 on one line", text("P1 2 1 01"), ioPXM},
      {"PXM, zero width", text("P2 0 10 255\n"), ioUnknown},
      {"PXM, width not a number", text("P5 3x 2 255\n"), ioUnknown},
      {"PXM, P7", text("P7\nWIDTH 4\nHEIGHT 1\n"), ioUnknown},
      {"PXM, width overflows", text("P5 99999999999 2 255\n"), ioUnknown},
      {"JPEG 2000 file", W(true).u32(12).u32(0x6A502020u).u32(0x0D0A870Au).zeros(8).b, ioJP2},
      {"JPEG 2000 code stream", bytes({0xFF, 0x4F, 0xFF, 0x51}, 40), ioJ2K},
      {"AVI", W().str("RIFF").u32(100).str("AVI LIST").zeros(8).b, ioAVI},
      {"WebP", W().str("RIFF").u32(100).str("WEBPVP8L").zeros(8).b, ioWEBP},
      {"RIFF of something else", W().str("RIFF").u32(100).str("WAVEfmt ").zeros(8).b, ioUnknown},
      {"HEIC", ftyp("heic", {"mif1", "heic"}), ioHEIF},
      {"HEIF with HEVC among its brands", ftyp("mif1", {"mif1", "heic"}), ioHEIF},
      {"AVIF", ftyp("avif", {"mif1", "avif"}), ioAVIF},
      {"AVIF under a general brand", ftyp("mif1", {"miaf", "avif"}), ioAVIF},
      {"MP4 video", ftyp("isom", {"isom", "mp41"}), ioUnknown},
      {"camera raw in a media file", ftyp("crx ", {"crx "}), ioUnknown},
      {"file type box of a wrong size", W(true).u32(13).str("ftypheic").zeros(16).b, ioUnknown},
      {"JPEG XL code stream", bytes({0xFF, 0x0A, 0xFA}, 40), ioJXL},
      {"JPEG XL container", bytes({0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A}, 40), ioJXL},
      {"DCX", dcx(12), ioDCX},
      {"DCX, page beyond the data", dcx(40), ioUnknown},
      {"WMF", wmf(false, 0), ioWMF},
      {"WMF, placeable", wmf(true, 0), ioWMF},
      {"WMF, parameter count set", wmf(false, 1), ioUnknown},
      {"EMF", W().u32(1).u32(88).zeros(32).u32(0x464D4520u).zeros(8).b, ioEMF},
      {"PSD", psd(8), ioPSD},
      {"PSD, 32-bit", psd(32), ioUnknown},
      {"vector objects", text("IEV1", 16), ioIEV},
      {"vector objects, version 0", text("IEV0", 16), ioUnknown},
      {"vector objects, newer version", W().str("IEV").u8(IEVectorFileVersion + 1).zeros(12).b, ioUnknown},
      {"layers", layers(2), ioLYR},
      {"layers, none", layers(0), ioUnknown},
      {"layers and objects", all, ioALL},
      {"JPEG marker at 149", jpegAt(149), ioJPEG},
      {"JPEG marker at 150", jpegAt(150), ioUnknown},
      {"empty", {}, ioUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectAt(c.data), c.code);
    // Repeating at an offset of 5 shows that each probe counts offsets from the start position,
    // not from the start of the stream.
    EXPECT_EQ(DetectAt(c.data, 5), c.code);
  }
}

TEST(Detect, TiffFirstDirectory) {
  HookGuard hooks;
  // With no raw hook, TIFF-structured camera files come out unknown here instead of being handed
  // on to RAW identification.
  IEGlobalSettings().RawIdentify = nullptr;
  const std::vector<Tag> hdp = {{48129, 1, 16, 0}, {48256, 4, 1, 8}, {48257, 4, 1, 8}, {48320, 4, 1, 200},
                                {48321, 4, 1, 10}};
  auto hdPhoto = [&](size_t tagsKept) {
    auto b = Tiff(std::vector<Tag>(hdp.begin(), hdp.begin() + std::ptrdiff_t(tagsKept)));
    // Overwrites the version word that Tiff wrote.
    b[2] = 0xBC, b[3] = 0x01;
    return b;
  };
  auto truncatedDir = Tiff({{254, 4, 1, 0}, kWidth, kHeight}, false, false, 0);
  // 28 bytes: the 8-byte header, the 2-byte count, one 12-byte entry and 6 bytes of the second
  // entry.
  truncatedDir.resize(8 + 2 + 12 + 6);  // the count says 3, only the first entry is there
  auto beyond = Tiff({kWidth, kHeight});
  // Byte 4 is the low byte of the little-endian directory offset; 240 lies past the 102 bytes of
  // data (8 + 2 + 2 * 12 + 4 + 64).
  beyond[4] = 0xF0;  // directory offset past the end

  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    int32_t code;
  };
  // The DNG version tag counts only with type BYTE; a CFA or linear raw photometric, or sub-IFDs
  // with TIFF/EP and a small first image, make the TIFF probe refuse the file.
  const std::vector<Case> cases = {
      {"II", Tiff({kWidth, kHeight}), ioTIFF},
      {"MM", Tiff({kWidth, kHeight}, true), ioTIFF},
      {"BigTIFF II", Tiff({kWidth, kHeight}, false, true), ioTIFF},
      {"BigTIFF MM", Tiff({kWidth, kHeight}, true, true), ioTIFF},
      {"width as LONG", Tiff({{256, 4, 1, 70000}, kHeight}, true), ioTIFF},
      {"no width tag", Tiff({kHeight, {259, 3, 1, 1}}), ioUnknown},
      {"no entries", Tiff({}), ioUnknown},
      {"version 41", Tiff({kWidth, kHeight}, false, false, 64, 41), ioUnknown},
      {"BigTIFF with a bad byte size", [] { auto b = Tiff({kWidth}, false, true); b[4] = 4; return b; }(), ioUnknown},
      {"directory past the end", beyond, ioUnknown},
      {"directory cut short", truncatedDir, ioUnknown},
      {"DNG version tag", Tiff({kWidth, kHeight, {50706, 1, 4, 0x0401}}), ioUnknown},
      {"DNG version with the wrong type", Tiff({kWidth, kHeight, {50706, 3, 4, 0x0401}}), ioTIFF},
      {"CFA photometric", Tiff({kWidth, kHeight, {262, 3, 1, 32803}}), ioUnknown},
      {"linear raw photometric", Tiff({kWidth, kHeight, {262, 3, 1, 34892}}, true), ioUnknown},
      {"RGB photometric", Tiff({kWidth, kHeight, {262, 3, 1, 2}}), ioTIFF},
      {"sub-IFDs and TIFF/EP, small first image",
       Tiff({{256, 3, 1, 160}, {257, 3, 1, 120}, {330, 4, 1, 300}, {37398, 1, 4, 1}}), ioUnknown},
      {"sub-IFDs and TIFF/EP, large first image",
       Tiff({{256, 3, 1, 160}, {257, 3, 1, 200}, {330, 4, 1, 300}, {37398, 1, 4, 1}}), ioTIFF},
      {"sub-IFDs only, small first image", Tiff({{256, 3, 1, 160}, {257, 3, 1, 120}, {330, 4, 1, 300}}), ioTIFF},
      {"HD Photo", hdPhoto(5), ioHDP},
      {"HD Photo with a tag missing", hdPhoto(4), ioUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectAt(c.data), c.code);
    EXPECT_EQ(DetectAt(c.data, 3), c.code);
  }
}

TEST(Detect, HugeEntryCountStaysCheap) {
  // 65535 entries announced: only what the data holds is looked at.
  auto b = Tiff({kWidth, kHeight});
  // Bytes 8 and 9 are the two-byte entry count; only two real entries follow, then the zero tail.
  b[8] = 0xFF, b[9] = 0xFF;
  EXPECT_EQ(DetectAt(b), ioTIFF);
}

// ------------------------------------------------------------------ hooks

namespace {

// Reading four bytes moves the stream; putting the position back is the chain's job, not the
// plug-in's.
bool TryKvt(TIEStream& s, int32_t) {
  char tag[4] = {};
  return s.Read(tag, 4) == 4 && std::memcmp(tag, "KVT!", 4) == 0;
}
bool TryThrows(TIEStream&, int32_t) { throw std::runtime_error("plug-in failed"); }

// Registers the format on construction and unregisters it when the test's scope ends, also when an
// ASSERT returns early.
struct PluginGuard {
  int32_t code;
  PluginGuard(int32_t c, TIETryFunction tryFn, const char* ext) : code(c) {
    TIEFileFormatInfo fi;
    fi.FileType = c;
    fi.FullName = "Test format";
    fi.Extensions = ext;
    fi.TryFunction = tryFn;
    RegisterFileFormat(fi);
  }
  ~PluginGuard() { UnregisterFileFormat(code); }
};

}  // namespace

TEST(Detect, PluginTryFunctionsAndRawIdentification) {
  HookGuard hooks;
  std::vector<int64_t> rawSizes;
  // Records the byte count of every call, so the test can see how much of the data the hook was
  // given.
  IEGlobalSettings().RawIdentify = [&](const uint8_t* d, int64_t n) {
    rawSizes.push_back(n);
    return n >= 4 && std::memcmp(d, "RAWX", 4) == 0;
  };
  PluginGuard plugin(ioUser + 11, TryKvt, "KVT");
  const auto kvt = W().str("KVT!").zeros(20).b;
  EXPECT_EQ(DetectAt(kvt, 9), ioUser + 11);  // the plug-in sees the stream at the start position

  // Camera RAW comes last: a TIFF-structured raw falls through to it, a PNG never reaches it.
  const auto dng = Tiff({kWidth, kHeight, {50706, 1, 4, 0x0401}});
  rawSizes.clear();
  EXPECT_EQ(DetectAt(W().str("RAWX").zeros(40).b, 2), ioRAW);
  // 44 is the four tag bytes plus 40 zeros; the two lead bytes are not counted, so the hook gets
  // the data from the start position on.
  EXPECT_EQ(rawSizes, std::vector<int64_t>{44});
  // The DNG version tag makes the TIFF probe refuse the file, and this hook wants RAWX, so nothing
  // claims it.
  EXPECT_EQ(DetectAt(dng), ioUnknown);
  IEGlobalSettings().RawIdentify = [](const uint8_t*, int64_t) { return true; };
  EXPECT_EQ(DetectAt(dng), ioRAW);
  // Even a hook that accepts everything never sees a PNG, since the PNG probe answers first.
  EXPECT_EQ(DetectAt(W().u8(137).str("PNG").zeros(20).b), ioPNG);

  // The identification sees a bounded head of a large file, never all of it.
  int64_t seen = 0;
  IEGlobalSettings().RawIdentify = [&](const uint8_t*, int64_t n) {
    seen = n;
    return false;
  };
  // 3 MiB of zeros, of which the hook may see at most 2 MiB.
  EXPECT_EQ(DetectAt(std::vector<uint8_t>(3 << 20, 0)), ioUnknown);
  EXPECT_GT(seen, 0);
  EXPECT_LE(seen, int64_t(2) << 20);

  // Any exception inside a probe means "unknown", with the position restored.
  PluginGuard throwing(ioUser + 12, TryThrows, "KVX");
  // The data matches no probe, so the chain reaches the throwing plug-in, and the exception turns
  // into unknown.
  EXPECT_EQ(DetectAt(W().str("nothing known").zeros(20).b, 4), ioUnknown);
  EXPECT_EQ(DetectAt(kvt, 4), ioUser + 11);  // earlier records still answer first
}

TEST(Detect, CameraRawDecoderIdentifiesADng) {
  // Skips when no raw hook is installed.
  if (!IEGlobalSettings().RawIdentify) GTEST_SKIP() << "built without the RAW decoder";
  // A minimal DNG: 64x64 16-bit CFA, strips pointing past the end (identification only).
  W make;
  make.str("Canon").u8(0);
  // 8 header bytes, the 2-byte count, 16 entries of 12 bytes and the 4-byte next offset make 206,
  // the size of Tiff's output with no tail, so the string appended next sits at exactly this
  // offset.
  const uint32_t extra = 8 + 2 + 16 * 12 + 4;
  // Both ASCII entries (type 2, count 6) point at the six bytes appended at offset `extra`.
  auto dng = Tiff({{254, 4, 1, 0},
                   {256, 4, 1, 64},
                   {257, 4, 1, 64},
                   {258, 3, 1, 16},
                   {259, 3, 1, 1},
                   {262, 3, 1, 32803},
                   {271, 2, 6, extra},
                   {273, 4, 1, 100000},
                   {277, 3, 1, 1},
                   {278, 4, 1, 64},
                   {279, 4, 1, 64 * 64 * 2},
                   {284, 3, 1, 1},
                   {33421, 3, 2, 0x00020002},
                   {33422, 1, 4, 0x02010100},
                   {50706, 1, 4, 0x0401},
                   {50708, 2, 6, extra}},
                  false, false, 0);
  // Confirms the layout arithmetic before the string is appended.
  ASSERT_EQ(dng.size(), extra);
  dng.insert(dng.end(), make.b.begin(), make.b.end());
  // Zero padding to 400 bytes; the strip offset of 100000 still lies far beyond the data.
  dng.resize(400, 0);
  EXPECT_EQ(DetectAt(dng), ioRAW);
  // Plain text followed by zeros must not pass as raw.
  EXPECT_EQ(DetectAt(W().str("not a raw file at all").zeros(5000).b), ioUnknown);
}

// --------------------------------------------------------- files and extensions

TEST(Detect, FileTypeByContentAndExtension) {
  testutil::TempDir dir;
  // The PNG signature followed by zeros.
  const auto png = W().u8(137).str("PNG\r\n").u8(26).u8('\n').zeros(40).b;
  // An icon header with one 16x16 entry whose 40 bytes of data start at 22, right after the
  // directory.
  const auto ico = W().u16(0).u16(1).u16(1).u8(16).u8(16).zeros(6).u32(40).u32(22).zeros(40).b;
  const auto tiff = Tiff({kWidth, kHeight});
  // A plug-in with no try function, so it can only be found by its extension.
  PluginGuard plugin(ioUser + 13, nullptr, "KVP");
  struct Case {
    const char* name;
    const std::vector<uint8_t>* data;
    bool check;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"a.png", &png, true, ioPNG},
      {"a.jpg", &png, false, ioPNG},
      {"a.jpg", &png, true, ioUnknown},  // content and extension disagree
      {"a.xyz", &png, false, ioPNG},
      {"a.xyz", &png, true, ioUnknown},  // no record for the extension
      {"a.cur", &ico, false, ioICO},
      {"a.cur", &ico, true, ioCUR},  // icon and cursor contents defer to the extension
      {"a.ico", &ico, true, ioICO},
      {"a.tif", &tiff, true, ioTIFF},
      {"a.nef", &tiff, false, ioRAW},  // TIFF-structured content under a camera extension
      {"a.NEF", &tiff, true, ioRAW},
      {"a.kvp", &png, false, ioUser + 13},  // plug-in formats are trusted by extension
      {"a.kvp", &png, true, ioUser + 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.check ? " checked" : ""));
    const std::string path = dir.file(c.name);
    WriteBytes(path, *c.data);
    EXPECT_EQ(DetectFileType(path, c.check), c.code);
    fs::remove(path);
  }
  // An empty name, a nonexistent file, a directory and a FIFO all give unknown.
  EXPECT_EQ(DetectFileType("", false), ioUnknown);
  EXPECT_EQ(DetectFileType(dir.file("missing.png"), false), ioUnknown);
  fs::create_directory(dir.file("folder.png"));
  EXPECT_EQ(DetectFileType(dir.file("folder.png"), false), ioUnknown);
  // A FIFO would block on open; it is no file to detect.
  ASSERT_EQ(::mkfifo(dir.file("pipe.png").c_str(), 0600), 0);
  EXPECT_EQ(DetectFileType(dir.file("pipe.png"), false), ioUnknown);
}

// Twelve bytes in all: the tag is ignored, and only the FF D8 FF start marker at offset 8 makes
// the data JPEG.
TEST(Detect, SmallFilesAreNotJpegByTheStreamTag) {
  // 12 bytes or less: the tag does not count, only a start marker does.
  EXPECT_EQ(DetectAt(W().str("JFIF").zeros(8).b), ioUnknown);
  EXPECT_EQ(DetectAt(W().str("JFIF").zeros(4).u8(0xFF).u8(0xD8).u8(0xFF).u8(0).b), ioJPEG);
}

// The video flag adds the video extensions; the extension match ignores case, and a dot in a
// folder name does not count as an extension.
TEST(Detect, KnownFileTypesByExtension) {
  struct Case {
    const char* name;
    bool video;
    bool known;
  };
  const Case cases[] = {
      {"a.eps", false, false}, {"a.pdf", false, false}, {"a.avi", false, false}, {"a.avi", true, true},
      {"a.WMV", true, true},   {"a.mpeg", false, false}, {"a.xyz", true, false}, {"noext", false, false},
      {"a.pix", false, true},  {"a.cur", false, true},  {"a.wmf", false, true},  {"dir.d/A.JPG", false, true},
      {"a.wbmp", false, true}, {"a.nef", false, true},  {"a.psb", false, true},  {"a.ps", true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsKnownFileType(c.name, c.video), c.known) << c.name << " video " << c.video;
}

TEST(Detect, JpegStartSearch) {
  std::vector<uint8_t> b(10000, 0xFF);
  b[4095] = 0xFF, b[4096] = 0xD8, b[4097] = 0xFF;  // straddles the search's block boundary
  // Even indices hold 00 and odd ones FF up to 4094, so no FF D8 pair occurs before the marker at
  // 4095; every byte after 4097 is FF.
  for (size_t i = 0; i < 4095; ++i) b[i] = uint8_t(i % 2 ? 0xFF : 0x00);
  TIEMemoryStream ms(b.data(), int64_t(b.size()));
  ms.SetPosition(10);
  // The result is an absolute offset, 4095, even though the search starts at 10.
  EXPECT_EQ(IEFindJpegStart(ms, false), 4095);
  // With true the search is bounded, and 4085 bytes past the position is too far.
  EXPECT_EQ(IEFindJpegStart(ms, true), -1);
  EXPECT_EQ(ms.Position(), 10);
  ms.SetPosition(4095 - 149);
  // A marker 149 bytes past the position is found and one at 150 is not, the same bound as in the
  // jpegAt cases.
  EXPECT_EQ(IEFindJpegStart(ms, true), 4095);
  ms.SetPosition(4095 - 150);
  EXPECT_EQ(IEFindJpegStart(ms, true), -1);
  ms.SetPosition(4097);
  // The search only looks forward; from 4097 the marker's start lies behind it.
  EXPECT_EQ(IEFindJpegStart(ms, false), -1);
}
