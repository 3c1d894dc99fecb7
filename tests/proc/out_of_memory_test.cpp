// Resample and Rotate when the heap refuses the result: the image and its alpha plane stay as
// they were, never half replaced. Writers whose copies are refused fail their write.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/core/globals.h"
#include "imaging/core/imageio.h"
#include "imaging/proc/imageproc.h"
#include "tests/core/globals_guard.h"

namespace {

// Every block over `bytes` is refused from here on, as by a full heap: no split, no file.
class HeapCap {
 public:
  explicit HeapCap(int64_t bytes) {
    TIEGlobalSettings& gs = IEGlobalSettings();
    gs.MaxMemoryBlock = bytes;
    gs.SplitMemory = false;
    gs.FileFallback = false;
  }

 private:
  GlobalsGuard guard_;
};

struct Snapshot {
  TIEPixelFormat format = ieUndefined;
  int width = 0, height = 0, alphaWidth = -1, alphaHeight = -1;
  std::vector<uint8_t> rows, alpha;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(TIEBitmap& b) {
  Snapshot s;
  s.format = b.PixelFormat();
  s.width = b.Width();
  s.height = b.Height();
  for (int y = 0; y < b.Height(); ++y) s.rows.insert(s.rows.end(), b.Scanline(y), b.Scanline(y) + b.RowLength());
  if (b.HasAlphaChannel()) {
    TIEBitmap* a = b.AlphaChannel();
    s.alphaWidth = a->Width();
    s.alphaHeight = a->Height();
    for (int y = 0; y < a->Height(); ++y) s.alpha.insert(s.alpha.end(), a->Scanline(y), a->Scanline(y) + a->Width());
  }
  return s;
}

// 40 x 40 random pixels with a random alpha plane.
void Noise(TIEBitmap& b, TIEPixelFormat f) {
  ASSERT_TRUE(b.Allocate(40, 40, f));
  std::mt19937 rng(7);
  for (int y = 0; y < 40; ++y)
    for (int64_t i = 0; i < b.RowLength(); ++i) b.Scanline(y)[i] = uint8_t(rng());
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) b.AlphaChannel()->Scanline(y)[x] = uint8_t(rng());
  b.AlphaChannel()->Full = false;
}

// Blocks are the rows plus 128 bytes: a 40 x 40 image takes 448 (ie1g), 1728 (ie8g, alpha) or
// 4928 bytes (ie24RGB). Each cap lets the old image be put back but refuses the new pixels, or
// only the new alpha plane (a 1-bit image's plane is larger than the image).
struct Case {
  const char* what;
  TIEPixelFormat format;
  int64_t cap;
};
const Case kCases[] = {
    {"colour", ie24RGB, 6000},
    {"grey", ie8g, 2000},
    {"alpha plane of a 1-bit image", ie1g, 2000},
};

}  // namespace

TEST(OutOfMemory, ResampleLeavesTheImageAsItWas) {
  for (const Case& c : kCases)
    for (TResampleFilter filter : {rfNone, rfFastLinear, rfBilinear, rfLanczos3}) {
      SCOPED_TRACE(testing::Message() << c.what << ", filter " << int(filter));
      TIEBitmap b;
      Noise(b, c.format);
      const Snapshot before = Take(b);
      TImageProc proc;
      proc.AttachBitmap(&b);
      {
        HeapCap cap(c.cap);
        proc.Resample(80, 80, filter);
      }
      EXPECT_TRUE(Take(b) == before);
      proc.Resample(80, 80, filter);  // with room it goes through
      EXPECT_EQ(b.Width(), 80);
      EXPECT_EQ(b.AlphaChannel()->Width(), 80);
    }
}

TEST(OutOfMemory, RotateLeavesTheImageAsItWas) {
  for (const Case& c : kCases)
    for (int mode : {0, 1, 2})
      for (double angle : {30.0, 100.0}) {  // 100 degrees is a quarter turn and then 10 more
        SCOPED_TRACE(testing::Message() << c.what << ", mode " << mode << ", " << angle << " degrees");
        TIEBitmap b;
        Noise(b, c.format);
        const Snapshot before = Take(b);
        TImageProc proc;
        proc.AttachBitmap(&b);
        {
          HeapCap cap(c.cap);
          proc.Rotate(angle, mode, clWhite);
        }
        EXPECT_TRUE(Take(b) == before);
        proc.Rotate(angle, mode, clWhite);
        EXPECT_GT(b.Width(), 40);
        EXPECT_EQ(b.AlphaChannel()->Width(), b.Width());
      }
}

// Writers whose conversion copy cannot be had: a failed write, never a crash or a file that
// claims success and does not read back. Every writer, from every pixel format, at every depth
// a program asks for.
TEST(OutOfMemory, WritersFailCleanly) {
  const TIEPixelFormat formats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ieRGB48, ieCIELab, ie32RGB};
  struct Depth {
    int bits, samples;
  } const depths[] = {{8, 3}, {8, 1}, {4, 1}, {1, 1}};
  int writers = 0;
  for (const TIEFileFormatInfo* fi : IEFileFormats()) {
    const TIECodec* codec = FindCodec(fi->FileType);
    if (!codec || !codec->Write) continue;
    ++writers;
    for (TIEPixelFormat f : formats)
      for (const Depth& d : depths) {
        SCOPED_TRACE(testing::Message() << fi->FullName << ", format " << int(f) << ", " << d.bits << "x"
                                        << d.samples);
        TImageIO io;
        TIEBitmap& b = *io.IEBitmap();
        Noise(b, f);
        if (f == ie8p) b.PaletteUsed = 256;
        io.Params.BitsPerSample = d.bits;
        io.Params.SamplesPerPixel = d.samples;
        TIEMemoryStream out;
        {
          HeapCap cap(256);  // no 40 x 40 copy in any format
          try {
            io.SaveToStream(out, fi->FileType);
          } catch (const EIEException&) {
            continue;  // the library errors writers may raise
          }
        }
        if (io.Aborting) continue;
        TImageIO back;
        ASSERT_TRUE(back.LoadFromBuffer(out.Data(), out.Size(), fi->FileType)) << "written without error";
        EXPECT_EQ(back.IEBitmap()->Width(), 40);
      }
  }
  EXPECT_GE(writers, 7);
}
