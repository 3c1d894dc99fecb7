/*
 * Tests TIEBitmap storage: row lengths by format and bit alignment, bottom-up memory rows, 1-bit
 * packing, reallocation and failed allocation. It also covers file storage in an unlinked
 * temporary file, split memory blocks and their fallback rules, the legacy ieTBitmap location and
 * moves between locations. Alpha planes, masks, fills, Assign and canvas resizing come last.
 * Pattern writes a byte derived from each row position that HasPattern checks one row at a time,
 * so rows misplaced or lost in a move, copy or reallocation show up. OpenDeletedFiles reads
 * /proc/self/fd, so the file-storage test depends on Linux.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/core/globals.h"
#include "tests/core/globals_guard.h"
#include "tests/testutil.h"

namespace {

// Writes a value derived from (y, byte) into every row byte, so that misplaced rows show.
void Pattern(TIEBitmap& b, int seed = 0) {
  // Byte i of row y holds y*31 + i*7 + seed modulo 256; row 1, byte 2 with seed 0 holds 45.
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* r = b.Scanline(y);
    for (int64_t i = 0; i < b.RowLength(); ++i) r[i] = uint8_t(y * 31 + i * 7 + seed);
  }
}

// Rows that Pattern wrote, checked one row at a time (valid for file storage too).
bool HasPattern(TIEBitmap& b, int seed = 0) {
  for (int y = b.Height() - 1; y >= 0; --y) {  // backwards: no help from a cached row piece
    const uint8_t* r = b.Scanline(y);
    for (int64_t i = 0; i < b.RowLength(); ++i)
      if (r[i] != uint8_t(y * 31 + i * 7 + seed)) return false;
  }
  return true;
}

// The temporary files this process holds open under folder (they have no directory entry).
std::vector<std::string> OpenDeletedFiles(const std::string& folder) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    char buf[4096];
    // readlink writes no terminating zero, so the string is built from exactly n bytes.
    ssize_t n = ::readlink(e.path().c_str(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    std::string target(buf, size_t(n));
    // Keeps only targets inside folder and returns the part after folder and its slash, which is
    // where the IMG prefix is checked.
    if (target.rfind(folder + "/", 0) == 0) out.push_back(target.substr(folder.size() + 1));
  }
  return out;
}

}  // namespace

TEST(Bitmap, RowLengthsFollowFormatAndAlignment) {
  struct Case {
    int width;
    TIEPixelFormat format;
    int alignment;
    int64_t rowLength;
  } cases[] = {
      {3, ie24RGB, 32, 12}, {9, ie1g, 32, 4},  {33, ie1g, 32, 8},   {1, ie16g, 32, 4},  {5, ieRGB48, 32, 32},
      {3, ie8g, 32, 4},     {1, ieCMYK, 32, 4}, {2, ie32f, 32, 8},  {3, ieCIELab, 32, 12}, {3, ie32RGB, 32, 12},
      {3, ie24RGB, 8, 9},   {9, ie1g, 8, 2},    {3, ie24RGB, 64, 16},
  };
  // Alignment is in bits: width 3 ie24RGB is 9 bytes, rounded to 12 at 32, to 16 at 64 and left at
  // 9 at 8. Nine 1-bit pixels need 2 bytes, padded to 4; 33 need 5, padded to 8; five ieRGB48
  // pixels take 30 bytes, padded to 32.
  for (const auto& c : cases) {
    TIEBitmap b;
    b.RowAlignment = c.alignment;
    ASSERT_TRUE(b.Allocate(c.width, 2, c.format)) << IEPixelFormatName(c.format);
    EXPECT_EQ(b.RowLength(), c.rowLength) << c.width << " " << IEPixelFormatName(c.format) << " /" << c.alignment;
    EXPECT_EQ(b.BitCount(), IEBitsPerPixel[c.format]);
    EXPECT_EQ(b.ChannelCount(), IEChannelsPerPixel[c.format]);
  }
}

TEST(Bitmap, MemoryRowsAreBottomUpAndAligned) {
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(3, 2, ie24RGB));
  EXPECT_EQ(b.Location(), ieMemory);
  // Row 0 lies 12 bytes after row 1 because memory holds the bottom row first, and that bottom
  // row, row 1 here, starts the 64-byte aligned block.
  EXPECT_EQ(b.Scanline(0), b.Scanline(1) + 12);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Scanline(1)) % 64, 0u);  // the block start
  // Rows outside 0 to Height-1 give nullptr rather than a pointer past the block.
  EXPECT_EQ(b.Scanline(2), nullptr);
  EXPECT_EQ(b.Scanline(-1), nullptr);
  // A bottom-up origin counts rows from the other end.
  uint8_t* top = b.Scanline(0);
  b.BottomUpOrigin = true;
  EXPECT_EQ(b.Scanline(1), top);
}

TEST(Bitmap, OneBitPixelEightIsTheHighBitOfTheSecondByte) {
  TIEBitmap b(9, 1, ie1g);
  ASSERT_EQ(b.RowLength(), 4);
  b.Scanline(0)[1] = 0x80;
  // Pixels pack high bit first, so pixel 8 is bit 7 of byte 1, and pixel 7, bit 0 of byte 0, is
  // still black.
  EXPECT_EQ(b.GetPixelRGB(8, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(b.GetPixelRGB(7, 0), (TRGB{0, 0, 0}));
}

TEST(Bitmap, ReallocationKeepsPixelsOnlyForSameSizeAndFormat) {
  TIEBitmap b(4, 3, ie24RGB);
  Pattern(b);
  b.AlphaChannel()->Scanline(0)[0] = 7;
  // The same width, height and format keeps both the pixels and the alpha plane.
  ASSERT_TRUE(b.Allocate(4, 3, ie24RGB));
  EXPECT_TRUE(HasPattern(b));
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannel()->Scanline(0)[0], 7);

  // ie32RGB rows are 16 bytes against 12, and both the old pixels and the alpha plane go.
  ASSERT_TRUE(b.Allocate(4, 3, ie32RGB));  // only the format changes
  EXPECT_FALSE(HasPattern(b));
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(b.Scanline(0)[0], 0);  // fresh storage is zeroed
}

TEST(Bitmap, FailedAllocationsLeaveAnEmptyBuffer) {
  TIEBitmap b(5, 5, ie8p);
  // A palette image starts with 256 entries; a failed Allocate must drop them along with the size.
  EXPECT_EQ(b.PaletteLength(), 256);
  struct Case {
    int w, h;
    TIEPixelFormat f;
  } cases[] = {{0, 5, ie24RGB}, {5, 0, ie24RGB}, {-3, 5, ie8g}, {5, 5, ieUndefined}, {INT_MAX, 1, ieRGB48}};
  for (const auto& c : cases) {
    EXPECT_FALSE(b.Allocate(c.w, c.h, c.f)) << c.w << "x" << c.h;
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_EQ(b.PaletteLength(), 0);
    EXPECT_EQ(b.Scanline(0), nullptr);
    // Asking again for the same failed size is still a failure.
    EXPECT_FALSE(b.Allocate(c.w, c.h, c.f));
  }
}

TEST(Bitmap, FileStorageIsAnUnlinkedImgFileReadPieceByPiece) {
  GlobalsGuard guard;
  testutil::TempDir dir;
  IEGlobalSettings().TempFolder = dir.path().string();
  TIEBitmap b;
  // A threshold of 0 sends even this small image to file storage.
  b.MemoryThreshold = 0;
  ASSERT_TRUE(b.Allocate(37, 23, ie24RGB));
  ASSERT_EQ(b.Location(), ieFile);
  // Deleted at creation, so it goes when closed; the name keeps its prefix.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // Found through the process's open descriptors, since the directory itself lists nothing.
  auto open = OpenDeletedFiles(dir.path().string());
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].rfind("IMG", 0), 0u) << open[0];

  Pattern(b, 3);
  EXPECT_TRUE(HasPattern(b, 3));
  // Only the last row piece is valid: asking for another row hands out the same piece.
  EXPECT_EQ(b.Scanline(0), b.Scanline(5));

  // A piece handed out for writing reaches the file even when the mode is changed before it goes back.
  b.Scanline(4)[0] = 0xEE;
  b.AccessMode = iemRead;
  // Fetching row 9 is what replaces the piece holding row 4's change.
  b.Scanline(9);
  b.AccessMode = iemReadWrite;
  EXPECT_EQ(b.Scanline(4)[0], 0xEE);

  // Freeing the image closes the file, and with no name left on disk nothing stays open under the
  // folder.
  b.FreeImage();
  EXPECT_TRUE(OpenDeletedFiles(dir.path().string()).empty());
}

TEST(Bitmap, UncreatableTemporaryFileFallsBackToMemory) {
  GlobalsGuard guard;
  // A folder that doesn't exist makes creating the temporary file fail; Allocate still succeeds,
  // in memory.
  IEGlobalSettings().TempFolder = "/nonexistent/folder";
  TIEBitmap b;
  b.MemoryThreshold = 0;
  ASSERT_TRUE(b.Allocate(8, 8, ie8g));
  EXPECT_EQ(b.Location(), ieMemory);
}

TEST(Bitmap, SplitStorageWhenOneBlockIsRefused) {
  GlobalsGuard guard;
  IEGlobalSettings().MaxMemoryBlock = 20000;
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(100, 100, ie24RGB));  // 30000 bytes: four blocks of 25 rows
  EXPECT_EQ(b.Location(), ieMemory);
  // Rows are 300 bytes, so each 25-row block is 7500 bytes, under the 20000 limit.
  ASSERT_EQ(b.BlockCount(), 4);
  // Within a block rows run top-down, unlike a single-block memory image.
  EXPECT_EQ(b.Scanline(1), b.Scanline(0) + b.RowLength());  // top-down inside a block
  Pattern(b);
  EXPECT_TRUE(HasPattern(b));

  TIEBitmap copy;
  // Assign ends up with the same four-block layout under the same global limit.
  copy.Assign(b);
  EXPECT_EQ(copy.BlockCount(), 4);
  EXPECT_TRUE(HasPattern(copy));
}

TEST(Bitmap, SplitRulesThenFileFallback) {
  GlobalsGuard guard;
  auto& gs = IEGlobalSettings();
  gs.TempFolder.clear();
  // Rows of about 5.5 MiB, 16 rows: four blocks need 22 MiB each, eight need 11 MiB.
  const int wide = 1922390;
  struct Case {
    int width, height;
    int64_t maxBlock;
    bool fileFallback;
    bool ok;
    TIELocation location;
    int blocks;
  } cases[] = {
      {wide, 16, 12 << 20, true, true, ieMemory, 8},  // four blocks refused, eight fit
      {wide, 16, 6 << 20, true, true, ieFile, 0},     // sixteen blocks would reach the row count
      {wide, 16, 6 << 20, false, false, ieMemory, 0},
      {100, 100, 5000, false, false, ieMemory, 0},    // eight blocks would be under 10 MiB
      {100, 3, 100, false, false, ieMemory, 0},       // too few rows to split at all
  };
  // At 12 MiB four-row blocks are refused and two-row blocks fit, giving 8; at 6 MiB each block
  // would hold one row, so splitting is refused and only file fallback can succeed.
  for (const auto& c : cases) {
    gs.MaxMemoryBlock = c.maxBlock;
    gs.FileFallback = c.fileFallback;
    TIEBitmap b;
    EXPECT_EQ(b.Allocate(c.width, c.height, ie24RGB), c.ok) << c.width << "x" << c.height << " " << c.maxBlock;
    if (!c.ok) continue;
    EXPECT_EQ(b.Location(), c.location);
    EXPECT_EQ(b.BlockCount(), c.blocks);
    // Index width lies inside the last row, which holds 3*width bytes, so the write shows the
    // final row is reachable in whichever storage was chosen.
    b.Scanline(c.height - 1)[c.width] = 0x5A;
    EXPECT_EQ(b.Scanline(c.height - 1)[c.width], 0x5A);
  }
}

TEST(Bitmap, LegacyStoreRefusesFourFormatsWithTheirMessages) {
  const std::pair<TIEPixelFormat, const char*> refused[] = {
      {ie32f, "ie32f pixel format not allowed when Location=ieTBitmap Please set TImageView.LegacyBitmap=false."},
      {ieCMYK, "ieCMYK pixel format not allowed when Location=ieTBitmap Please set TImageView.LegacyBitmap=false."},
      {ieRGB48, "ieRGB48 pixel format not allowed when Location=ieTBitmap Please set TImageView.LegacyBitmap=false."},
      {ieCIELab, "ieCIELab pixel format not allowed when Location=ieTBitmap Please set TImageView.LegacyBitmap=false."},
  };
  for (const auto& [format, message] : refused) {
    TIEBitmap b;
    // The location is set before allocating, so the format check applies to the very first buffer
    // made there.
    b.SetLocation(ieTBitmap);
    try {
      b.Allocate(4, 4, format);
      ADD_FAILURE() << "no error for " << IEPixelFormatName(format);
    } catch (const EIEException& e) {
      EXPECT_STREQ(e.what(), message);
    }
    // A conversion into the format fails the same way and leaves the image alone.
    ASSERT_TRUE(b.Allocate(2, 2, ie24RGB));
    b.Fill(RGBColor(10, 20, 30));
    EXPECT_THROW(b.ConvertPixelFormat(format), EIEException);
    EXPECT_EQ(b.PixelFormat(), ie24RGB);
    // RGBColor(10, 20, 30) reads back as TRGB{30, 20, 10}, TRGB listing blue first.
    EXPECT_EQ(b.GetPixelRGB(1, 1), (TRGB{30, 20, 10}));
  }
}

TEST(Bitmap, LegacyStoreHoldsSixteenBitGrayAsEightBit) {
  TIEBitmap b;
  b.SetLocation(ieTBitmap);
  for (TIEPixelFormat f : {ie1g, ie8p, ie8g, ie24RGB, ie32RGB}) {
    ASSERT_TRUE(b.Allocate(3, 2, f));
    EXPECT_EQ(b.PixelFormat(), f);
  }
  ASSERT_TRUE(b.Allocate(3, 2, ie16g));
  // ie16g is held as ie8g; 3 bytes per row pad to 4.
  EXPECT_EQ(b.PixelFormat(), ie8g);
  EXPECT_EQ(b.RowLength(), 4);
  EXPECT_EQ(b.Scanline(1), b.Scanline(0) + 4);  // top-down rows
  // Its alpha plane lives in ordinary memory.
  EXPECT_EQ(b.AlphaChannel()->Location(), ieMemory);

  TIEBitmap gray16(2, 1, ie16g);
  const uint16_t w[2] = {0x1234, 0xABCD};
  std::memcpy(gray16.Scanline(0), w, 4);
  // Assigning 16-bit gray keeps each sample's high byte: 0x1234 gives 0x12, 0xABCD gives 0xAB.
  b.Assign(gray16);
  EXPECT_EQ(b.PixelFormat(), ie8g);
  EXPECT_EQ(b.Scanline(0)[0], 0x12);
  EXPECT_EQ(b.Scanline(0)[1], 0xAB);
}

TEST(Bitmap, SetLocationMovesThePixels) {
  TIEBitmap b(5, 4, ie8g);
  Pattern(b);
  // Each move, to ieTBitmap and then to file storage, must carry the same pattern.
  b.SetLocation(ieTBitmap);
  EXPECT_EQ(b.Location(), ieTBitmap);
  EXPECT_TRUE(HasPattern(b));
  b.MemoryThreshold = 0;
  b.SetLocation(ieFile);
  EXPECT_EQ(b.Location(), ieFile);
  EXPECT_TRUE(HasPattern(b));
}

TEST(Bitmap, AlphaChannelIsCreatedOpaqueOnFirstRequest) {
  TIEBitmap b(3, 2, ie24RGB);
  EXPECT_FALSE(b.HasAlphaChannel());
  TIEBitmap* a = b.AlphaChannel();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(b.HasAlphaChannel());
  // The plane is an ie8g image of the bitmap's size, filled with 255 and marked Full.
  EXPECT_EQ(a->PixelFormat(), ie8g);
  EXPECT_EQ(a->Width(), 3);
  EXPECT_EQ(a->Height(), 2);
  EXPECT_TRUE(a->IsAlphaChannel);
  EXPECT_TRUE(a->Full);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(a->Scanline(y)[x], 255);
  EXPECT_EQ(a->AlphaChannel(), nullptr);  // an alpha plane has none of its own
}

TEST(Bitmap, RemoveAlphaChannelMergesTowardTheBackground) {
  // Black pixels over white: c' = bg + floor((c - bg) * a / 256).
  const struct {
    uint8_t alpha, expected;
  } cases[] = {{0, 255}, {127, 128}, {128, 127}, {255, 0}};
  TIEBitmap b(4, 1, ie24RGB);
  b.Fill(clBlack);
  for (int x = 0; x < 4; ++x) b.AlphaChannel()->Scanline(0)[x] = cases[x].alpha;
  // With bg 255 and c 0, alpha 127 gives 255 + floor(-255*127/256) = 255 - 127 = 128, and alpha
  // 255 gives 255 + floor(-254.004) = 0, so full alpha reaches the colour exactly.
  b.RemoveAlphaChannel(true, clWhite);
  EXPECT_FALSE(b.HasAlphaChannel());
  for (int x = 0; x < 4; ++x) {
    const TRGB expected{cases[x].expected, cases[x].expected, cases[x].expected};
    EXPECT_EQ(b.GetPixelRGB(x, 0), expected) << "alpha " << int(cases[x].alpha);
  }

  // Each channel blends on its own; without merge the pixels stay.
  TIEBitmap c(1, 1, ie24RGB);
  c.Fill(RGBColor(200, 100, 0));
  c.AlphaChannel()->Scanline(0)[0] = 64;
  // Red 200 over background red 0 at alpha 64 gives 0 + floor(200*64/256) = 50; blue 0 over 200
  // gives 200 - 50 = 150; green matches the background and stays 100.
  c.RemoveAlphaChannel(true, RGBColor(0, 100, 200));
  EXPECT_EQ(c.GetPixelRGB(0, 0), (TRGB{150, 100, 50}));
  // AlphaChannel() makes a new plane after the removal; set to 0 and removed without merging, it
  // leaves the pixels as they were.
  c.AlphaChannel()->Scanline(0)[0] = 0;
  c.RemoveAlphaChannel(false);
  EXPECT_EQ(c.GetPixelRGB(0, 0), (TRGB{150, 100, 50}));
}

TEST(Bitmap, AlphaFromMask) {
  TIEBitmap b(10, 2, ie24RGB);
  TIEMask bits(10, 2, 1);
  bits.Scanline(1)[1] = 0x40;  // pixel 9 of row 1
  // A 1-bit mask gives 255 where a bit is set and 0 elsewhere; with transparent pixels present the
  // plane is not Full.
  b.SetAlphaFromMask(&bits);
  EXPECT_EQ(b.AlphaChannel()->Scanline(1)[9], 255);
  EXPECT_EQ(b.AlphaChannel()->Scanline(1)[8], 0);
  EXPECT_FALSE(b.AlphaChannel()->Full);

  TIEMask bytes(10, 2, 8);
  bytes.Scanline(0)[3] = 77;
  bytes.Full = true;  // copied, not recomputed
  b.SetAlphaFromMask(&bytes);
  EXPECT_EQ(b.AlphaChannel()->Scanline(0)[3], 77);
  EXPECT_TRUE(b.AlphaChannel()->Full);

  // A null mask resets the plane to fully opaque.
  b.SetAlphaFromMask(nullptr);
  EXPECT_EQ(b.AlphaChannel()->Scanline(0)[3], 255);
}

TEST(Bitmap, FillSetsEveryPixelAndTheFullMark) {
  struct Case {
    TIEPixelFormat format;
    uint32_t value;
    std::vector<uint8_t> pixel;
    bool full;
  } cases[] = {
      {ie1g, 1, {0xFF}, true},
      {ie1g, 0, {0x00}, false},
      {ie8g, 255, {255}, true},
      {ie8p, 9, {9}, false},
      {ie16g, 65535, {0xFF, 0xFF}, true},
      {ie16g, 0x1234, {0x34, 0x12}, false},
      {ie24RGB, RGBColor(1, 2, 3), {3, 2, 1}, false},
      {ie24RGB, clWhite, {255, 255, 255}, true},
  };
  // Full is set only for the format's maximum, 1, 255, 65535 or white, never for palette index 9.
  // A 1-bit fill sets whole bytes, so the first byte of row 1 is checked; other formats check
  // pixel 2 at byte 2*n, with ie16g stored low byte first.
  for (const auto& c : cases) {
    TIEBitmap b(3, 2, c.format);
    b.Fill(c.value);
    EXPECT_EQ(b.Full, c.full) << IEPixelFormatName(c.format) << " " << c.value;
    const size_t n = c.pixel.size();
    const uint8_t* last = b.Scanline(1) + (c.format == ie1g ? 0 : 2 * n);
    EXPECT_EQ(std::vector<uint8_t>(last, last + n), c.pixel) << IEPixelFormatName(c.format);
  }
}

TEST(Bitmap, AssignCopiesEverythingAcrossStorages) {
  TIEBitmap src(6, 5, ie8p);
  Pattern(src);
  src.SetPaletteEntry(3, TRGB{1, 2, 3});
  src.PaletteUsed = 17;
  src.AlphaChannel()->Scanline(2)[4] = 99;
  src.BlackAndWhiteMethod = 0;
  src.GrayRangeLow = 5;
  src.GrayRangeHigh = 50;
  src.ColorProfile.Raw = {1, 2, 3};
  src.Full = true;

  // A threshold of 2^40 keeps an image in memory and 0 sends it to file; all four source and
  // target pairs are tried, and the target's location must follow its own threshold.
  for (int64_t targetThreshold : {int64_t(1) << 40, int64_t(0)}) {
    for (int64_t sourceThreshold : {int64_t(1) << 40, int64_t(0)}) {
      TIEBitmap from;
      from.MemoryThreshold = sourceThreshold;
      from.Assign(src);
      TIEBitmap to;
      to.MemoryThreshold = targetThreshold;
      // The target starts with other contents, which Assign must replace entirely.
      to.Allocate(2, 2, ie24RGB);
      to.Assign(from);
      SCOPED_TRACE(std::to_string(sourceThreshold) + " -> " + std::to_string(targetThreshold));
      EXPECT_EQ(to.Location(), targetThreshold ? ieMemory : ieFile);
      EXPECT_EQ(to.PixelFormat(), ie8p);
      EXPECT_TRUE(HasPattern(to));
      EXPECT_EQ(to.GetPaletteEntry(3), (TRGB{1, 2, 3}));
      EXPECT_EQ(to.PaletteUsed, 17);
      ASSERT_TRUE(to.HasAlphaChannel());
      EXPECT_EQ(to.AlphaChannel()->Scanline(2)[4], 99);
      EXPECT_EQ(to.BlackAndWhiteMethod, 0);
      EXPECT_EQ(to.GrayRangeHigh, 50);
      EXPECT_EQ(to.ColorProfile.Raw, src.ColorProfile.Raw);
      EXPECT_TRUE(to.Full);
    }
  }

  // Assigning an image without alpha removes the target's; AssignImage copies no alpha or profile.
  TIEBitmap plain(2, 2, ie8g);
  TIEBitmap target;
  target.Assign(src);
  target.Assign(plain);
  EXPECT_FALSE(target.HasAlphaChannel());
  TIEBitmap image;
  image.AssignImage(src);
  EXPECT_FALSE(image.HasAlphaChannel());
  EXPECT_TRUE(image.ColorProfile.Empty());
  EXPECT_TRUE(HasPattern(image));
}

TEST(Bitmap, AssignKeepsTheRowsOfABottomUpOrigin) {
  TIEBitmap src(2, 3, ie8g);
  src.BottomUpOrigin = true;
  Pattern(src);
  TIEBitmap to;
  to.Assign(src);
  EXPECT_TRUE(to.BottomUpOrigin);
  EXPECT_TRUE(HasPattern(to));
}

TEST(Bitmap, CanvasResizePlacesTheOldImage) {
  TIEBitmap b(2, 2, ie24RGB);
  b.Fill(RGBColor(10, 10, 10));
  b.AlphaChannel()->Fill(100);
  // The old 2x2 lands in columns 1 to 2 by centring and rows 1 to 2 by bottom alignment; the new
  // area gets the colour and alpha 7.
  b.Resize(4, 3, RGBColor(200, 0, 0), 7, iehCenter, ievBottom);
  ASSERT_EQ(b.Width(), 4);
  ASSERT_EQ(b.Height(), 3);
  const char* expected[3] = {"BBBB", "BOOB", "BOOB"};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const bool old = expected[y][x] == 'O';
      // The background RGBColor(200, 0, 0) reads back as TRGB{0, 0, 200}.
      EXPECT_EQ(b.GetPixelRGB(x, y), old ? (TRGB{10, 10, 10}) : (TRGB{0, 0, 200})) << x << "," << y;
      EXPECT_EQ(b.AlphaChannel()->Scanline(y)[x], old ? 100 : 7) << x << "," << y;
    }

  // Width and height setters keep what fits, for palette and 1-bit images as well.
  TIEBitmap p(3, 2, ie8p);
  p.SetPaletteEntry(4, TRGB{9, 9, 9});
  p.Scanline(0)[2] = 4;
  // SetWidth and SetHeight keep the top-left part, so index 4 at column 2 of row 0 survives, along
  // with its palette entry.
  p.SetWidth(5);
  p.SetHeight(1);
  EXPECT_EQ(p.Width(), 5);
  EXPECT_EQ(p.Height(), 1);
  EXPECT_EQ(p.Scanline(0)[2], 4);
  EXPECT_EQ(p.GetPaletteEntry(4), (TRGB{9, 9, 9}));
  TIEBitmap bits(9, 1, ie1g);
  bits.Scanline(0)[1] = 0x80;
  // Right alignment shifts the 9 pixels by 3: old pixel 8 becomes pixel 11, bit 4 of byte 1, so
  // that byte is 0x10, and pixel 10, the old pixel 7, stays black.
  bits.Resize(12, 1, clBlack, 255, iehRight);
  EXPECT_EQ(bits.Scanline(0)[1], 0x10);
  EXPECT_EQ(bits.GetPixelRGB(11, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(bits.GetPixelRGB(10, 0), (TRGB{0, 0, 0}));
}
