/*
 * Tests text drawing by placing a boxed text object on a solid ie24RGB background and measuring
 * the "ink", meaning the pixels whose colour differs from that background. Render sets every
 * property on the template handle H, then calls AddObject, RenderObjectsToBackground and
 * ClearObjects in that order, so the same view can be drawn again. FindInk records the bounding
 * box, pixel count, per-row counts and channel extremes of the ink, and Bands turns the per-row
 * counts into a count of text lines. The other tests exercise the pieces directly: line layout,
 * point-to-pixel sizing, font lookup, the Gaussian kernel, UTF-8 decoding and matching output
 * across threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "imaging/proc/imagevect.h"
#include "imaging/proc/textbox.h"
#include "imaging/proc/textshadow.h"

namespace {

// Properties set on H are copied into each object that AddObject creates, as TemplateAndHandles
// checks with width and text.
constexpr int H = TImageVect::NewObjectTemplate;

// The defaults give white, bold, 15 point text in a 300 x 60 box at (10, 10), fully opaque, with
// no background and no shadow.
struct TextSpec {
  int x = 10, y = 10, w = 300, h = 60;
  std::string text = "Hello";
  uint8_t align = IEAlignLeft;
  bool background = false;
  TColor backgroundColor = RGBColor(255, 0, 0);
  TColor color = clWhite;
  double points = 15;
  uint8_t style = iefsBold;
  std::string face = "Verdana";
  int transparency = 255;
  bool shadow = false;
};

// The property sequence the conversion run uses for its text watermark.
void Render(TImageVect& v, const TextSpec& s) {
  // Every property is set on the template before AddObject copies it; ClearObjects at the end
  // leaves no object behind for the next Render on the same view.
  v.ObjectKind(H, IEObjectBoxedText);
  v.ObjectLeft(H, s.x);
  v.ObjectTop(H, s.y);
  v.ObjectWidth(H, s.w);
  v.ObjectHeight(H, s.h);
  v.ObjectText(H, s.text);
  v.ObjectBorderStyle(H, IEPenClear);
  v.ObjectAlignment(H, s.align);
  // The shadow is switched both view-wide and on the object; the shadow tests need both set to
  // true.
  v.ShadowsEnabled(s.shadow);
  v.ObjectShadow(H).Enabled = s.shadow;
  v.ObjectBrushStyle(H, s.background ? IEBrushSolid : IEBrushClear);
  if (s.background) v.ObjectBrushColor(H, s.backgroundColor);
  // The box brush and the text background are both solid or both clear, so a background fills the
  // whole box.
  v.ObjectTextBackgroundStyle(H, s.background ? IEBrushSolid : IEBrushClear);
  // At 96 pixels per inch, 15 points is a height of -20 pixels, as the TextFont test works out.
  v.ObjectFont(H, IEMakeFont(s.face, s.points, s.color, s.style, 96));
  v.ObjectTransparency(H, s.transparency);
  v.AddObject(false);
  // TinyBoxes shows the same call with (true, false) throwing on an ie8g background, while this
  // one leaves that background in ie24RGB.
  v.RenderObjectsToBackground(true, true);
  v.ClearObjects();
}

void MakeBackground(TImageVect& v, int w, int h, TColor c) {
  // ie24RGB is needed because FindInk steps three bytes per pixel.
  ASSERT_TRUE(v.IEBitmap()->Allocate(w, h, ie24RGB));
  v.IEBitmap()->Fill(c);
}

struct Ink {
  // Right and bottom are exclusive: each ink pixel adds {x, y, x + 1, y + 1}.
  TIERect box;        // pixels that differ from the background colour
  int count = 0;
  int maxChannel = 0, minChannel = 255;
  std::vector<int> rows;  // ink pixels per row
};

// Rows are read as 3-byte pixels in blue, green, red order. maxChannel and minChannel cover ink
// pixels only, so with no ink minChannel stays 255.
Ink FindInk(TIEBitmap& b, TColor background) {
  Ink ink;
  ink.rows.assign(size_t(b.Height()), 0);
  TRGB bg = TColor2TRGB(background);
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* p = b.Scanline(y);
    for (int x = 0; x < b.Width(); ++x, p += 3) {
      if (p[0] == bg.b && p[1] == bg.g && p[2] == bg.r) continue;
      ink.box = ink.box.Union({x, y, x + 1, y + 1});
      ++ink.count;
      ++ink.rows[size_t(y)];
      ink.maxChannel = std::max({ink.maxChannel, int(p[0]), int(p[1]), int(p[2])});
      ink.minChannel = std::min({ink.minChannel, int(p[0]), int(p[1]), int(p[2])});
    }
  }
  return ink;
}

// Runs of rows with ink: one per drawn text line (no descender reaches the next line here).
int Bands(const Ink& ink) {
  int bands = 0;
  // A band starts at a row with ink whose row above has none; per-row counts {0, 3, 4, 0, 2} give
  // 2 bands.
  for (size_t y = 0; y < ink.rows.size(); ++y)
    if (ink.rows[y] && (y == 0 || !ink.rows[y - 1])) ++bands;
  return bands;
}

// The defaults are a 400 x 120 black background.
Ink RenderInk(const TextSpec& s, int w = 400, int h = 120, TColor bg = clBlack) {
  TImageVect v;
  MakeBackground(v, w, h, bg);
  Render(v, s);
  return FindInk(*v.IEBitmap(), bg);
}

}  // namespace

TEST(TextLayout, BreaksAtSpacesInsideWordsAndAtLineFeeds) {
  // Every character is 10 pixels wide, so each line width is 10 times its character count.
  auto ten = [](char32_t) { return 10; };
  struct Case {
    const char* text;
    int width;
    std::vector<std::u32string> lines;
  } cases[] = {
      // "aaa bbb" ends at 70; the space would reach 70 + 10 + 2 >= 75 and is dropped as the break.
      {"aaa bbb ccc", 75, {U"aaa bbb", U"ccc"}},
      // The break goes after the last space, which is dropped; the word carries over.
      {"aa bbbb", 60, {U"aa", U"bbbb"}},
      // No space: the line breaks before the character that does not fit.
      {"abcdefghij", 45, {U"abcd", U"efgh", U"ij"}},
      {"ab\n\ncd", 500, {U"ab", U"", U"cd"}},
      {"x", 1, {U"x"}},  // a character wider than the area still gets a line of its own
  };
  for (const Case& c : cases) {
    auto lines = IELayoutText(IEUtf8ToUtf32(c.text), c.width, ten);
    std::vector<std::u32string> got;
    for (auto& l : lines) got.push_back(l.Text);
    EXPECT_EQ(got, c.lines) << c.text;
  }
  auto lines = IELayoutText(U"ab  \ncd", 500, ten);
  ASSERT_EQ(lines.size(), 2u);
  // The line feed ends the paragraph, and the two trailing spaces are left out of the width: "ab"
  // is 2 x 10.
  EXPECT_EQ(lines[0].Width, 20);  // trailing spaces do not count
  EXPECT_TRUE(lines[0].EndsParagraph);
  lines = IELayoutText(U"aaa bbb", 55, ten);
  ASSERT_EQ(lines.size(), 2u);
  // A line ended by wrapping does not end a paragraph; only the last line does.
  EXPECT_FALSE(lines[0].EndsParagraph);
  EXPECT_TRUE(lines[1].EndsParagraph);
}

TEST(TextFont, PointsToPixelsAndFaceFallback) {
  struct Case {
    double points;
    int ppi, height;
  } cases[] = {{15, 96, -20}, {10, 96, -13}, {12, 120, -20}, {1.875, 96, -2}, {2.625, 96, -4}};
  // The height is -(points * ppi / 72) rounded half to even: 15 at 96 is 20; 10 gives 13.33, so
  // 13; 1.875 gives 2.5, so 2; 2.625 gives 3.5, so 4.
  for (const Case& c : cases) EXPECT_EQ(IEFontHeightFromPoints(c.points, c.ppi), c.height) << c.points;
  EXPECT_EQ(IEScreenPixelsPerInch(), 96);

  // A face that is not installed still gets a real face from the best match.
  TIELogFont lf;
  lf.FaceName = "Verdana";
  lf.Height = -20;
  auto font = IEAcquireTextFont(lf);
  ASSERT_TRUE(font->Valid());
  EXPECT_GT(font->Advance(U'W'), font->Advance(U'i'));
  EXPECT_GE(font->LineHeight(), 20);
  EXPECT_LE(font->LineHeight(), 30);
  // A second request with the same description must return the same font pointer.
  EXPECT_EQ(IEAcquireTextFont(lf), font);  // cached for the thread
}

TEST(TextObjects, OpaqueTextIsDrawnInsideItsBoxInItsColour) {
  TextSpec s;
  s.text = "Hello";
  Ink ink = RenderInk(s);
  ASSERT_GT(ink.count, 50);
  EXPECT_GE(ink.box.L, s.x);
  EXPECT_GE(ink.box.T, s.y);
  EXPECT_LE(ink.box.R, s.x + s.w);
  EXPECT_LE(ink.box.B, s.y + s.h);
  // Left alignment puts the first ink within 6 pixels of the box edge.
  EXPECT_LT(ink.box.L, s.x + 6);  // left aligned
  EXPECT_EQ(ink.maxChannel, 255);  // glyph interiors take the text colour exactly
  // The ink of one 20-pixel line stays at most 22 rows tall.
  EXPECT_LE(ink.box.Height(), 22);
}

TEST(TextObjects, FontSizeScalesTheGlyphs) {
  TextSpec s;
  s.text = "HHHH";
  s.points = 15;
  Ink small = RenderInk(s);
  s.points = 30;
  Ink big = RenderInk(s);
  double ratio = double(big.box.Height()) / small.box.Height();
  // Doubling the point size must roughly double both the height and the width of the ink box.
  EXPECT_NEAR(ratio, 2.0, 0.25);
  EXPECT_NEAR(double(big.box.Width()) / small.box.Width(), 2.0, 0.25);
}

TEST(TextObjects, WrapsAtSpacesAndInsideLongWordsAndCutsLinesBelowTheBox) {
  TextSpec s;
  s.w = 120;
  s.h = 200;
  s.text = "one two three four five six";
  Ink spaced = RenderInk(s, 400, 300);
  EXPECT_GE(Bands(spaced), 3);
  EXPECT_LE(spaced.box.R, s.x + s.w);

  s.text = "MMMMMMMMMMMMMMMMMMMM";
  Ink word = RenderInk(s, 400, 300);
  EXPECT_GE(Bands(word), 2);
  // Breaking inside a word must keep every glyph inside the box, one pixel in from its right edge.
  EXPECT_LE(word.box.R, s.x + s.w - 1);

  // Five lines in a box that holds about two: nothing is drawn below the box.
  s.w = 300;
  s.h = 40;
  s.text = "HHH\nHHH\nHHH\nHHH\nHHH";
  Ink cut = RenderInk(s, 400, 300);
  // A 40-pixel box fits only two of the five 20-pixel lines; no third band may appear.
  EXPECT_EQ(Bands(cut), 2);
  EXPECT_LE(cut.box.B, s.y + s.h - 1);
}

TEST(TextObjects, AlignmentPlacesTheLineInTheBox) {
  TextSpec s;
  s.text = "Hi";
  s.style = 0;
  // The text area used here lies one pixel inside the box on the left and on the right.
  const int areaL = s.x + 1, areaR = s.x + s.w - 1;
  s.align = IEAlignLeft;
  Ink left = RenderInk(s);
  s.align = IEAlignRight;
  Ink right = RenderInk(s);
  s.align = IEAlignCenter;
  Ink centre = RenderInk(s);
  EXPECT_LE(left.box.L - areaL, 4);
  EXPECT_LE(areaR - right.box.R, 6);
  EXPECT_NEAR((centre.box.L + centre.box.R) / 2.0, (areaL + areaR) / 2.0, 4);
  // Alignment moves the line and changes nothing else: the same width and the same top.
  EXPECT_EQ(left.box.Width(), right.box.Width());
  EXPECT_EQ(left.box.T, centre.box.T);
}

TEST(TextObjects, BackgroundFillsTheWholeBoxAtTheChosenTransparency) {
  TextSpec s;
  s.background = true;
  s.backgroundColor = RGBColor(255, 0, 0);
  for (int t : {255, 128}) {
    s.transparency = t;
    TImageVect v;
    MakeBackground(v, 400, 120, clBlack);
    Render(v, s);
    TIEBitmap& b = *v.IEBitmap();
    Ink ink = FindInk(b, clBlack);
    EXPECT_EQ(ink.box.L, s.x);
    EXPECT_EQ(ink.box.T, s.y);
    EXPECT_EQ(ink.box.R, s.x + s.w);
    EXPECT_EQ(ink.box.B, s.y + s.h);
    const int red = t == 255 ? 255 : 127;  // floor(128 * 255 / 256)
    // Two opposite corners of the box and a pixel near its top-right are checked, so the fill
    // covers the edges.
    for (auto [x, y] : {std::pair{s.x, s.y}, {s.x + s.w - 1, s.y + s.h - 1}, {s.x + s.w - 2, s.y + 2}}) {
      const uint8_t* p = b.Scanline(y) + x * 3;
      EXPECT_EQ(p[2], red) << t;
      EXPECT_EQ(p[1], 0);
      EXPECT_EQ(p[0], 0);
    }
  }

  // Without the background only the glyphs change the image.
  s.background = false;
  s.transparency = 255;
  Ink glyphs = RenderInk(s);
  // Glyphs alone cover under a tenth of the 300 x 60 box.
  EXPECT_LT(glyphs.count, s.w * s.h / 10);
}

TEST(TextObjects, TransparencyGoesThroughTheScratchBlend) {
  struct Case {
    int transparency;
    bool alphaBackground;
    int brightest;
  } cases[] = {
      {255, false, 255},  // drawn directly
      {254, false, 253},  // floor(254 * 255 / 256)
      {255, true, 254},   // a background with alpha takes the blended path too
      {128, false, 127},
      {0, false, -1},     // nothing at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transparency);
    TImageVect v;
    MakeBackground(v, 400, 120, clBlack);
    // A background whose alpha plane is 0 everywhere.
    if (c.alphaBackground) v.IEBitmap()->AlphaChannel()->Fill(0);
    TextSpec s;
    s.transparency = c.transparency;
    Render(v, s);
    Ink ink = FindInk(*v.IEBitmap(), clBlack);
    if (c.brightest < 0) {
      EXPECT_EQ(ink.count, 0);
      continue;
    }
    // The brightest ink channel must match the blend worked out for each case.
    EXPECT_EQ(ink.maxChannel, c.brightest);
    if (c.alphaBackground) {
      // The text makes the transparent background opaque where it lies.
      TIEBitmap* a = v.IEBitmap()->AlphaChannel();
      int opaque = 0;
      for (int y = 0; y < a->Height(); ++y)
        for (int x = 0; x < a->Width(); ++x) opaque += a->Scanline(y)[x] > 200;
      EXPECT_GT(opaque, 20);
    }
  }
}

TEST(TextObjects, SmoothedEdgesKeepTheirColourWhenBlended) {
  // White text over white: whatever the transparency, no glyph edge may darken the image.
  TextSpec s;
  s.text = "Smooth edges, no fringe";
  s.style = iefsItalic;
  for (int t : {254, 200, 90}) {
    s.transparency = t;
    // No count above 0 means no pixel anywhere differs from white.
    EXPECT_EQ(RenderInk(s, 400, 120, clWhite).count, 0) << t;
  }
}

TEST(TextObjects, SoftShadowDarkensAroundTheGlyphs) {
  TextSpec s;
  s.text = "Shadow";
  const TColor grey = RGBColor(128, 128, 128);
  Ink plain = RenderInk(s, 400, 120, grey);
  EXPECT_GE(plain.minChannel, 128);  // white text over grey only brightens

  s.shadow = true;
  Ink shadowed = RenderInk(s, 400, 120, grey);
  EXPECT_LT(shadowed.minChannel, 100);  // a black halo
  // Drawn over a shadow, the text goes through the blended path, so white comes out as 254.
  EXPECT_EQ(shadowed.maxChannel, 254);  // the text stays on top, blended with alpha 255
  EXPECT_GT(shadowed.count, plain.count);
  // The blur reaches a few pixels beyond the glyphs on every side (radius 3, no offset).
  EXPECT_LT(shadowed.box.L, plain.box.L);
  EXPECT_GT(shadowed.box.R, plain.box.R);
  EXPECT_LT(shadowed.box.T, plain.box.T);
  // The halo reaches at most 10 pixels left of the glyphs.
  EXPECT_LE(plain.box.L - shadowed.box.L, 10);
}

TEST(TextObjects, ShadowOffsetAndIntensity) {
  auto shadowInk = [](int ox, int oy, int intensity) {
    TImageVect v;
    MakeBackground(v, 400, 160, clWhite);
    // The offsets and intensity are set on the template before Render, which only switches the
    // shadow on.
    v.ObjectShadow(H).OffsetX = ox;
    v.ObjectShadow(H).OffsetY = oy;
    v.ObjectShadow(H).Intensity = intensity;
    TextSpec s;
    s.y = 40;
    s.text = "III";
    s.color = clWhite;  // invisible on white: only the shadow shows
    s.shadow = true;
    Render(v, s);
    return FindInk(*v.IEBitmap(), clWhite);
  };
  Ink centred = shadowInk(0, 0, 100);
  Ink moved = shadowInk(8, 6, 100);
  Ink faint = shadowInk(0, 0, 0);
  ASSERT_GT(centred.count, 0);
  // The shadow's right and bottom edges move by the offset, give or take one pixel.
  EXPECT_NEAR(moved.box.R - centred.box.R, 8, 1);
  EXPECT_NEAR(moved.box.B - centred.box.B, 6, 1);
  EXPECT_GT(faint.minChannel, centred.minChannel);  // alpha divided by 3
}

TEST(TextObjects, GaussianKernelIsNormalisedAndTrimmed) {
  for (double r : {0.5, 3.0, 20.0}) {
    auto k = IEGaussianKernel(r);
    ASSERT_EQ(k.size() % 2, 1u);
    long sum = 0;
    for (int t : k) sum += t;
    // The taps are integers that add up to 65536 within one unit per tap of rounding; the kernel
    // is odd in length, symmetric, and peaks at its centre.
    EXPECT_NEAR(sum, 65536, int(k.size()));
    EXPECT_GT(k.front(), 0);
    EXPECT_EQ(k.front(), k.back());
    EXPECT_EQ(*std::max_element(k.begin(), k.end()), k[k.size() / 2]);
  }
  EXPECT_LT(IEGaussianKernel(1).size(), IEGaussianKernel(3).size());
  // Radius 60 would need more taps than the 201 limit allows.
  EXPECT_EQ(IEGaussianKernel(60).size(), 201u);  // the 201-tap limit
}

TEST(TextObjects, StylesAndDecorations) {
  TextSpec s;
  s.text = "mmmm";
  s.style = 0;
  Ink regular = RenderInk(s);
  s.style = iefsBold;
  Ink bold = RenderInk(s);
  // Bold must add more than 15% of ink to the same letters.
  EXPECT_GT(bold.count, regular.count * 1.15);

  // Decorations run under and through spaces, which draw no glyph of their own.
  s.text = "      ";
  s.style = 0;
  // Spaces alone draw nothing, so any ink in the next two cases comes from the decoration line.
  EXPECT_EQ(RenderInk(s).count, 0);
  s.style = iefsUnderline;
  Ink under = RenderInk(s);
  s.style = iefsStrikeOut;
  Ink strike = RenderInk(s);
  ASSERT_GT(under.count, 0);
  ASSERT_GT(strike.count, 0);
  // The underline lies below the strike-through line and is at most 4 rows thick.
  EXPECT_GT(under.box.T, strike.box.T);
  EXPECT_LE(under.box.Height(), 4);
}

TEST(TextObjects, TinyBoxesAndNonColourBackgrounds) {
  TextSpec s;
  s.w = 1;
  s.background = true;
  // A one-pixel-wide box draws nothing, background included.
  EXPECT_EQ(RenderInk(s).count, 0);

  TImageVect gray;
  ASSERT_TRUE(gray.IEBitmap()->Allocate(100, 40, ie8g));
  gray.IEBitmap()->Fill(0);
  gray.AddObject(false);
  // The object added to the ie8g view stays in it after the throw, since ClearObjects is not
  // called.
  EXPECT_THROW(gray.RenderObjectsToBackground(true, false), EIEException);
  TextSpec g;
  g.x = 0, g.y = 0, g.w = 100, g.h = 40;
  Render(gray, g);
  EXPECT_EQ(gray.IEBitmap()->PixelFormat(), ie24RGB);
  EXPECT_GT(FindInk(*gray.IEBitmap(), clBlack).count, 0);
}

TEST(TextObjects, TemplateAndHandles) {
  TImageVect v;
  v.ObjectLeft(H, 10);
  v.ObjectWidth(H, 50);
  // Setting the left edge moves the object and keeps its width; setting the top keeps its height
  // the same way.
  v.ObjectLeft(H, 30);  // moves, keeping the width
  EXPECT_EQ(v.ObjectLeft(H), 30);
  EXPECT_EQ(v.ObjectWidth(H), 50);
  v.ObjectTop(H, -5);
  v.ObjectHeight(H, 7);
  v.ObjectTop(H, 2);
  EXPECT_EQ(v.ObjectHeight(H), 7);
  v.ObjectFont(H, IEMakeFont("DejaVu Sans", 10, RGBColor(1, 2, 3), iefsItalic));
  EXPECT_EQ(v.ObjectTextColor(H), RGBColor(1, 2, 3));
  EXPECT_TRUE(v.ObjectFont(H).Italic);
  // The italic style keeps the normal weight of 400.
  EXPECT_EQ(v.ObjectFont(H).Weight, 400);
  EXPECT_EQ(v.ObjectShadow(H).Radius, 3.0);
  EXPECT_EQ(v.ObjectTransparency(H), 255);

  int a = v.AddObject(false);
  v.ObjectText(a, std::string("only this one"));
  v.ObjectText(H, std::string("template"));
  // AddObject(true) also selects the new object.
  int b = v.AddObject(true);
  EXPECT_EQ(v.ObjectsCount(), 2);
  EXPECT_EQ(v.SelectedObject(), b);
  EXPECT_EQ(v.ObjectText(a), U"only this one");
  EXPECT_EQ(v.ObjectText(b), U"template");
  EXPECT_EQ(v.ObjectWidth(b), 50);
  // Neither handle 5 nor -2 names an object, so both calls throw.
  EXPECT_THROW(v.ObjectKind(5, 10), EIEException);
  EXPECT_THROW(v.ObjectKind(-2), EIEException);
  v.ClearObjects();
  EXPECT_EQ(v.ObjectsCount(), 0);
  // After ClearObjects, a handle from before is no longer valid.
  EXPECT_THROW(v.ObjectText(a), EIEException);

  EXPECT_EQ(IEUtf8ToUtf32("\xC3\xA9t\xC3\xA9"), U"\u00E9t\u00E9");
  // Each byte that cannot start a sequence, and each cut-off sequence byte, becomes one U+FFFD.
  EXPECT_EQ(IEUtf8ToUtf32("a\xFF" "b\xE2\x82"), U"a\uFFFDb\uFFFD\uFFFD");
  EXPECT_EQ(IEUtf8ToUtf32("\xC0\xAF"), U"\uFFFD\uFFFD");  // overlong
}

TEST(TextObjects, ThreadsRenderTheSameImages) {
  auto render = [](int seed) {
    TImageVect v;
    MakeBackground(v, 300, 80, clBlack);
    TextSpec s;
    s.x = 5, s.y = 5, s.w = 280, s.h = 70;
    s.text = "Thread " + std::to_string(seed % 3) + " wraps its words in the box";
    s.shadow = seed % 2;
    s.transparency = 200;
    s.points = 12 + seed % 3;
    Render(v, s);
    std::vector<uint8_t> out;
    // 900 bytes is one full row of 300 pixels at 3 bytes each.
    for (int y = 0; y < 80; ++y) out.insert(out.end(), v.IEBitmap()->Scanline(y), v.IEBitmap()->Scanline(y) + 900);
    return out;
  };
  std::vector<std::vector<uint8_t>> want;
  // The expected images are drawn on one thread before any worker starts.
  for (int i = 0; i < 6; ++i) want.push_back(render(i));
  std::atomic<int> mismatches{0};
  // Two threads split the six seeds, even and odd, and redraw them eight times each, counting
  // every image that differs.
  auto worker = [&](int offset) {
    for (int round = 0; round < 8; ++round)
      for (int i = offset; i < 6; i += 2)
        if (render(i) != want[size_t(i)]) ++mismatches;
  };
  std::thread t1(worker, 0), t2(worker, 1);
  t1.join();
  t2.join();
  EXPECT_EQ(mismatches.load(), 0);
}
