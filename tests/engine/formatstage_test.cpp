/*
 * Checks PrepareForOutputFormat, which takes a view, an output extension, the app settings and a
 * status sink, and readies the view for that format: it converts pixels and sets depth and encoder
 * fields in the view's IO params. Each case builds a fresh 1-bit Dest, makes one call, then reads
 * the recorded status lines, the pixel format, the depth fields and the format's encoder fields.
 * Settings indexes pick entries from a fixed table per format. An unknown extension, or an index
 * past its table, leaves pixels and fields as they were and reports nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/formatstage.h"
#include "imaging/proc/imagevect.h"

namespace {

// Records only status lines, so a test can compare the exact lines a conversion announces.
// Progress and visibility calls do nothing.
class LineSink : public TStatusSink {
 public:
  std::vector<std::string> lines;
  void Clear() override { lines.clear(); }
  void AddLine(const std::string& line) override { lines.push_back(line); }
  void Refresh() override {}
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  void Show() override {}
  void Hide() override {}
};

// A 1-bit source as a reader leaves it, so that every promotion and reduction has work to do.
struct Dest {
  TImageVect view;
  LineSink sink;
  int repaints = 0;
  // Each row's first byte is 0xF0, so the bitmap holds both black and white pixels. The params
  // claim 1 bit and 1 sample, matching the bitmap.
  Dest() {
    TIEBitmap* b = view.IEBitmap();
    b->Allocate(20, 10, ie1g);
    for (int y = 0; y < 10; ++y) b->Scanline(y)[0] = 0xF0;
    view.IO().Params.BitsPerSample = 1;
    view.IO().Params.SamplesPerPixel = 1;
    // Counts change notifications. Every conversion case expects at least one.
    view.OnChange = [this] { ++repaints; };
  }
  TIOParamsVals& P() { return view.IO().Params; }
};

}  // namespace

TEST(FormatStage, BmpChoices) {
  struct Case {
    int index;
    const char* line;
    TIEPixelFormat format;
    int bits, samples;
  } cases[] = {
      {0, "Converting to 24 bit  ...", ie24RGB, 8, 3},
      {1, "Converting to 65536 colors ...", ie24RGB, 1, 1},  // depth fields untouched
      {2, "Converting to 256 colors ...", ie24RGB, 8, 1},
      {3, "Converting to 16 colors ...", ie24RGB, 4, 1},
      {4, "Converting to black & white ordered ...", ie1g, 1, 1},
  };
  // A fresh Dest per case keeps one conversion's result from reaching the next.
  for (const Case& c : cases) {
    Dest d;
    TAppSettings s;
    s.BMPColorIndex = c.index;
    PrepareForOutputFormat(d.view, ".BMP", s, d.sink);
    EXPECT_EQ(d.sink.lines, std::vector<std::string>{c.line}) << c.index;
    EXPECT_EQ(d.view.IEBitmap()->PixelFormat(), c.format) << c.index;
    EXPECT_EQ(d.P().BitsPerSample, c.bits) << c.index;
    EXPECT_EQ(d.P().SamplesPerPixel, c.samples) << c.index;
    // A conversion must notify the view so it repaints.
    EXPECT_GE(d.repaints, 1) << c.index;
  }
}

TEST(FormatStage, GifChoices) {
  const int colors[] = {256, 128, 64, 32, 16, 8, 4};
  // Indexes 0 to 6 take color counts from the table, halving from 256. Index 7 is ordered black
  // and white, which leaves a 1-bit bitmap.
  for (int i = 0; i < 8; ++i) {
    Dest d;
    TAppSettings s;
    s.GIFColorIndex = i;
    PrepareForOutputFormat(d.view, ".gif", s, d.sink);
    std::string expected =
        i < 7 ? "Converting to " + std::to_string(colors[i]) + " colors ..." : "Converting to black & white ordered ...";
    EXPECT_EQ(d.sink.lines, std::vector<std::string>{expected});
    EXPECT_EQ(d.view.IEBitmap()->PixelFormat(), i < 7 ? ie24RGB : ie1g);
  }
}

TEST(FormatStage, PngJpegTiffSetEncoderFields) {
  {
    Dest d;
    TAppSettings s;
    s.PNGCompressionIndex = 9;
    // The filter starts at 5 so the test sees it overwritten by the settings' filter: index 0
    // gives code 0.
    d.P().PngFilter = 5;
    PrepareForOutputFormat(d.view, ".png", s, d.sink);
    EXPECT_TRUE(d.sink.lines.empty());
    EXPECT_EQ(d.P().PngCompression, 9);
    EXPECT_EQ(d.P().PngFilter, 0);
    EXPECT_FALSE(d.P().PngReduce);
    // PNG promotes the 1-bit source to 24-bit RGB and sets the depth fields to match, without a
    // status line.
    EXPECT_EQ(d.P().BitsPerSample, 8);
    EXPECT_EQ(d.P().SamplesPerPixel, 3);
    EXPECT_EQ(d.view.IEBitmap()->PixelFormat(), ie24RGB);
  }
  // The row filter choice (none, sub, up, average, paeth, adaptive) in the writer's codes.
  const int filter[] = {0, 1, 3, 4, 2, 5, 0};
  for (int i = 0; i < 7; ++i) {
    Dest d;
    TAppSettings s;
    s.PNGFilter = i;
    PrepareForOutputFormat(d.view, ".png", s, d.sink);
    EXPECT_EQ(d.P().PngFilter, filter[i]) << i;
  }
  // Quality index 0 gives 0, indexes 1 to 6 give 5 to 10, and later indexes step by 5 up to 100.
  // For example, index 7 gives 15.
  const int quality[] = {0, 5, 6, 7, 8, 9, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100};
  for (int i = 0; i < 25; ++i) {
    Dest d;
    TAppSettings s;
    s.JPGQualityIndex = i;
    PrepareForOutputFormat(d.view, ".jpg", s, d.sink);
    EXPECT_EQ(d.P().JpegQuality, quality[i]);
    EXPECT_TRUE(d.sink.lines.empty());
  }
  // The lossless size switches follow the settings both ways, whatever the holder had before.
  for (const bool on : {true, false}) {
    Dest d;
    TAppSettings s;
    s.JPGOptimize = s.JPGProgressive = s.PNGReduce = on;
    // Each field starts opposite to its setting, so a switch that was left unset would fail.
    d.P().JpegOptimalHuffman = d.P().JpegProgressive = d.P().PngReduce = !on;
    PrepareForOutputFormat(d.view, ".jpg", s, d.sink);
    EXPECT_EQ(d.P().JpegOptimalHuffman, on);
    EXPECT_EQ(d.P().JpegProgressive, on);
    PrepareForOutputFormat(d.view, ".png", s, d.sink);
    EXPECT_EQ(d.P().PngReduce, on);
  }
  // TIFF indexes 0 to 5 pass through unchanged, and index 6 gives 8.
  const int tiff[] = {0, 1, 2, 3, 4, 5, 8};
  for (int i = 0; i < 7; ++i) {
    Dest d;
    TAppSettings s;
    s.TIFFCompressionIndex = i;
    PrepareForOutputFormat(d.view, ".tif", s, d.sink);
    EXPECT_EQ(d.P().TiffCompression, tiff[i]);
    // TIFF keeps the source's pixels and depth.
    EXPECT_EQ(d.P().BitsPerSample, 1) << "depth follows the source";
    EXPECT_TRUE(d.sink.lines.empty());
  }
}

// Unknown extensions are mixed with known ones whose own index is one past its table: BMP 5, GIF
// 8, PNG 10, JPEG 25 and TIFF 7. The in-range indexes for other formats in the same row show that
// only the extension's own index counts.
TEST(FormatStage, NothingForOtherTypesOrIndexesOutsideTheTables) {
  struct Case {
    const char* ext;
    int bmp, gif, png, jpg, tiff;
  } cases[] = {
      {".pcx", 2, 0, 9, 22, 5}, {".tga", 4, 7, 0, 0, 0}, {".bmp", 5, 0, 9, 22, 0}, {".gif", 0, 8, 9, 22, 0},
      {".png", 0, 0, 10, 22, 0}, {".jpg", 0, 0, 9, 25, 0}, {".tif", 0, 0, 9, 22, 7},
  };
  for (const Case& c : cases) {
    Dest d;
    TAppSettings s;
    s.BMPColorIndex = c.bmp;
    s.GIFColorIndex = c.gif;
    s.PNGCompressionIndex = c.png;
    s.JPGQualityIndex = c.jpg;
    s.TIFFCompressionIndex = c.tiff;
    // The params are copied before the call, so unchanged encoder fields can be compared
    // afterwards.
    TIOParamsVals before = d.P();
    PrepareForOutputFormat(d.view, c.ext, s, d.sink);
    EXPECT_TRUE(d.sink.lines.empty()) << c.ext;
    EXPECT_EQ(d.view.IEBitmap()->PixelFormat(), ie1g) << c.ext;
    EXPECT_EQ(d.P().JpegQuality, before.JpegQuality) << c.ext;
    EXPECT_EQ(d.P().PngCompression, before.PngCompression) << c.ext;
    EXPECT_EQ(d.P().TiffCompression, before.TiffCompression) << c.ext;
  }
}
