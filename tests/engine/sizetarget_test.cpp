// Size targets: the quality searched for the largest file under a limit, on a real photo.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/conversion.h"
#include "engine/formatstage.h"
#include "engine/sizetarget.h"
#include "imaging/core/imageio.h"
#include "imaging/core/registry.h"
#include "imaging/proc/imagevect.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Writes(const std::string& ext) {
  const int32_t code = TImageIO::SaveCodeForExtension(ext);
  return code >= 0 && FindCodec(code) && FindCodec(code)->Write;
}

// A 768 x 512 photograph.
bool LoadPhoto(TImageIO& io) {
  return io.LoadFileByContent((testutil::CorpusDir() / "jp2/file1.jp2").string()) && !io.IEBitmap()->IsEmpty();
}

class Lines : public TStatusSink {
 public:
  std::vector<std::string> lines;
  void Clear() override {}
  void AddLine(const std::string& l) override { lines.push_back(l); }
  void Refresh() override {}
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  void Show() override {}
  void Hide() override {}
  bool Has(const std::string& start) const {
    for (const std::string& l : lines)
      if (l.rfind(start, 0) == 0) return true;
    return false;
  }
};

}  // namespace

// Every lossy type: at or under the limit, within 10% of it, in a few encodes, and the bytes
// those a plain write at the chosen quality gives.
TEST(SizeTarget, LargestFileUnderTheLimit) {
  TImageIO photo;
  ASSERT_TRUE(LoadPhoto(photo));
  testutil::TempDir tmp;
  for (const char* ext : {".jpg", ".webp", ".jxl", ".avif"}) {
    if (!Writes(ext)) continue;
    for (int64_t limit : {int64_t(30) << 10, int64_t(80) << 10}) {
      SCOPED_TRACE(std::string(ext) + " under " + std::to_string(limit));
      TImageIO io;
      io.IEBitmap()->Assign(*photo.IEBitmap());
      const TSizeTargetResult r = EncodeUnderSize(io, ext, limit);
      ASSERT_TRUE(r.Reached);
      EXPECT_LE(int64_t(r.Bytes.size()), limit);
      EXPECT_GE(double(r.Bytes.size()), 0.9 * double(limit));
      EXPECT_LE(r.Encodes, 6);
      const std::string file = tmp.file(std::string("q") + ext);
      io.SaveFile(file);  // the quality stays in the params
      EXPECT_EQ(ReadBytes(file), std::string(r.Bytes.begin(), r.Bytes.end()));
      EXPECT_NE(SizeTargetLine(r, limit).find(", quality " + std::to_string(r.Quality) + ", "), std::string::npos);
    }
  }
}

// A limit even the lowest quality overflows: the lowest quality's file, told as not reached.
TEST(SizeTarget, UnreachableLimitGivesTheLowestQuality) {
  TImageIO photo;
  ASSERT_TRUE(LoadPhoto(photo));
  for (const char* ext : {".jpg", ".jxl"}) {
    if (!Writes(ext)) continue;
    TImageIO io;
    io.IEBitmap()->Assign(*photo.IEBitmap());
    const TSizeTargetResult r = EncodeUnderSize(io, ext, 1000);
    EXPECT_FALSE(r.Reached) << ext;
    EXPECT_EQ(r.Quality, std::string(ext) == ".jpg" ? 1 : 0) << ext;
    EXPECT_GT(r.Bytes.size(), 1000u) << ext;
    EXPECT_LE(r.Encodes, 3) << ext;
    EXPECT_NE(SizeTargetLine(r, 1000).find("not reached"), std::string::npos);
  }
}

TEST(SizeTarget, WhereItApplies) {
  TIOParamsVals p;
  std::string why;
  for (const char* ext : {".jpg", ".webp", ".jxl", ".avif"}) EXPECT_TRUE(SizeTargetApplies(ext, p)) << ext;
  EXPECT_FALSE(SizeTargetApplies(".png", p, &why));
  EXPECT_EQ(why, "PNG files have no quality to choose");
  p.WebPLossless = true;
  EXPECT_FALSE(SizeTargetApplies(".webp", p, &why));
  EXPECT_EQ(why, "lossless WebP files have no quality to choose");
  p.JxlJpegSource = std::make_shared<const std::vector<uint8_t>>();
  EXPECT_FALSE(SizeTargetApplies(".jxl", p, &why));
  EXPECT_EQ(why, "the JPEG is stored whole");
}

// In a run: the log tells the choice after the format report; a type without a quality is told
// once before the first file and written as it always is.
TEST(SizeTarget, InTheRunLog) {
  if (!Writes(".jpg") || !Writes(".png")) GTEST_SKIP() << "no JPEG or PNG writer";
  testutil::TempDir tmp;
  fs::copy_file(testutil::CorpusDir() / "jp2/file1.jp2", tmp.path() / "photo.jp2");
  const std::vector<TFileRow> rows = {{"photo.jp2", tmp.path().string() + "/"}};
  for (int format : {1, 2}) {
    TAppSettings s;
    s.OutputFormat = format;
    s.OutputSameAsInput = false;
    s.OutputFolder = (tmp.path() / ("out" + std::to_string(format))).string();
    s.OutputOptions.MaxSize = 40 << 10;
    fs::create_directories(s.OutputFolder);
    TConversionStages stages;
    stages.Format = PrepareForOutputFormat;
    TImageView source;
    TImageVect dest;
    Lines log;
    const TRunSummary summary = RunConversion(rows, s, source, dest, stages, log);
    ASSERT_EQ(summary.Count(TRowOutcome::Written), 1);
    const fs::path out = fs::path(s.OutputFolder) / (format == 1 ? "photo.jpg" : "photo.png");
    if (format == 1) {
      EXPECT_LE(fs::file_size(out), uintmax_t(40 << 10));
      ASSERT_GE(log.lines.size(), 3u);
      EXPECT_EQ(log.lines[log.lines.size() - 3].rfind("Size target: 40 KB, quality ", 0), 0u)
          << log.lines[log.lines.size() - 3];
      EXPECT_FALSE(log.Has("Size target: 40 KB not applied"));
    } else {
      EXPECT_EQ(log.lines.front(), "Size target: 40 KB not applied, PNG files have no quality to choose ...");
      EXPECT_GT(fs::file_size(out), uintmax_t(40 << 10));
    }
  }
}
