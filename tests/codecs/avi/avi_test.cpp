#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "imaging/codecs/avi/avi.h"
#include "imaging/codecs/avi/avilibav.h"
#include "imaging/core/imageio.h"
#include "tests/testutil.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& d, uint32_t v) { d.insert(d.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes& d, uint32_t v) { d.insert(d.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
void PutTag(Bytes& d, const char* t) {
  for (int i = 0; i < 4; ++i) d.push_back(uint8_t(t[i]));
}

Bytes Chunk(const char* id, const Bytes& data) {
  Bytes c;
  PutTag(c, id);
  Put32(c, uint32_t(data.size()));
  c.insert(c.end(), data.begin(), data.end());
  if (data.size() & 1) c.push_back(0);
  return c;
}
Bytes List(const char* type, const Bytes& body, const char* id = "LIST") {
  Bytes d;
  PutTag(d, type);
  d.insert(d.end(), body.begin(), body.end());
  return Chunk(id, d);
}

struct Video {
  int width = 4, height = 2;  // height < 0: top-down
  int bits = 24;
  uint32_t compression = 0;
  std::vector<TRGB> palette;
  std::vector<uint32_t> masks;
  std::vector<Bytes> frames;
  enum Index { None, Relative, Absolute } index = Relative;
  bool recList = false;  // frames inside a "rec " list, behind an audio chunk
  int splitAt = -1;      // frames from this one on go to an OpenDML extension part
  bool openDml = false;  // an OpenDML super index with a standard index in each part
  std::vector<bool> keys;  // key frame flags of the indexes (none given: every frame)
};

bool IsKey(const Video& v, size_t i) { return v.keys.empty() || v.keys[i]; }

// An OpenDML standard index of frames [first, last) whose chunks start at `at` (file offsets).
Bytes StandardIndex(const Video& v, size_t first, size_t last, const std::vector<int64_t>& at) {
  Bytes d;
  Put16(d, 2);
  d.push_back(0);
  d.push_back(1);  // an index of chunks
  Put32(d, uint32_t(last - first));
  PutTag(d, "01dc");
  Put32(d, 0);  // base offset: frames are found from the file's start
  Put32(d, 0);
  Put32(d, 0);
  for (size_t i = first; i < last; ++i) {
    Put32(d, uint32_t(at[i] + 8));
    Put32(d, uint32_t(v.frames[i].size()) | (IsKey(v, i) ? 0 : 0x80000000u));
  }
  return Chunk("ix01", d);
}

Bytes MakeAvi(const Video& v) {
  Bytes strh;
  PutTag(strh, "vids");
  Put32(strh, v.compression);
  strh.resize(56, 0);
  Bytes strf;
  Put32(strf, 40);
  Put32(strf, uint32_t(v.width));
  Put32(strf, uint32_t(v.height));
  Put16(strf, 1);
  Put16(strf, uint32_t(v.bits));
  Put32(strf, v.compression);
  Put32(strf, 0);
  Put32(strf, 0);
  Put32(strf, 0);
  Put32(strf, uint32_t(v.palette.size()));
  Put32(strf, 0);
  for (uint32_t m : v.masks) Put32(strf, m);
  for (const TRGB& c : v.palette) strf.insert(strf.end(), {c.b, c.g, c.r, 0});
  Bytes audioStrl = List("strl", Chunk("strh", [] {
                           Bytes a;
                           PutTag(a, "auds");
                           a.resize(56, 0);
                           return a;
                         }()));
  const size_t parts = v.splitAt < 0 ? 1 : 2;
  Bytes hdrl = List("hdrl", [&] {
    Bytes b = Chunk("avih", Bytes(56, 0));
    // The audio stream comes first: the video frames are then "01dc".
    Bytes a = audioStrl, s = List("strl", [&] {
      Bytes x = Chunk("strh", strh);
      Bytes f = Chunk("strf", strf);
      x.insert(x.end(), f.begin(), f.end());
      if (v.openDml) {
        // Entries (where each part's standard index lies) are filled in once the file is laid out.
        Bytes indx;
        Put16(indx, 4);
        indx.push_back(0);
        indx.push_back(0);  // an index of indexes
        Put32(indx, uint32_t(parts));
        PutTag(indx, "01dc");
        indx.resize(24 + 16 * parts, 0);
        Bytes c = Chunk("indx", indx);
        x.insert(x.end(), c.begin(), c.end());
      }
      return x;
    }());
    b.insert(b.end(), a.begin(), a.end());
    b.insert(b.end(), s.begin(), s.end());
    return b;
  }());

  const size_t first = v.splitAt < 0 ? v.frames.size() : size_t(v.splitAt);
  Bytes movi;
  std::vector<std::pair<uint32_t, uint32_t>> index;  // offset from "movi", size
  Bytes frames;
  for (size_t i = 0; i < first; ++i) {
    index.push_back({uint32_t(4 + frames.size()), uint32_t(v.frames[i].size())});
    Bytes c = Chunk("01dc", v.frames[i]);
    frames.insert(frames.end(), c.begin(), c.end());
  }
  // Where frame chunks start in the file: the first part's movie data follows the header list
  // and a JUNK chunk of 14 bytes.
  std::vector<int64_t> at(v.frames.size(), 0);
  const int64_t firstMovieData = 12 + int64_t(hdrl.size()) + 14 + 12;
  for (size_t i = 0; i < first; ++i) at[i] = firstMovieData + index[i].first - 4;
  std::vector<int64_t> standardIndexAt;
  if (v.openDml && !v.recList) {
    standardIndexAt.push_back(firstMovieData + int64_t(frames.size()));
    Bytes ix = StandardIndex(v, 0, first, at);
    frames.insert(frames.end(), ix.begin(), ix.end());
  }
  if (v.recList) {
    Bytes rec = Chunk("00wb", Bytes(3, 0x80));
    rec.insert(rec.end(), frames.begin(), frames.end());
    movi = List("movi", List("rec ", rec));
  } else {
    movi = List("movi", frames);
  }
  Bytes body;
  PutTag(body, "AVI ");
  body.insert(body.end(), hdrl.begin(), hdrl.end());
  Bytes junk = Chunk("JUNK", Bytes(5, 0));
  body.insert(body.end(), junk.begin(), junk.end());
  const size_t moviAt = 8 + body.size() + 8;  // file position of the "movi" tag
  body.insert(body.end(), movi.begin(), movi.end());
  if (v.index != Video::None) {
    Bytes idx;
    for (size_t i = 0; i < index.size(); ++i) {
      const auto [off, size] = index[i];
      PutTag(idx, "01dc");
      Put32(idx, IsKey(v, i) ? 0x10 : 0);
      Put32(idx, v.index == Video::Relative ? off : uint32_t(off + moviAt));
      Put32(idx, size);
    }
    Bytes c = Chunk("idx1", idx);
    body.insert(body.end(), c.begin(), c.end());
  }
  Bytes file = Chunk("RIFF", body);
  if (first < v.frames.size()) {
    Bytes more;
    const int64_t moreAt = int64_t(file.size()) + 24;
    for (size_t i = first; i < v.frames.size(); ++i) {
      at[i] = moreAt + int64_t(more.size());
      Bytes c = Chunk("01dc", v.frames[i]);
      more.insert(more.end(), c.begin(), c.end());
    }
    if (v.openDml) {
      standardIndexAt.push_back(moreAt + int64_t(more.size()));
      Bytes ix = StandardIndex(v, first, v.frames.size(), at);
      more.insert(more.end(), ix.begin(), ix.end());
    }
    Bytes ext = List("AVIX", List("movi", more), "RIFF");
    // List() writes the type first; an extension part is RIFF "AVIX" with a movie list inside.
    file.insert(file.end(), ext.begin(), ext.end());
  }
  if (v.openDml) {
    const size_t indx = size_t(std::search(file.begin(), file.end(), "indx", "indx" + 4) - file.begin());
    for (size_t k = 0; k < standardIndexAt.size(); ++k) {
      Bytes e;
      Put32(e, uint32_t(standardIndexAt[k]));
      Put32(e, 0);
      std::copy(e.begin(), e.end(), file.begin() + std::ptrdiff_t(indx + 8 + 24 + 16 * k));
    }
  }
  return file;
}

// A 24-bit bottom-up frame of one colour.
Bytes Solid24(int w, int h, TRGB c) {
  const int stride = (w * 3 + 3) / 4 * 4;
  Bytes f(size_t(stride * h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &f[size_t(y * stride + x * 3)];
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
  return f;
}

bool LoadAvi(TImageIO& io, const Bytes& file, int index, const TempDir& tmp) {
  const std::string name = tmp.file("v.avi");
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  io.Params.SetImageIndex(index);
  return io.LoadFile(name);
}

}  // namespace

// First frames of the corpus against ffmpeg.
TEST(AviRead, CorpusFirstFramesMatchFfmpeg) {
  const bool ffmpeg = HaveTool("ffmpeg") && HaveTool("pngtopam");
  const std::map<std::string, int> counts = {{"test.avi", 20}};
  TempDir tmp;
  int compared = 0;
  for (const auto& f : CorpusFiles("avi")) {
    const std::string name = f.filename().string();
    TImageIO io;
    const bool ok = io.LoadFile(f.string());
    ASSERT_TRUE(ok) << name;
    EXPECT_EQ(io.Params.FileType, ioAVI);
    EXPECT_EQ(io.IEBitmap()->PixelFormat(), ie24RGB) << name;
    EXPECT_EQ(io.Params.ImageCount, counts.count(name) ? counts.at(name) : 3) << name;
    if (!ffmpeg) continue;
    const std::string png = tmp.file(name + ".png");
    ASSERT_EQ(testutil::Run("ffmpeg -v error -y -i " + Shell(f.string()) + " -frames:v 1 " + Shell(png)), 0);
    RefImage ref;
    ASSERT_TRUE(DecodeWith("pngtopam " + Shell(png), ref));
    // Motion-JPEG: two JPEG decoders' upsampling and rounding. 16-bit colours: ffmpeg repeats
    // the top bits of a 5-bit channel where we round value * 255 / 31 (3 reads 24, not 25).
    const bool sixteen = name.find("16") != std::string::npos;
    const int tolerance = name.find("mjpeg") != std::string::npos || name == "test.avi" ? 4 : sixteen ? 1 : 0;
    EXPECT_LE(MaxDiff(ToRGB(*io.IEBitmap()), ref), tolerance) << name;
    ++compared;
  }
  EXPECT_TRUE(!ffmpeg || compared == 11) << compared;
}

// Where frames are found: legacy index (offsets from the movie tag or from the file start), a walk
// of the movie list with "rec " groups, OpenDML extension parts walked or found through their
// index; dropped frames repeat the last.
TEST(AviRead, FramesFoundByIndexOrWalk) {
  const TRGB red{0, 0, 255}, green{0, 255, 0}, blue{255, 0, 0};
  struct Case {
    const char* name;
    Video::Index index;
    bool rec;
    int split;
    bool drop;
    bool openDml = false;
  };
  const Case cases[] = {
      {"relative index", Video::Relative, false, -1, false}, {"absolute index", Video::Absolute, false, -1, false},
      {"walk with rec list", Video::None, true, -1, false},  {"OpenDML parts", Video::Relative, false, 2, false},
      {"dropped frame", Video::Relative, false, -1, true},   {"dropped frame, walk", Video::None, false, -1, true},
      {"OpenDML index", Video::Relative, false, 2, true, true},
      {"OpenDML index of one part", Video::None, false, -1, false, true},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    Video v;
    v.width = 3;  // rows of 9 bytes padded to 12
    v.index = c.index;
    v.recList = c.rec;
    v.splitAt = c.split;
    v.openDml = c.openDml;
    v.frames = {Solid24(3, 2, red), c.drop ? Bytes() : Solid24(3, 2, green), Solid24(3, 2, blue)};
    const Bytes file = MakeAvi(v);
    const TRGB want[] = {red, c.drop ? red : green, blue};
    for (int i = 0; i < 3; ++i) {
      TImageIO io;
      ASSERT_TRUE(LoadAvi(io, file, i, tmp)) << c.name << " frame " << i;
      EXPECT_EQ(io.Params.ImageCount, 3) << c.name;
      EXPECT_EQ(io.IEBitmap()->GetPixelRGB(0, 0), want[i]) << c.name << " frame " << i;
      EXPECT_EQ(io.IEBitmap()->GetPixelRGB(2, 1), want[i]) << c.name << " frame " << i;
    }
    TImageIO past;
    EXPECT_FALSE(LoadAvi(past, file, 3, tmp)) << c.name;
  }
}

// Uncompressed layouts decoded exactly: palettes below 8 bits, 5-6-5 and 10-10-10 bit fields,
// top-down rows, unpadded gray.
TEST(AviRead, UncompressedLayouts) {
  TempDir tmp;
  auto load = [&](const Video& v, TImageIO& io) { return LoadAvi(io, MakeAvi(v), 0, tmp); };
  {
    Video v;
    v.width = 3;
    v.bits = 4;
    v.palette = {{0, 0, 0}, {10, 20, 30}, {40, 50, 60}};
    v.frames = {Bytes{0x12, 0x00, 0, 0, 0x21, 0x10, 0, 0}};  // bottom row first
    TImageIO io;
    ASSERT_TRUE(load(v, io));
    TIEBitmap& b = *io.IEBitmap();
    EXPECT_EQ(b.GetPixelRGB(0, 0), (TRGB{40, 50, 60}));
    EXPECT_EQ(b.GetPixelRGB(1, 0), (TRGB{10, 20, 30}));
    EXPECT_EQ(b.GetPixelRGB(2, 0), (TRGB{10, 20, 30}));
    EXPECT_EQ(b.GetPixelRGB(0, 1), (TRGB{10, 20, 30}));
    EXPECT_EQ(b.GetPixelRGB(2, 1), (TRGB{0, 0, 0}));
  }
  {
    Video v;
    v.width = 4;
    v.height = -1;
    v.bits = 16;
    v.compression = 3;
    v.masks = {0xF800, 0x07E0, 0x001F};
    v.frames = {Bytes{0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x10, 0x84}};
    TImageIO io;
    ASSERT_TRUE(load(v, io));
    TIEBitmap& b = *io.IEBitmap();
    EXPECT_EQ(b.GetPixelRGB(0, 0), (TRGB{0, 0, 255}));
    EXPECT_EQ(b.GetPixelRGB(1, 0), (TRGB{0, 255, 0}));
    EXPECT_EQ(b.GetPixelRGB(2, 0), (TRGB{255, 0, 0}));
    EXPECT_EQ(b.GetPixelRGB(3, 0), (TRGB{132, 130, 132}));
  }
  {
    // Channels wider than a byte are scaled too: of 10 bits 1023 is 255, 1020 is 254, 512 is 128,
    // 3 is 1 and 1 is 0.
    Video v;
    v.width = 2;
    v.height = -1;
    v.bits = 32;
    v.compression = 3;
    v.masks = {0x3FF00000, 0xFFC00, 0x3FF};
    const uint32_t a = (1023u << 20) | (3u << 10) | 512u, b = (1u << 20) | (1020u << 10);
    v.frames = {Bytes{uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24), uint8_t(b), uint8_t(b >> 8),
                      uint8_t(b >> 16), uint8_t(b >> 24)}};
    TImageIO io;
    ASSERT_TRUE(load(v, io));
    EXPECT_EQ(io.IEBitmap()->GetPixelRGB(0, 0), (TRGB{128, 1, 255}));
    EXPECT_EQ(io.IEBitmap()->GetPixelRGB(1, 0), (TRGB{0, 254, 0}));
  }
  {
    Video v;
    v.width = 3;
    v.height = 2;
    v.bits = 8;
    v.compression = 0x30303859;  // "Y800": top-down, rows not padded
    v.frames = {Bytes{0, 100, 200, 50, 60, 70}};
    TImageIO io;
    ASSERT_TRUE(load(v, io));
    EXPECT_EQ(io.IEBitmap()->GetPixelRGB(2, 0), (TRGB{200, 200, 200}));
    EXPECT_EQ(io.IEBitmap()->GetPixelRGB(0, 1), (TRGB{50, 50, 50}));
  }
}

bool LibavcodecBuilt() {
  TAviVideo cinepak;
  cinepak.Compression = 0x64697663;  // "cvid"
  return AviLibavDecodes(cinepak);
}

// Frames of the codecs read through libavcodec against ffmpeg's decoding of the same files: the
// first, one inside the second group of pictures (not a key frame; a B-frame shown before a
// frame stored ahead of it where the codec has them) and the last, which such decoders hand out
// only when flushed. Codec tables in the format data (HuffYUV, Ut Video), a palette (ZMBV),
// lossless JPEG of red, green and blue.
TEST(AviRead, LibavcodecFramesMatchFfmpeg) {
  if (!LibavcodecBuilt()) GTEST_SKIP() << "built without libavcodec";
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  const fs::path dir = SourceDir() / "tests" / "fixtures" / "avi";
  const std::map<std::string, int> frames = {
      {"cinepak.avi", 8},   {"mpeg4-bframes.avi", 8}, {"msmpeg4v2.avi", 8}, {"msmpeg4v3.avi", 8},
      {"h264-bframes.avi", 8}, {"ffv1.avi", 8},       {"zmbv-palette.avi", 8}, {"huffyuv.avi", 3},
      {"ffvhuff.avi", 3},   {"utvideo.avi", 3},       {"ljpeg.avi", 3},
  };
  for (const auto& [name, count] : frames) {
    const std::string file = (dir / name).string();
    for (int k : {0, count == 8 ? 5 : 1, count - 1}) {
      SCOPED_TRACE(name + " frame " + std::to_string(k));
      TImageIO io;
      io.Params.SetImageIndex(k);
      ASSERT_TRUE(io.LoadFile(file));
      EXPECT_EQ(io.Params.ImageCount, count);
      RefImage ref;
      ASSERT_TRUE(DecodeWith("ffmpeg -v error -i " + Shell(file) + " -vf " + Shell("select=eq(n\\," + std::to_string(k) + ")") +
                                 " -frames:v 1 -f image2pipe -c:v ppm -",
                             ref));
      EXPECT_EQ(MaxDiff(ToRGB(*io.IEBitmap()), ref), 0);
    }
  }
}

// The chunks handed to libavcodec for a frame: from the key frame before the last one at or
// before it (frames stored after a key frame may show before it and refer to the frames before),
// to a few past it (frames a decoder holds back), from the legacy index, from the OpenDML one,
// and from the first frame when no index says which frames are key frames.
TEST(AviRead, KeyFramesBoundTheChunksDecoded) {
  if (!LibavcodecBuilt()) GTEST_SKIP() << "built without libavcodec";
  Video v;
  v.compression = 0x64697663;  // "cvid"
  for (int i = 0; i < 40; ++i) {
    v.frames.push_back(i == 6 ? Bytes() : Bytes(size_t(3 + i), uint8_t(i)));  // frame 6 dropped
    v.keys.push_back(i % 4 == 0);
  }
  struct Case {
    const char* name;
    Video::Index index;
    int split;
    bool openDml;
  } cases[] = {{"legacy index", Video::Relative, -1, false},
               {"OpenDML index", Video::None, 20, true},
               {"no index", Video::None, -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v.index = c.index;
    v.splitAt = c.split;
    v.openDml = c.openDml;
    const Bytes file = MakeAvi(v);
    for (int want : {2, 9, 30}) {
      SCOPED_TRACE(want);
      TIEMemoryStream ms(file.data(), int64_t(file.size()));
      TAviVideo found;
      ASSERT_TRUE(AviLocateFrame(ms, want, found));
      EXPECT_EQ(found.FrameCount, 40);
      const int from = c.index == Video::None && !c.openDml ? 0 : std::max(0, want / 4 * 4 - 4);
      const int to = std::min(39, want + 24);
      ASSERT_EQ(found.Chunks.size(), size_t(to - from + 1));
      EXPECT_EQ(found.Wanted, size_t(want - from));
      EXPECT_EQ(found.CodedBefore, from > 6 ? from - 1 : from);
      for (int i = from; i <= to; ++i) {
        const TAviChunk& chunk = found.Chunks[size_t(i - from)];
        EXPECT_EQ(chunk.Size, int64_t(v.frames[size_t(i)].size())) << i;
        if (chunk.Size) {
          EXPECT_EQ(file[size_t(chunk.Pos)], uint8_t(i)) << i;
        }
        EXPECT_EQ(chunk.Key, c.index != Video::None || c.openDml ? i % 4 == 0 : false) << i;
      }
    }
  }
}

// Run-length frames of 8-bit streams go to libavcodec with the stream's palette.
TEST(AviRead, RunLengthFramesKeepThePalette) {
  if (!LibavcodecBuilt()) GTEST_SKIP() << "built without libavcodec";
  TempDir tmp;
  Video v;
  v.width = 4;
  v.height = 2;
  v.bits = 8;
  v.compression = 1;  // RLE8
  v.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  // Bottom row: four of index 1. Top row: indexes 2, 1, 0 as they are, then one of index 2.
  v.frames = {Bytes{4, 1, 0, 0, 0, 3, 2, 1, 0, 0, 1, 2, 0, 1}};
  TImageIO io;
  ASSERT_TRUE(LoadAvi(io, MakeAvi(v), 0, tmp));
  TIEBitmap& b = *io.IEBitmap();
  const int top[] = {2, 1, 0, 2};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(b.GetPixelRGB(x, 0), v.palette[size_t(top[x])]) << x;
    EXPECT_EQ(b.GetPixelRGB(x, 1), v.palette[1]) << x;
  }
}

// Refused cleanly: other codecs, frames the file does not hold, sizes the data cannot justify,
// files without video.
// Microsoft Video 1 frames are changes to the frame before: every frame of ffmpeg's 16-bit clip
// (later ones skip the blocks that stay) against ffmpeg's own decoding.
TEST(AviRead, MsVideo1FramesMatchFfmpeg) {
  if (!HaveTool("ffmpeg") || !HaveTool("pngtopam")) GTEST_SKIP() << "ffmpeg missing";
  TempDir tmp;
  const std::string clip = tmp.file("clip.avi");
  ASSERT_EQ(testutil::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 8 -c:v msvideo1 " +
                          Shell(clip)),
            0);
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    TImageIO io;
    io.Params.SetImageIndex(k);
    ASSERT_TRUE(io.LoadFile(clip));
    EXPECT_EQ(io.Params.ImageCount, 8);
    const std::string png = tmp.file("f.png");
    ASSERT_EQ(testutil::Run("ffmpeg -v error -y -i " + Shell(clip) + " -vf " + Shell("select=eq(n\\," + std::to_string(k) + ")") +
                            " -frames:v 1 " + Shell(png)),
              0);
    RefImage ref;
    ASSERT_TRUE(DecodeWith("pngtopam " + Shell(png), ref));
    EXPECT_LE(MaxDiff(ToRGB(*io.IEBitmap()), ref), 1);  // 5-bit colours, as in the corpus test
  }
}

// 8-bit Microsoft Video 1 by hand, an 8 x 4 picture of two blocks: one colour and two colours,
// then a skipped block and eight colours (two per quarter), then a dropped frame.
TEST(AviRead, MsVideo1PaletteBlocks) {
  TempDir tmp;
  Video v;
  v.width = 8;
  v.height = 4;
  v.bits = 8;
  v.compression = 0x4D415243;  // "CRAM"
  for (int i = 0; i < 8; ++i) v.palette.push_back(TRGB{uint8_t(10 * i), uint8_t(20 * i), uint8_t(30 * i)});
  v.frames = {{2, 0x80, 0x0F, 0x00, 5, 6}, {1, 0x84, 0x00, 0x90, 0, 1, 2, 3, 4, 5, 6, 7}, {}};
  const Bytes file = MakeAvi(v);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    TImageIO io;
    ASSERT_TRUE(LoadAvi(io, file, k, tmp));
    TIEBitmap& b = *io.IEBitmap();
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) {
        const int py = 3 - y, px = x - 4;  // block rows count from the bottom
        int want = 2;
        if (x >= 4 && k == 0) want = py == 0 ? 5 : 6;  // a set flag picks the first colour
        if (x >= 4 && k > 0) want = ((py & 2) << 1) + (px & 2) + ((py == 3 && (px == 0 || px == 3)) ? 0 : 1);
        EXPECT_EQ(b.GetPixelRGB(x, y), v.palette[size_t(want)]) << x << "," << y;
      }
  }
}

TEST(AviRead, BrokenFilesRefused) {
  TempDir tmp;
  Video unknown;
  unknown.compression = 0x5A5A5A5A;  // "ZZZZ": no codec knows it
  unknown.frames = {Bytes(40, 1)};
  // Codecs of libavcodec: frames it cannot decode, a size the frames cannot justify (refused
  // before the decoder is asked).
  Video garbage = unknown;
  garbage.compression = 0x34363248;  // "H264"
  Video hugeCoded = garbage;
  hugeCoded.compression = 0x64697663;  // "cvid"
  hugeCoded.width = 30000;
  hugeCoded.height = 30000;
  Video huge;
  huge.width = 100000;
  huge.height = 100000;
  huge.frames = {Bytes(64, 0)};
  Video cut;
  cut.frames = {Solid24(4, 2, {1, 2, 3})};
  Bytes cutFile = MakeAvi(cut);
  cutFile.resize(cutFile.size() - 30);  // inside the only frame, and the index is gone
  for (const Bytes& file : {MakeAvi(unknown), MakeAvi(garbage), MakeAvi(hugeCoded), MakeAvi(huge), cutFile}) {
    TImageIO io;
    io.IEBitmap()->Allocate(5, 5, ie24RGB);
    EXPECT_FALSE(LoadAvi(io, file, 0, tmp));
    EXPECT_EQ(io.IEBitmap()->Width(), 5);
  }
  for (const auto& f : CorpusFiles("bad")) {
    if (f.filename().string().rfind("avi_", 0) != 0) continue;
    TImageIO io;
    EXPECT_FALSE(io.LoadFile(f.string())) << f;
  }
}

// A params read counts the frames and leaves the buffer alone.
TEST(AviRead, ParamsRead) {
  TImageIO io;
  io.ReadFileParamsFormat((CorpusDir() / "avi" / "test.avi").string(), ioAVI);
  EXPECT_EQ(io.Params.FileType, ioAVI);
  EXPECT_EQ(io.Params.ImageCount, 20);
  EXPECT_EQ(io.Params.Width, 32);
  EXPECT_EQ(io.Params.Height, 24);
  EXPECT_TRUE(io.IEBitmap()->IsEmpty());
}
