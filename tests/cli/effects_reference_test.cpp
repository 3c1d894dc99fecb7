// The crop, resize, canvas and colour effects of imgconv on real photos against ImageMagick where
// it defines the same operation: sizes and placements exact, sample values within one level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "tests/cli/clitest.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;
using namespace clitest;
using testutil::RefImage;
using testutil::Shell;

namespace {

class EffectsReference : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testutil::HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
    // Two photographs, both programs reading the same lossless copies.
    int n = 0;
    for (const char* name : {"3.jpg", "exif-rgb-thumbnail-sony-d700.jpg"}) {
      const fs::path jpg = testutil::CorpusDir() / "jpeg" / name;
      if (!fs::exists(jpg)) GTEST_SKIP() << "corpus photo missing: " << jpg;
      const fs::path png = box_.work() / ("photo" + std::to_string(n++) + ".png");
      ASSERT_EQ(testutil::Run("convert " + Shell(jpg.string()) + " " + Shell(png.string())), 0);
      photos_.push_back(png);
    }
  }

  // imgconv's PNG of a photo with the flags.
  RefImage Ours(const fs::path& photo, const std::string& flags) {
    const fs::path out = box_.root() / ("out" + std::to_string(runs_++));
    Result r = box_.Run("--quiet --to png --out " + Shell(out.string()) + " " + flags + " " + Shell(photo.string()));
    EXPECT_EQ(r.status, 0) << flags << "\n" << r.err;
    return Decode(out / photo.filename());
  }

  // ImageMagick's result of the same photo with its options.
  RefImage Theirs(const fs::path& photo, const std::string& options) {
    // As PPM, which holds no gamma of its own that would change the samples when read back.
    const fs::path out = box_.root() / ("im" + std::to_string(runs_++) + ".ppm");
    EXPECT_EQ(testutil::Run("convert " + Shell(photo.string()) + " " + options + " -type truecolor " +
                            Shell(out.string())),
              0)
        << options;
    RefImage img;
    EXPECT_TRUE(testutil::DecodeWith("cat " + Shell(out.string()), img)) << out;
    return img;
  }

  static RefImage Decode(const fs::path& file) {
    RefImage img;
    EXPECT_TRUE(testutil::DecodeWith("convert " + Shell(file.string()) + " -type truecolor ppm:-", img)) << file;
    return img;
  }

  // Mean absolute difference with b's pixels shifted by (dx, dy), over the overlap.
  static double MeanDiff(const RefImage& a, const RefImage& b, int dx, int dy) {
    double sum = 0;
    int64_t n = 0;
    for (int y = 1; y + 1 < std::min(a.height, b.height); ++y)
      for (int x = 1; x + 1 < std::min(a.width, b.width); ++x)
        for (int c = 0; c < 3; ++c) {
          sum += std::abs(int(a.pixels[size_t((y * a.width + x) * 3 + c)]) -
                          int(b.pixels[size_t(((y + dy) * b.width + x + dx) * 3 + c)]));
          ++n;
        }
    return n ? sum / double(n) : 0;
  }

  Sandbox box_;
  std::vector<fs::path> photos_;
  int runs_ = 0;
};

}  // namespace

TEST_F(EffectsReference, FitFillAndMegapixelSizes) {
  struct Case {
    const char* ours;
    const char* theirs;
  } cases[] = {
      {"--resize fit:300x200", "-resize 300x200"},
      {"--resize fit:1000x900", "-resize 1000x900"},
      {"--resize fit:1000x900 --no-enlarge", "-resize '1000x900>'"},
      {"--resize fit:500x300 --no-enlarge", "-resize '500x300>'"},
      {"--resize mp:0.1", "-resize 100000@"},
      {"--resize fill:200x150", "-resize 200x150^ -gravity center -extent 200x150"},
      {"--resize fill:201x201", "-resize 201x201^ -gravity center -extent 201x201"},
      {"--resize fill:120x300 --fill-anchor top-left", "-resize 120x300^ -gravity northwest -extent 120x300"},
  };
  for (const fs::path& photo : photos_) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.ours) + " on " + photo.filename().string());
      const RefImage ours = Ours(photo, c.ours), theirs = Theirs(photo, c.theirs);
      ASSERT_EQ(ours.width, theirs.width);
      ASSERT_EQ(ours.height, theirs.height);
      // Both resample with their own Lanczos: close, and closest where nothing is shifted, so
      // every fill cut starts at the same pixel.
      const double here = MeanDiff(ours, theirs, 0, 0);
      EXPECT_LT(here, 6.0);
      for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
        EXPECT_LT(here, MeanDiff(ours, theirs, dx, dy)) << dx << "," << dy;
    }
  }
}

TEST_F(EffectsReference, CropTrimAndCanvasArePixelExact) {
  // The border is trimmed off exactly; canvases and borders equal the reference's to the sample.
  const fs::path framed = box_.work() / "framed.png";
  ASSERT_EQ(testutil::Run("convert " + Shell(photos_[0].string()) + " -bordercolor 'rgb(250,251,252)' -border 37x23 " +
                          Shell(framed.string())),
            0);
  const RefImage trimmed = Ours(framed, "--trim"), photo = Decode(photos_[0]);
  ASSERT_EQ(trimmed.width, photo.width);
  ASSERT_EQ(trimmed.height, photo.height);
  EXPECT_EQ(testutil::MaxDiff(trimmed, photo), 0);

  struct Case {
    const char* ours;
    const char* theirs;
  } cases[] = {
      {"--crop 300x200+17+33", "-crop 300x200+17+33 +repage"},
      {"--border 10,20,30,40 --canvas-color '#336699'",
       "-background '#336699' -gravity northwest -splice 10x20 -gravity southeast -splice 30x40"},
      {"--border 15 --canvas-color red", "-bordercolor red -border 15"},
      {"--canvas 701x503 --canvas-color black", "-gravity center -background black -extent 701x503"},
      {"--canvas 301x201 --canvas-color lime", "-gravity center -background lime -extent 301x201"},
      {"--canvas 800x600 --canvas-anchor bottom-right --canvas-color navy",
       "-gravity southeast -background navy -extent 800x600"},
  };
  for (const fs::path& p : photos_) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.ours) + " on " + p.filename().string());
      const RefImage ours = Ours(p, c.ours), theirs = Theirs(p, c.theirs);
      ASSERT_EQ(ours.width, theirs.width);
      ASSERT_EQ(ours.height, theirs.height);
      EXPECT_EQ(testutil::MaxDiff(ours, theirs), 0);
    }
  }
}

TEST_F(EffectsReference, AdjustmentsWithinOneLevel) {
  struct Case {
    const char* ours;
    const char* theirs;
  } cases[] = {
      {"--brightness 20 --contrast 30", "-brightness-contrast 20x30"},
      {"--brightness -35 --contrast -50", "-brightness-contrast -35x-50"},
      {"--saturation 60", "-modulate 100,160"},
      {"--saturation -70", "-modulate 100,30"},
      {"--gamma 2.2", "-gamma 2.2"},
      {"--gamma 0.45", "-gamma 0.45"},
      {"--auto-levels", "-auto-level"},
      {"--auto-levels=channels", "-channel R -auto-level -channel G -auto-level -channel B -auto-level +channel"},
      {"--grayscale", "-colorspace gray"},
      {"--sharpen", "-unsharp 0x0.75+0.75+0.00784"},
      {"--sharpen=100,1,0", "-unsharp 0x1+1+0"},
      {"--sharpen=300,1.5,0", "-unsharp 0x1.5+3+0"},
      {"--sharpen=50,0.5,0", "-unsharp 0x0.5+0.5+0"},
  };
  for (const fs::path& p : photos_) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.ours) + " on " + p.filename().string());
      const RefImage ours = Ours(p, c.ours), theirs = Theirs(p, c.theirs);
      ASSERT_EQ(ours.width, theirs.width);
      EXPECT_LE(testutil::MaxDiff(ours, theirs), 1);
    }
  }
  // Sepia has no same-named reference: the documented matrix, worked out here.
  const RefImage src = Decode(photos_[1]), sepia = Ours(photos_[1], "--sepia");
  ASSERT_EQ(sepia.pixels.size(), src.pixels.size());
  int worst = 0;
  for (size_t i = 0; i < src.pixels.size(); i += 3) {
    const double r = src.pixels[i], g = src.pixels[i + 1], b = src.pixels[i + 2];
    const double want[3] = {0.393 * r + 0.769 * g + 0.189 * b, 0.349 * r + 0.686 * g + 0.168 * b,
                            0.272 * r + 0.534 * g + 0.131 * b};
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, std::abs(int(std::lround(std::min(255.0, want[c]))) - int(sepia.pixels[i + size_t(c)])));
  }
  EXPECT_LE(worst, 1);
}

// Shrink on load reads a JPEG at a smaller scale that still leaves the crop the resize's target:
// the same size as the exact path, and close to it (the crop's edges land within half a pixel of
// the exact path's at the reduced scale).
TEST(EffectsShrinkOnLoad, ACropBeforeTheResizeStillGetsItsPixels) {
  if (!testutil::HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  const fs::path jpg = testutil::CorpusDir() / "jpeg" / "3.jpg";
  if (!fs::exists(jpg)) GTEST_SKIP() << "corpus photo missing";
  Sandbox box;
  RefImage out[2];
  for (int shrink = 0; shrink < 2; ++shrink) {
    const fs::path dir = box.root() / ("out" + std::to_string(shrink));
    Result r = box.Run(std::string("--quiet --to png --out ") + Shell(dir.string()) +
                       (shrink ? " --shrink-on-load" : "") + " --crop 50x50+30+20% --resize fit:120x120 " +
                       Shell(jpg.string()));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(testutil::DecodeWith("convert " + Shell((dir / "3.png").string()) + " -type truecolor ppm:-", out[shrink]));
  }
  ASSERT_EQ(out[0].width, 120);
  ASSERT_EQ(out[1].width, 120);
  ASSERT_EQ(out[1].height, out[0].height);
  double sum = 0;
  for (size_t i = 0; i < out[0].pixels.size(); ++i) sum += std::abs(int(out[0].pixels[i]) - int(out[1].pixels[i]));
  EXPECT_LT(sum / double(out[0].pixels.size()), 6.0);
}
