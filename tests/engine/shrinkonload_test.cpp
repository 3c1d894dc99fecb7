// Shrink on load and images handed on without a copy: the run's outputs against the exact path.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/conversion.h"
#include "engine/effects.h"
#include "engine/formatstage.h"
#include "imaging/core/imageio.h"
#include "imaging/core/registry.h"
#include "imaging/proc/imagevect.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

// RunConversion needs a status sink; this one discards every call, so the runs print nothing.
class QuietSink : public TStatusSink {
 public:
  void Clear() override {}
  void AddLine(const std::string&) override {}
  void Refresh() override {}
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  void Show() override {}
  void Hide() override {}
};

// Photo-like content: smooth light, soft-edged discs of colour and fine noise, saved at quality 90.
void MakePhoto(const fs::path& path, int w, int h, uint32_t seed) {
  TImageIO io;
  TIEBitmap& bmp = *io.IEBitmap();
  ASSERT_TRUE(bmp.Allocate(w, h, ie24RGB));
  uint32_t s = seed;
  // A linear congruential step on s, so each seed draws the same picture every time; dropping the
  // low 8 bits before the modulo keeps the result in 0..n-1.
  auto next = [&s](int n) {
    s = s * 1664525u + 1013904223u;
    return int((s >> 8) % uint32_t(n));
  };
  struct Disc {
    double x, y, r;
    int c[3];
  };
  std::vector<Disc> discs(14);
  // Each disc gets a random centre, a radius from 20 up to 19 + w/5, and a random colour.
  for (Disc& d : discs) d = {double(next(w)), double(next(h)), double(20 + next(w / 5)), {next(256), next(256), next(256)}};
  for (int y = 0; y < h; ++y) {
    uint8_t* p = bmp.Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
      double v[3] = {60.0 + 120.0 * x / w, 40.0 + 150.0 * y / h, 90.0 + 60.0 * (x + y) / (w + h)};
      for (const Disc& d : discs) {
        // Edges three pixels soft, like a lens draws them.
        const double a = std::clamp((d.r - std::hypot(x - d.x, y - d.y)) / 3.0, 0.0, 1.0);
        // Pulls each channel 80% of the way toward the disc colour, scaled by how far inside the
        // soft edge the pixel lies.
        for (int c = 0; c < 3; ++c) v[c] += (d.c[c] - v[c]) * a * 0.8;
      }
      // next(9)-4 adds noise from -4 to +4, and the clamp keeps the sum a valid byte.
      for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::clamp(int(v[c]) + next(9) - 4, 0, 255));
    }
  }
  bmp.Scanline(0);
  io.Params.JpegQuality = 90;
  io.SaveFile(path.string());
  // Aborting stays false only if the save went through.
  ASSERT_FALSE(io.Aborting);
}

// Compares two images after conversion to RGB. A width or pixel-count mismatch returns 0, which
// fails any threshold. Identical images return 99 instead of dividing by zero. Example: a mean
// squared error of 6.5 gives 10*log10(65025/6.5), about 40 dB, the bar used below.
double Psnr(TIEBitmap& a, TIEBitmap& b) {
  const testutil::RefImage ra = testutil::ToRGB(a), rb = testutil::ToRGB(b);
  if (ra.pixels.size() != rb.pixels.size() || ra.width != rb.width) return 0;
  double sum = 0;
  for (size_t i = 0; i < ra.pixels.size(); ++i) {
    const double d = double(ra.pixels[i]) - double(rb.pixels[i]);
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / double(ra.pixels.size())));
}

struct Converted {
  TIEBitmap image;
  int scaleUsed = 0;  // the JPEG reader's denominator for the last file
};

// Converts one file to a 24-bit BMP with the effects given, and reads the output back.
void Convert(const fs::path& file, const fs::path& outDir, const TEffectSettings& fx, bool shrink, bool handOver,
             Converted& result) {
  TAppSettings s;
  s.OutputFormat = 0;  // BMP
  s.BMPColorIndex = 0;
  s.OutputSameAsInput = false;
  s.OutputFolder = outDir.string();
  s.OverwriteFile = true;
  fs::create_directories(outDir);
  TConversionStages stages;
  // fx is captured by reference; it outlives the run because RunConversion returns before Convert
  // does.
  stages.Effects = [&fx](TImageView& source, TImageVect& dest) { ApplyEffects(fx, source, dest); };
  stages.Format = PrepareForOutputFormat;
  // Only when shrinking is a read target supplied; without one the reader decodes at full size.
  if (shrink) stages.ReadTarget = [&fx](int32_t w, int32_t h) { return ShrinkOnLoadTarget(fx, w, h); };
  TRunOptions options;
  options.HandOverImage = handOver;
  TImageView source;
  TImageVect dest;
  QuietSink sink;
  const TRunSummary summary =
      RunConversion({{file.filename().string(), file.parent_path().string()}}, s, source, dest, stages, sink, options);
  // A failed ASSERT here returns from Convert only, so the caller goes on with an empty result and
  // its own checks fail.
  ASSERT_EQ(summary.Rows, std::vector<TRowOutcome>{TRowOutcome::Written});
  // Read from the shared source view after the run, so it reports the scale used for the one file
  // converted.
  result.scaleUsed = source.IO().Params.JpegScaleUsed;
  TImageIO back;
  ASSERT_TRUE(back.LoadFile((outDir / (file.stem().string() + ".bmp")).string()));
  result.image.Assign(*back.IEBitmap());
}

// Argument a is the width, the percentage or the side length depending on mode; b is the height in
// pixel mode or the PredefinedSide selector otherwise.
TEffectSettings Resize(TResizeMode mode, int a, int b = 0) {
  TEffectSettings fx;
  fx.ResizeEnabled = true;
  fx.ResampleFilter = rfLanczos3;
  fx.ResizeMode = mode;
  if (mode == TResizeMode::InPixels) {
    fx.NewWidth = a;
    fx.NewHeight = b;
  } else if (mode == TResizeMode::InPercentage) {
    fx.Percentage = a;
  } else {
    fx.PredefinedSide = b;
    fx.SideLength = a;
  }
  return fx;
}

}  // namespace

// The reader decodes at the smallest DCT scale that still covers the target; the chosen filter then
// makes the exact size. Against reading whole: the same size, and at least 40 dB on photographs.
TEST(ShrinkOnLoad, OutputsMatchTheExactPathOnPhotos) {
  testutil::TempDir tmp;
  const fs::path photo = tmp.path() / "photo.jpg";
  MakePhoto(photo, 1600, 1200, 7);
  struct Case {
    const char* what;
    TEffectSettings fx;
    int width, height, scale;
  };
  // Worked cases on 1600x1200: 350x260 fits under 1600/4 x 1200/4 = 400x300, so scale 4, while 8
  // would give 200x150. A 500 long side gives 500x375, which 800x600 covers but 400x300 does not,
  // so scale 2. 60% is 960x720, which even 800x600 misses, so no scaling.
  const Case cases[] = {
      {"half", Resize(TResizeMode::InPercentage, 50), 800, 600, 2},
      {"quarter", Resize(TResizeMode::InPercentage, 25), 400, 300, 4},
      {"pixels, not a power of two", Resize(TResizeMode::InPixels, 350, 260), 350, 260, 4},
      {"long side", Resize(TResizeMode::ResizeBased, 500, 2), 500, 375, 2},
      {"less than half: read whole", Resize(TResizeMode::InPercentage, 60), 960, 720, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Converted exact, shrunk, handed;
    Convert(photo, tmp.path() / "exact", c.fx, false, false, exact);
    Convert(photo, tmp.path() / "shrunk", c.fx, true, false, shrunk);
    Convert(photo, tmp.path() / "handed", c.fx, true, true, handed);
    // The exact path never scales on read.
    EXPECT_EQ(exact.scaleUsed, 1);
    EXPECT_EQ(shrunk.scaleUsed, c.scale);
    EXPECT_EQ(shrunk.image.Width(), c.width);
    EXPECT_EQ(shrunk.image.Height(), c.height);
    ASSERT_EQ(exact.image.Width(), c.width);
    EXPECT_GE(Psnr(exact.image, shrunk.image), 40.0);
    // Handing the image on instead of copying it changes nothing.
    EXPECT_EQ(testutil::MaxDiff(testutil::ToRGB(handed.image), testutil::ToRGB(shrunk.image)), 0);
  }
}

// What needs every pixel, or keeps a side, is read whole.
TEST(ShrinkOnLoad, TargetIsEmptyWhenTheEffectsNeedTheWholeImage) {
  struct Case {
    const char* what;
    TEffectSettings fx;
    TIESize target;
  };
  TEffectSettings off = Resize(TResizeMode::InPercentage, 25);
  off.ResizeEnabled = false;
  TEffectSettings projection = Resize(TResizeMode::InPercentage, 25);
  projection.ResampleFilter = rfProjectBW;
  const Case cases[] = {
      {"resize off", off, {0, 0}},
      {"projection", projection, {0, 0}},
      {"a side kept", Resize(TResizeMode::InPixels, 400, 0), {0, 0}},
      {"quarter", Resize(TResizeMode::InPercentage, 25), {400, 300}},
      {"short side", Resize(TResizeMode::ResizeBased, 300, 3), {400, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TIESize t = ShrinkOnLoadTarget(c.fx, 1600, 1200);
    EXPECT_EQ(t.Width, c.target.Width);
    EXPECT_EQ(t.Height, c.target.Height);
  }
}

// Without shrinking, handing images on leaves every output byte as copying does, whatever the
// effects and the output type.
TEST(HandOverImage, SameFilesAsCopying) {
  testutil::TempDir tmp;
  const fs::path in = tmp.path() / "in";
  fs::create_directories(in);
  MakePhoto(in / "a.jpg", 320, 200, 1);
  MakePhoto(in / "b.jpg", 200, 320, 2);
  std::vector<TFileRow> rows = {{"a.jpg", in.string()}, {"b.jpg", in.string()}};
  TEffectSettings fx = Resize(TResizeMode::InPercentage, 70);
  // Rotation and a text watermark are added so the comparison covers more than a resize.
  fx.RotateEnabled = fx.Rotate90 = true;
  fx.WatermarkTextEnabled = true;
  // By the extension table, formats 0, 2 and 4 are BMP, PNG and GIF.
  for (int format : {0, 2, 4}) {
    std::map<std::string, std::string> files[2];
    for (int handOver = 0; handOver < 2; ++handOver) {
      TAppSettings s;
      s.OutputFormat = format;
      s.BMPColorIndex = 2;
      s.OutputSameAsInput = false;
      s.OutputFolder = (tmp.path() / ("out" + std::to_string(handOver))).string();
      fs::create_directories(s.OutputFolder);
      TConversionStages stages;
      stages.Effects = [&fx](TImageView& source, TImageVect& dest) { ApplyEffects(fx, source, dest); };
      stages.Format = PrepareForOutputFormat;
      TRunOptions options;
      options.HandOverImage = handOver == 1;
      // Two workers, so both files may be in flight at once.
      options.Jobs = 2;
      TImageView source;
      TImageVect dest;
      QuietSink sink;
      EXPECT_EQ(RunConversion(rows, s, source, dest, stages, sink, options).Count(TRowOutcome::Written), 2);
      for (const auto& e : fs::directory_iterator(s.OutputFolder)) {
        std::ifstream f(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        files[handOver][e.path().filename().string()] = ss.str();
        // Each output folder is reused for the next format, so its files are removed once read to
        // keep the next snapshot to that format only.
        fs::remove(e.path());
      }
    }
    EXPECT_EQ(files[0].size(), 2u);
    // Comparing the maps checks the file names and every byte together.
    EXPECT_TRUE(files[0] == files[1]) << "output type " << format;
  }
}
