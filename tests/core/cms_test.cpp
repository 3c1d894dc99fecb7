/*
 * Checks the CMYK-to-BGR and BGR-to-CMYK conversions held in the global settings, both by the
 * plain formula and colour-managed, and the ICC transforms that bring embedded profiles to sRGB.
 * Any test that changes a global setting creates a GlobalsGuard first, so the next test sees the
 * settings as they were. ToBGR always converts through the global settings, so its result depends
 * on the CmykColorManagement value the calling test has set. Tests that need profile files skip
 * instead of failing when the files are not installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "imaging/core/cms.h"
#include "imaging/core/globals.h"
#include "tests/core/globals_guard.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char* const kProfiles = "/usr/share/color/icc/ghostscript/";

// Returns false both when the file cannot be opened and when IsValid rejects its bytes, so callers
// can treat either case as "not installed" and skip.
bool LoadProfile(const std::string& name, TIEICC& icc) {
  std::ifstream in(kProfiles + name, std::ios::binary);
  if (!in) return false;
  icc.Raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return icc.IsValid();
}

Bytes ToBGR(const Bytes& cmyk) {
  // Four CMYK bytes make three BGR bytes, so 12 input bytes give 9 output bytes; a trailing
  // partial pixel is dropped by the integer division.
  Bytes out(cmyk.size() / 4 * 3);
  IEGlobalSettings().CMYKToBGR(cmyk.data(), out.data(), int(cmyk.size() / 4));
  return out;
}

// Stored CMYK is inverted: 255 means no ink.
const Bytes kPaper = {255, 255, 255, 255}, kCyan = {0, 255, 255, 255}, kAllInk = {0, 0, 0, 0};

}  // namespace

TEST(Cms, PlainFormulaWhenManagementIsOff) {
  GlobalsGuard guard;
  IEGlobalSettings().CmykColorManagement = false;
  // Read from the expectations: blue follows the third byte, green the second and red the first,
  // each scaled by the fourth; {255, 255, 255, 128} is half black and gives 128 in every channel,
  // and {10, 20, 30, 0} gives black.
  EXPECT_EQ(ToBGR({255, 128, 0, 255, 255, 255, 255, 128, 10, 20, 30, 0}),
            (Bytes{0, 128, 255, 128, 128, 128, 0, 0, 0}));
  // Back: black is the brightest channel, so the plain pair round-trips within one level.
  const Bytes bgr = {30, 120, 210, 0, 0, 0, 255, 255, 255};
  Bytes cmyk(12);
  IEGlobalSettings().BGRToCMYK(bgr.data(), cmyk.data(), 3);
  const Bytes back = ToBGR(cmyk);
  // One level of tolerance allows for rounding in each direction.
  for (size_t i = 0; i < bgr.size(); ++i) EXPECT_NEAR(back[i], bgr[i], 1) << i;
}

TEST(Cms, DefaultCmykIsColourManagedWithTheDefaultProfile) {
  // ASSERT rather than EXPECT, so a build without colour management stops here instead of
  // reporting every check below.
  ASSERT_TRUE(IECmsAvailable());
  if (!IEDefaultCmykProfileLoaded()) {
    // Without the profile file the plain formula stands in.
    Bytes plain(3);
    IEPlainCMYKToBGR(kCyan.data(), plain.data(), 1);
    EXPECT_EQ(ToBGR(kCyan), plain);
    GTEST_SKIP() << "no default CMYK profile installed";
  }
  // The guard comes after the possible skip, since settings only change from here on.
  GlobalsGuard guard;
  IEGlobalSettings().CmykColorManagement = true;
  const Bytes paper = ToBGR(kPaper), ink = ToBGR(kAllInk), cyan = ToBGR(kCyan);
  for (int c = 0; c < 3; ++c) EXPECT_GE(paper[size_t(c)], 250);
  for (int c = 0; c < 3; ++c) EXPECT_LE(ink[size_t(c)], 40);
  // Printed cyan is not the screen's pure cyan (0, 255, 255) that the formula gives.
  EXPECT_GT(cyan[0], 200);
  EXPECT_LT(cyan[1], 220);
  EXPECT_LT(cyan[2], 60);

  const Bytes gray = {128, 128, 128};
  Bytes cmyk(4), back(3);
  IEGlobalSettings().BGRToCMYK(gray.data(), cmyk.data(), 1);
  IEGlobalSettings().CMYKToBGR(cmyk.data(), back.data(), 1);
  // A mid grey must come back within eight levels after the round trip through the profile.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[size_t(c)], 128, 8);
}

TEST(Cms, RowsWithRunsConvertLikeSinglePixels) {
  GlobalsGuard guard;
  IEGlobalSettings().CmykColorManagement = true;
  // Runs of every length, across the converter's internal chunks, and single pixels between them.
  Bytes row;
  // run = run % 37 + 1 cycles the run length through 1, 2, ..., 37, 1, ...; each run repeats one
  // colour, so runs of identical pixels alternate with single pixels until at least 3000 pixels
  // are built.
  for (int run = 1; row.size() < 4 * 3000; run = run % 37 + 1)
    for (int i = 0; i < run; ++i) row.insert(row.end(), {uint8_t(run * 7), uint8_t(run * 3), 200, uint8_t(255 - run)});
  const int n = int(row.size() / 4);
  const Bytes whole = ToBGR(row);
  Bytes single(3);
  for (int i = 0; i < n; ++i) {
    IEGlobalSettings().CMYKToBGR(row.data() + 4 * i, single.data(), 1);
    // ASSERT stops at the first differing pixel instead of reporting thousands of them.
    ASSERT_EQ(single, Bytes(whole.begin() + 3 * i, whole.begin() + 3 * i + 3)) << "pixel " << i;
  }
}

TEST(Cms, OneTransformServesTwoThreads) {
  Bytes row(4 * 4096);
  // Multiplying and shifting the index spreads the bytes over many values, so the row has few
  // repeats.
  for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 2654435761u >> 13);
  const Bytes expected = ToBGR(row);
  // Each thread writes only its own flag, and the main thread reads both only after both joins, so
  // no lock is needed.
  bool same[2] = {true, true};
  auto work = [&](int t) {
    Bytes out(expected.size());
    for (int i = 0; i < 200 && same[t]; ++i) {
      IEGlobalSettings().CMYKToBGR(row.data(), out.data(), 4096);
      same[t] = out == expected;
    }
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_TRUE(same[0]);
  EXPECT_TRUE(same[1]);
}

TEST(Cms, EmbeddedProfilesToSRGB) {
  TIEICC srgb, cmyk, gray;
  if (!LoadProfile("srgb.icc", srgb) || !LoadProfile("default_cmyk.icc", cmyk) || !LoadProfile("sgray.icc", gray))
    GTEST_SKIP() << "profiles of " << kProfiles << " not installed";

  // The flag says whether the data is CMYK; a flag that does not match the profile gives nullptr,
  // as the checks further down show.
  auto rgb = TIEIccTransform::ToSRGB(srgb, false);
  ASSERT_NE(rgb, nullptr);
  const Bytes in = {10, 128, 250, 0, 0, 0, 255, 255, 255};
  Bytes out(in.size());
  rgb->Apply(in.data(), out.data(), 3);
  // An sRGB profile converted to sRGB is close to identity, within two levels.
  for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i], 2) << i;

  auto fromCmyk = TIEIccTransform::ToSRGB(cmyk, true);
  ASSERT_NE(fromCmyk, nullptr);
  Bytes cyan(3);
  fromCmyk->Apply(kCyan.data(), cyan.data(), 1);
  EXPECT_GT(cyan[0], 200);
  EXPECT_LT(cyan[2], 60);

  auto fromGray = TIEIccTransform::ToSRGB(gray, false);
  ASSERT_NE(fromGray, nullptr);
  const Bytes grays = {0, 0, 0, 90, 90, 90, 255, 255, 255};
  Bytes g(grays.size());
  fromGray->Apply(grays.data(), g.data(), 3);
  EXPECT_LE(g[0], 2);
  EXPECT_GT(g[3], 60);  // the profile's own tone curve, not necessarily sRGB's
  EXPECT_LT(g[3], 140);
  EXPECT_GE(g[6], 253);
  for (int p = 0; p < 3; ++p) {
    // A grey profile must give neutral output, with all three channels of each pixel equal.
    EXPECT_EQ(g[size_t(3 * p)], g[size_t(3 * p + 1)]);
    EXPECT_EQ(g[size_t(3 * p)], g[size_t(3 * p + 2)]);
  }

  // Wrong colour space for the data, or bytes that are no profile: no transform.
  EXPECT_EQ(TIEIccTransform::ToSRGB(cmyk, false), nullptr);
  EXPECT_EQ(TIEIccTransform::ToSRGB(srgb, true), nullptr);
  TIEICC truncated = srgb;
  // Cutting to 200 bytes keeps the start of the profile but loses most of its tag data.
  truncated.Raw.resize(200);
  EXPECT_EQ(TIEIccTransform::ToSRGB(truncated, false), nullptr);
  TIEICC garbage;
  garbage.Raw.assign(400, 0x41);
  EXPECT_EQ(TIEIccTransform::ToSRGB(garbage, false), nullptr);
  TIEICC corrupt = srgb;
  for (size_t i = 132; i < corrupt.Raw.size(); ++i) corrupt.Raw[i] ^= 0x5A;  // tag table and data scrambled
  auto t = TIEIccTransform::ToSRGB(corrupt, false);  // refused or usable, never a crash
  // The output is not checked; the test only needs Apply to return.
  if (t) t->Apply(in.data(), out.data(), 3);
}
