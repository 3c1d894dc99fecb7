// Writing: what the reference decoder reads from our files, encoder choices, markers, profiles
// and failures.
#include <cstdio>

#include <jpeglib.h>

#include "imaging/codecs/jpeg/exif.h"
#include "imaging/codecs/jpeg/jpeg_markers.h"
#include "imaging/core/globals.h"
#include "imaging/core/progress.h"
#include "tests/codecs/jpeg/jpeg_testutil.h"

using namespace jpegtest;

namespace {

// Resolves a file name inside the corpus's jpeg folder, for tests that read real camera files.
std::string Corpus(const std::string& name) { return (testutil::CorpusDir() / "jpeg" / name).string(); }

// Decodes an in-memory JPEG into the engine and returns the loader's success flag, so a test can
// assert on it.
bool Load(TImageIO& io, const std::vector<uint8_t>& f) { return io.LoadFromBuffer(f.data(), int64_t(f.size()), ioJPEG); }

// Scope guard that points the global CMYK-to-BGR and BGR-to-CMYK converters at the plain pair for
// one test. The previous pair is restored on destruction, even when an assertion returns early.
// The four-component cases depend on whichever converters are installed globally.
struct PlainCmyk {
  // Default member initialisers run before the constructor body, so these capture the converters
  // that were installed before the swap.
  TIECMYKRowConverter saved = IEGlobalSettings().CMYKToBGR;
  TIEBGRToCMYKRowConverter savedBack = IEGlobalSettings().BGRToCMYK;
  PlainCmyk() {
    IEGlobalSettings().CMYKToBGR = IEPlainCMYKToBGR;
    IEGlobalSettings().BGRToCMYK = IEPlainBGRToCMYK;
  }
  ~PlainCmyk() {
    IEGlobalSettings().CMYKToBGR = saved;
    IEGlobalSettings().BGRToCMYK = savedBack;
  }
};

// The SOF segment's component count and the first component's sampling byte.
std::pair<int, int> FrameInfo(const std::vector<uint8_t>& f) {
  // The SOF codes C0 to C2 are accepted here. In their bytes (FF, code, two length bytes,
  // precision, two height bytes, two width bytes, count, then id and sampling per component),
  // index 9 is the component count and index 11 is the first component's sampling byte. For
  // example, 0x22 means two horizontal by two vertical.
  for (const Segment& s : Segments(f))
    if (s.code >= 0xC0 && s.code <= 0xC2) return {s.bytes[9], s.bytes[11]};
  // No frame header was found before SOS, so the caller sees the pair zero and zero.
  return {0, 0};
}

// The quantisation tables and every quantised coefficient of every component, as the reference
// library decodes them; empty when it refuses the file.
std::vector<int> Coefficients(const std::vector<uint8_t>& f) {
  // A throwaway type that unwinds out of libjpeg. The standard error_exit would end the process
  // instead of letting the test fail.
  struct Failed {};
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  // A captureless lambda converts to the plain function pointer that libjpeg stores.
  err.error_exit = [](j_common_ptr) { throw Failed{}; };
  std::vector<int> out;
  jpeg_create_decompress(&d);
  try {
    jpeg_mem_src(&d, f.data(), static_cast<unsigned long>(f.size()));
    jpeg_read_header(&d, TRUE);
    // Reads the entropy-coded data into virtual block arrays of quantised DCT coefficients without
    // any inverse DCT. Huffman or progressive coding therefore cannot show through.
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
    for (int c = 0; c < d.num_components; ++c) {
      const jpeg_component_info& comp = d.comp_info[c];
      // Each component's 64 quantiser values come first, so a change of tables changes the result
      // even when the coefficients happen to agree.
      out.insert(out.end(), comp.quant_table->quantval, comp.quant_table->quantval + DCTSIZE2);
      for (JDIMENSION by = 0; by < comp.height_in_blocks; ++by) {
        // Fetches one block row at a time, read-only. Every block then appends its 64
        // coefficients.
        JBLOCKARRAY row = d.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&d), arrays[c], by, 1, FALSE);
        for (JDIMENSION bx = 0; bx < comp.width_in_blocks; ++bx) out.insert(out.end(), row[0][bx], row[0][bx] + DCTSIZE2);
      }
    }
    jpeg_finish_decompress(&d);
  } catch (const Failed&) {
    // A refused file yields an empty vector, which the callers assert against.
    out.clear();
  }
  // Runs on both paths, so the decompressor is released after a failure too.
  jpeg_destroy_decompress(&d);
  return out;
}

}  // namespace

// Optimal tables and progressive scans change how the coefficients are coded, never the
// coefficients: every colour space and sampling, each switch alone and both.
TEST(JpegWrite, OptimisedAndProgressiveFilesHoldTheSameCoefficients) {
  PlainCmyk plain;
  struct Case {
    uint8_t space, subsampling;
  } cases[] = {{2, 1}, {2, 0}, {2, 2}, {1, 1}, {0, 1}, {3, 1}, {4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("space " + std::to_string(c.space) + " subsampling " + std::to_string(c.subsampling));
    TImageIO io;
    FillPhoto(*io.IEBitmap(), 203, 151, 7);
    io.Params.JpegColorSpace = c.space;
    io.Params.JpegChromaSubsampling = c.subsampling;
    io.Params.JpegQuality = 90;
    // The plain encoding: the reference both for the coefficients and for the size each variant
    // must beat.
    const std::vector<uint8_t> base = Encode(io);
    const std::vector<int> coefficients = Coefficients(base);
    ASSERT_FALSE(coefficients.empty());
    for (const auto& [optimal, progressive] : {std::pair{true, false}, {false, true}, {true, true}}) {
      io.Params.JpegOptimalHuffman = optimal;
      io.Params.JpegProgressive = progressive;
      const std::vector<uint8_t> f = Encode(io);
      EXPECT_EQ(Coefficients(f), coefficients) << optimal << progressive;
      // On this 203 by 151 photo-like image, optimal tables and progressive scans must each shrink
      // the file.
      EXPECT_LT(f.size(), base.size()) << optimal << progressive;
    }
    io.Params.JpegOptimalHuffman = io.Params.JpegProgressive = false;
  }
}

TEST(JpegWrite, ReferenceDecoderReadsWhatWeWrite) {
  PlainCmyk plain;
  struct Case {
    uint8_t space, subsampling;
    bool progressive, optimal;
    int components, sampling;  // in the frame header
  };
  // The expected frame header follows from these cases. Subsampling 0, 1 and 2 on space 2 give
  // 0x21, 0x22 and 0x11. Space 0 stays at 0x11, space 1 has one component, and spaces 3 and 4 have
  // four, with space 4 subsampled to 0x22.
  const Case cases[] = {
      {2, 1, false, false, 3, 0x22}, {2, 0, false, false, 3, 0x21}, {2, 2, true, false, 3, 0x11},
      {2, 1, false, true, 3, 0x22},  {0, 1, false, false, 3, 0x11}, {1, 1, true, true, 1, 0x11},
      {3, 1, false, false, 4, 0x11}, {4, 1, false, false, 4, 0x22},
  };
  testutil::TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE("space " + std::to_string(c.space) + " subsampling " + std::to_string(c.subsampling) +
                 (c.progressive ? " progressive" : "") + (c.optimal ? " optimal" : ""));
    TImageIO io;
    FillPhoto(*io.IEBitmap(), 61, 47);
    io.Params.JpegColorSpace = c.space;
    io.Params.JpegChromaSubsampling = c.subsampling;
    io.Params.JpegProgressive = c.progressive;
    io.Params.JpegOptimalHuffman = c.optimal;
    io.Params.JpegQuality = 90;
    std::vector<uint8_t> f = Encode(io);
    EXPECT_EQ(FrameInfo(f), std::make_pair(c.components, c.sampling));
    WriteFile(tmp.file("w.jpg"), f);
    testutil::RefImage ref = Djpeg(tmp.file("w.jpg"));
    // Djpeg leaves the width at zero when the reference decoder refuses the file or fails, so this
    // checks that the decoder accepted it.
    ASSERT_EQ(ref.width, 61);

    TImageIO back;
    ASSERT_TRUE(back.LoadFile(tmp.file("w.jpg")));
    // Our reader must agree with the reference decoder exactly for up to three components. The
    // four-component spaces may differ by one step.
    EXPECT_LE(testutil::MaxDiff(testutil::ToRGB(*back.IEBitmap()), ref), c.space >= 3 ? 1 : 0);
    EXPECT_EQ(back.Params.JpegColorSpace, c.space);
    EXPECT_EQ(back.Params.JpegProgressive, c.progressive);
    // Lossy, but recognisably the same picture.
    EXPECT_LE(testutil::MaxDiff(testutil::ToRGB(*back.IEBitmap()), testutil::ToRGB(*io.IEBitmap())),
              c.space == 1 ? 255 : 40);
  }
}

// Blue-green-red rows go in without copies, yet the file equals the one the reference encoder
// makes from the same RGB pixels.
TEST(JpegWrite, SameImageAsTheReferenceEncoder) {
  // Without the reference encoder on the path the test fails rather than skipping.
  ASSERT_TRUE(testutil::HaveTool("cjpeg"));
  testutil::TempDir tmp;
  TImageIO io;
  FillPhoto(*io.IEBitmap(), 67, 45, 3);
  {
    testutil::RefImage rgb = testutil::ToRGB(*io.IEBitmap());
    // A binary PPM header for the same 67 by 45 image with maxval 255, followed by the RGB bytes,
    // so both encoders start from identical pixels.
    std::string ppm = "P6\n67 45\n255\n";
    ppm.append(rgb.pixels.begin(), rgb.pixels.end());
    WriteFile(tmp.file("in.ppm"), std::vector<uint8_t>(ppm.begin(), ppm.end()));
  }
  struct Case {
    uint8_t space;
    const char* flags;
  };
  // Each of our colour spaces is paired with the reference encoder flag that produces the same
  // space.
  for (const Case& c : {Case{2, ""}, Case{1, "-grayscale"}, Case{0, "-rgb"}}) {
    SCOPED_TRACE(c.flags);
    io.Params.JpegColorSpace = c.space;
    io.Params.JpegQuality = 90;
    WriteFile(tmp.file("ours.jpg"), Encode(io));
    ASSERT_EQ(testutil::Run("cjpeg -quality 90 " + std::string(c.flags) + " -outfile " + testutil::Shell(tmp.file("ref.jpg")) +
                            " " + testutil::Shell(tmp.file("in.ppm"))),
              0);
    testutil::RefImage ours = Djpeg(tmp.file("ours.jpg")), ref = Djpeg(tmp.file("ref.jpg"));
    ASSERT_GT(ref.width, 0);
    // The two files are compared through their decoded pixels, not their bytes.
    EXPECT_EQ(testutil::MaxDiff(ours, ref), 0);
  }
}

TEST(JpegWrite, OtherFormatsAreWrittenFromATemporaryCopy) {
  TImageIO io;
  TIEBitmap& bmp = *io.IEBitmap();
  bmp.Allocate(20, 10, ie1g);
  bmp.Fill(0);
  // In a one-bit row the first byte holds eight pixels, so setting it to 0xFF whitens columns 0 to
  // 7.
  for (int y = 0; y < 10; ++y) bmp.Scanline(y)[0] = 0xFF;  // left 8 columns white
  std::vector<uint8_t> f = Encode(io);
  // The caller's bitmap keeps its one-bit format. The conversion to a writable format happens on a
  // copy.
  EXPECT_EQ(int(bmp.PixelFormat()), int(ie1g));
  EXPECT_EQ(FrameInfo(f).first, 3);
  TImageIO back;
  ASSERT_TRUE(Load(back, f));
  // Column 2 lies in the white band and column 17 in the black part, with a margin for JPEG
  // ringing at the edge.
  EXPECT_GT(back.IEBitmap()->GetPixelRGB(2, 5).g, 200);
  EXPECT_LT(back.IEBitmap()->GetPixelRGB(17, 5).g, 50);
}

TEST(JpegWrite, GrayscaleFromColourRows) {
  TImageIO io;
  FillPhoto(*io.IEBitmap(), 16, 16);
  io.Params.JpegColorSpace = 1;
  std::vector<uint8_t> f = Encode(io);
  EXPECT_EQ(FrameInfo(f).first, 1);
  TImageIO back;
  ASSERT_TRUE(Load(back, f));
  EXPECT_EQ(back.Params.JpegColorSpace, 1);
  // Grayscale output read back reports one sample per pixel although the source rows were 24-bit
  // colour.
  EXPECT_EQ(back.Params.SamplesPerPixel, 1);
}

TEST(JpegWrite, ResolutionQualityAndSmoothingSettings) {
  struct Case {
    int dpiX, dpiY;
    uint8_t space;
    int wantX, wantY;
  };
  // Zero density reads back as 300. 100000 is capped at 65535, the largest value the 16-bit
  // density field can hold.
  for (const Case& c : {Case{72, 96, 2, 72, 96}, Case{0, 0, 2, 300, 300}, Case{200, 200, 3, 200, 200},
                        Case{100000, 600, 1, 65535, 600}}) {
    SCOPED_TRACE(c.dpiX);
    TImageIO io;
    FillPhoto(*io.IEBitmap(), 8, 8);
    io.Params.SetDpi(c.dpiX, c.dpiY);
    io.Params.JpegColorSpace = c.space;
    std::vector<uint8_t> f = Encode(io);
    TImageIO back;
    ASSERT_TRUE(Load(back, f));
    EXPECT_EQ(back.Params.DpiX, c.wantX);
    EXPECT_EQ(back.Params.DpiY, c.wantY);
  }
  // Out-of-range qualities act as the nearest valid one; smoothing changes the data.
  auto encode = [](int quality, int smoothing) {
    TImageIO io;
    FillPhoto(*io.IEBitmap(), 32, 32);
    io.Params.JpegQuality = quality;
    io.Params.JpegSmoothing = smoothing;
    return Encode(io);
  };
  // Quality is clamped to 1..100 and smoothing to at most 100, so out-of-range settings produce
  // byte-identical files.
  EXPECT_EQ(encode(0, 0), encode(1, 0));
  EXPECT_EQ(encode(150, 0), encode(100, 0));
  EXPECT_EQ(encode(80, 500), encode(80, 100));
  EXPECT_NE(encode(80, 50), encode(80, 0));
  EXPECT_LT(encode(20, 0).size(), encode(95, 0).size());
}

TEST(JpegWrite, ProfileIsSplitInto32000ByteChunks) {
  TImageIO io;
  FillPhoto(*io.IEBitmap(), 8, 8);
  std::vector<uint8_t>& icc = io.Params.InputICCProfile.Raw;
  icc.resize(70000);
  for (size_t i = 0; i < icc.size(); ++i) icc[i] = uint8_t(i * 7);
  const uint32_t size = 70000;
  // The profile's size goes big-endian in bytes 0 to 3 and "acsp" at offset 36, so the profile
  // passes validation.
  icc[0] = uint8_t(size >> 24), icc[1] = uint8_t(size >> 16), icc[2] = uint8_t(size >> 8), icc[3] = uint8_t(size);
  std::memcpy(&icc[36], "acsp", 4);
  ASSERT_TRUE(io.Params.InputICCProfile.IsValid());
  // An old profile in the list is replaced, not kept beside the new one.
  io.Params.JpegMarkers.push_back({kMarkerAPP2, {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1, 9}});
  std::vector<uint8_t> f = Encode(io);

  std::vector<std::tuple<int, int, size_t>> chunks;  // seq, count, data bytes
  for (const Segment& s : Segments(f))
    if (s.code == kMarkerAPP2) chunks.emplace_back(s.bytes[4 + 12], s.bytes[4 + 13], s.bytes.size() - 4 - 14);
  using C = std::tuple<int, int, size_t>;
  // 70000 bytes split as 32000 + 32000 + 6000.
  EXPECT_EQ(chunks, (std::vector<C>{C{1, 3, 32000}, C{2, 3, 32000}, C{3, 3, 6000}}));

  TImageIO back;
  ASSERT_TRUE(Load(back, f));
  EXPECT_EQ(back.Params.InputICCProfile.Raw, icc);

  // A suppressed profile is not written.
  io.Params.JpegMarkers.clear();
  io.Params.InputICCProfile.Suppress = true;
  f = Encode(io);
  for (const Segment& s : Segments(f)) EXPECT_NE(s.code, kMarkerAPP2);
}

TEST(JpegWrite, MarkersAreWrittenSortedWithExifFirst) {
  TImageIO io;
  FillPhoto(*io.IEBitmap(), 8, 8);
  // One directory with a single Orientation entry (tag 0x112, SHORT, count 1, value 1).
  const std::vector<uint8_t> exif = BuildExif({{{{0x112, 3, 1, Short(1)}}}});
  const std::vector<uint8_t> other = {'A', 'B', 'C', 0};
  // Deliberately unsorted, with the Exif APP1 listed after another APP1, plus an APP14 and EOI
  // that the writer must not emit from the list.
  io.Params.JpegMarkers = {
      {kMarkerCOM, {'h', 'i'}},        {0xEF, {1, 2, 3}},   {kMarkerAPP1, other},
      {kMarkerAPP14, {'A', 'd', 'o'}}, {kMarkerAPP1, exif}, {0xE3, {4}},
      {kMarkerAPP0, {'J', 'F', 'X', 'X', 0, 0x10}}, {0xD9, {0}},  // not a marker to write
  };
  io.Params.XmpText = "<x:xmpmeta/>";  // becomes one more APP1
  std::vector<uint8_t> f = Encode(io);
  std::vector<uint8_t> codes;
  for (const Segment& s : Segments(f))
    if (s.code >= 0xE0) codes.push_back(s.code);
  // The library's JFIF header first, then the list by code; APP14 is left to the library and
  // EOI is never written from the list.
  EXPECT_EQ(codes, (std::vector<uint8_t>{0xE0, 0xE0, 0xE1, 0xE1, 0xE1, 0xE3, 0xEF, 0xFE}));

  TImageIO back;
  ASSERT_TRUE(Load(back, f));
  const std::vector<TIEJpegMarker> m = back.Params.JpegMarkers;  // saving rewrites the params' list
  // Eight APPn and COM segments are written, but seven come back in the list.
  ASSERT_EQ(m.size(), 7u);
  EXPECT_EQ(m[0].Type, kMarkerAPP0);
  // Exif leads the APP1 group although the list gave it second.
  EXPECT_EQ(m[1].Data, exif);
  EXPECT_EQ(m[2].Data, other);
  EXPECT_TRUE(IEIsXmpMarker(m[3]));
  EXPECT_EQ(m[6].Data, (std::vector<uint8_t>{'h', 'i'}));
  EXPECT_EQ(back.Params.XmpText, "<x:xmpmeta/>");

  // Read and written again, the list comes back the same.
  std::vector<uint8_t> again = Encode(back);
  TImageIO third;
  ASSERT_TRUE(Load(third, again));
  ASSERT_EQ(third.Params.JpegMarkers.size(), m.size());
  for (size_t i = 0; i < m.size(); ++i) EXPECT_EQ(third.Params.JpegMarkers[i].Data, m[i].Data) << i;
}

// With AdjustOrientation the pixels are turned on load, so the width and height taken afterwards
// are the upright ones the copy must keep.
TEST(JpegWrite, CameraFileRoundTripKeepsMetadataAndFollowsTheRotation) {
  for (const char* name : {"iptc.jpg", "ExifTool.jpg", "hopper_orientation_6.jpg"}) {
    SCOPED_TRACE(name);
    TImageIO io;
    io.Params.AdjustOrientation = true;
    ASSERT_TRUE(io.LoadFile(Corpus(name)));
    const std::vector<TIEJpegMarker> before = io.Params.JpegMarkers;
    const int w = io.IEBitmap()->Width(), h = io.IEBitmap()->Height();
    std::vector<uint8_t> f = Encode(io);
    TImageIO back;
    ASSERT_TRUE(Load(back, f));
    EXPECT_EQ(back.IEBitmap()->Width(), w);
    EXPECT_EQ(back.IEBitmap()->Height(), h);
    // Upright pixels must not be turned again by whoever reads the copy.
    EXPECT_EQ(back.Params.Orientation, 1);
    EXPECT_EQ(back.Params.Exif.Make, io.Params.Exif.Make);
    EXPECT_EQ(back.Params.IptcRecords, io.Params.IptcRecords);
    EXPECT_EQ(back.Params.XmpText, io.Params.XmpText);
    // Every kept marker survives (the library writes its own APP14 and JFIF).
    size_t kept = 0;
    for (const TIEJpegMarker& m : before)
      if (m.Type != kMarkerAPP14) ++kept;
    EXPECT_EQ(back.Params.JpegMarkers.size(), kept);
  }
}

TEST(JpegWrite, ExifUpdateTouchesOnlyItsFields) {
  TImageIO io;
  ASSERT_TRUE(io.LoadFile(Corpus("FujiFilm.jpg")));
  const std::vector<uint8_t>& exif = io.Params.Exif.Raw;
  ASSERT_EQ(io.Params.Exif.Orientation, 1);
  ASSERT_EQ(io.Params.Exif.InteropIndex, "R98");
  std::vector<uint8_t> updated = IEUpdateExif(exif, 6, "");
  // Equal size means the update edits in place and moves no offsets.
  ASSERT_EQ(updated.size(), exif.size());
  TIEExifData parsed;
  ASSERT_TRUE(IEParseExif(updated.data(), updated.size(), parsed));
  EXPECT_EQ(parsed.Orientation, 6);
  EXPECT_EQ(parsed.InteropIndex, "");
  EXPECT_EQ(parsed.Make, io.Params.Exif.Make);
  size_t changed = 0;
  for (size_t i = 0; i < exif.size(); ++i) changed += exif[i] != updated[i];
  EXPECT_EQ(changed, 4u);  // one orientation byte, "R98" blanked
}

TEST(JpegWrite, LibraryErrorsRaiseWithTheLibraryText) {
  TImageIO io;
  // A 70000-pixel width exceeds the library's 65500 limit. The error surfaces as an exception
  // carrying the library's message, and Aborting is also set.
  io.IEBitmap()->Allocate(70000, 1, ie24RGB);
  TIEMemoryStream ms;
  try {
    io.SaveToStream(ms, ioJPEG);
    ADD_FAILURE() << "no exception";
  } catch (const EIEJpegException& e) {
    EXPECT_STREQ(e.what(), "Maximum supported image dimension is 65500 pixels");
    EXPECT_TRUE(io.Aborting);
  }

  TImageIO big;
  FillPhoto(*big.IEBitmap(), 8, 8);
  // A segment's 16-bit length field counts itself, so no payload above 65533 bytes fits. The
  // 70000-byte marker makes the save throw.
  big.Params.JpegMarkers.push_back({0xE5, std::vector<uint8_t>(70000, 1)});
  testutil::TempDir tmp;
  EXPECT_THROW(big.SaveFile(tmp.file("x.jpg")), EIEJpegException);
}

TEST(JpegWrite, ShortWritesAndEmptyImagesOnlySetAborting) {
  TImageIO io;
  FillPhoto(*io.IEBitmap(), 300, 300);
  // A stream that fails part way through the write. The save must not throw and only flags
  // Aborting.
  testutil::FullDiskStream full(100);
  EXPECT_NO_THROW(io.SaveToStream(full, ioJPEG));
  EXPECT_TRUE(io.Aborting);

  TImageIO empty;
  TIEMemoryStream ms;
  TIEBitmap none;
  std::atomic<bool> aborting{false};
  TProgressRec pr;
  pr.Aborting = &aborting;
  // An empty bitmap given straight to the stream writer sets the caller's abort flag and writes
  // nothing.
  IEWriteJpegStream(ms, none, empty.Params, pr);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(ms.Size(), 0);
}

TEST(JpegWrite, MetadataFieldsBecomeMarkers) {
  TImageIO io;
  FillPhoto(*io.IEBitmap(), 8, 8);
  io.Params.XmpText = "<x:xmpmeta>new</x:xmpmeta>";
  // The "Photoshop 3.0" header with its terminating zero, followed by "8BIM".
  std::vector<uint8_t> iptc = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0, '8', 'B', 'I', 'M'};
  io.Params.IptcRecords = {iptc};
  const std::vector<uint8_t> exif = BuildExif({{{{0x112, 3, 1, Short(8)}}}});
  ASSERT_TRUE(IEParseExif(exif.data(), exif.size(), io.Params.Exif));
  // The parsed Exif said 8. Setting 1 here must reach the written Exif, as the read-back checks.
  io.Params.SetOrientation(1);
  std::vector<uint8_t> f = Encode(io);
  TImageIO back;
  ASSERT_TRUE(Load(back, f));
  EXPECT_EQ(back.Params.XmpText, io.Params.XmpText);
  EXPECT_EQ(back.Params.IptcRecords, io.Params.IptcRecords);
  EXPECT_EQ(back.Params.Exif.Orientation, 1);
}
