// The platform layer's files and machine facts. Built from the platform layer alone, so that the same
// cases run against each system's implementation (on Windows: wide names, handles, MoveFileExW).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/core/platform/file.h"
#include "imaging/core/platform/path.h"
#include "imaging/core/platform/system.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder with a non-ASCII name under the temporary folder, removed afterwards.
class PlatformFiles : public ::testing::Test {
 protected:
  // Tries up to 100 names built from the process id and a counter, and keeps the first folder that
  // IEMakeFolder creates; if all 100 fail, the assertion stops the test.
  void SetUp() override {
    std::string base = IETempFolder();
    // A delimiter is appended only when the temporary folder lacks one, so root_ ends with exactly
    // one and Path can simply concatenate.
    if (!IEIsPathDelim(base.back())) base += kPathDelim;
    for (int i = 0; i < 100 && root_.empty(); ++i) {
      // The "é" in the folder name means every path in these tests goes through UTF-8 name
      // conversion.
      const std::string candidate = base + "ie-platform-café-" + std::to_string(IEProcessId()) + "-" + std::to_string(i);
      if (IEMakeFolder(candidate, true)) root_ = candidate + kPathDelim;
    }
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown; IEPathFromUtf8
    // gives std::filesystem the system's form of the UTF-8 name.
    if (!root_.empty()) fs::remove_all(IEPathFromUtf8(root_), ec);
  }

  std::string Path(const std::string& name) const { return root_ + name; }

  // ASSERT inside a helper returns only from the helper, not from the calling test, so a failed
  // write still shows up in the later comparisons.
  static void WriteFile(const std::string& path, const std::string& bytes) {
    TIEFile f;
    ASSERT_TRUE(f.Open(path, TIEFileAccess::CreateReadWrite)) << path << ": " << f.Error().Text;
    ASSERT_EQ(f.Write(bytes.data(), int64_t(bytes.size())), int64_t(bytes.size()));
    ASSERT_TRUE(f.Close());
  }

  static std::string ReadFile(const std::string& path) {
    TIEFile f;
    // An open failure is returned as the error text in angle brackets, so a comparison against the
    // expected bytes shows why the open failed.
    if (!f.Open(path, TIEFileAccess::Read)) return "<" + f.Error().Text + ">";
    // The buffer is 16 bytes larger than Size and is then cut to what Read returns, so any bytes
    // past the reported size would show up as a mismatch.
    std::string bytes(size_t(f.Size()) + 16, '\0');
    bytes.resize(size_t(f.Read(bytes.data(), int64_t(bytes.size()))));
    return bytes;
  }

  std::string root_;
};

// Every byte value, and the ones text mode would change: line ends, the DOS end-of-file mark.
std::string AwkwardBytes() {
  // A string literal stops at its first NUL, so the zero byte is appended separately; the whole
  // string is 10 + 1 + 256 + 2 = 269 bytes.
  std::string bytes = "\x1A\r\n\n\r\x1A\x1A\r\r\n";
  bytes += std::string(1, '\0');
  for (int i = 0; i < 256; ++i) bytes += char(i);
  bytes += "\n\x1A";
  return bytes;
}

}  // namespace

TEST_F(PlatformFiles, BinaryRoundTripUnderUtf8Names) {
  const std::vector<std::string> names = {"café.bin", "日本語 ü ß.bin", "emoji 🙂.bin", "plain.bin"};
  const std::string bytes = AwkwardBytes();
  for (const std::string& name : names) {
    WriteFile(Path(name), bytes);
    TIEFileInfo info;
    ASSERT_TRUE(IEGetFileInfo(Path(name), info)) << name;
    EXPECT_TRUE(info.IsFile);
    EXPECT_FALSE(info.IsFolder);
    // The size check catches any line-end or end-of-file translation, since either would change
    // the length.
    EXPECT_EQ(info.Size, int64_t(bytes.size())) << name;
    EXPECT_EQ(ReadFile(Path(name)), bytes) << name;
  }
  // The names the folder lists are the names given, byte for byte.
  std::vector<std::string> listed;
  // The listing goes through std::filesystem rather than the platform layer, so the stored names
  // are checked by a second, independent route.
  for (const auto& e : fs::directory_iterator(IEPathFromUtf8(root_))) listed.push_back(IEPathToUtf8(e.path().filename()));
  std::vector<std::string> expected = names;
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);

  // The C library's streams take the same names; "b" keeps their bytes too.
  std::FILE* f = IEOpenCFile(Path("café.bin"), "rb");
  ASSERT_NE(f, nullptr);
  std::string read(bytes.size() + 16, '\0');
  read.resize(std::fread(read.data(), 1, read.size(), f));
  std::fclose(f);
  EXPECT_EQ(read, bytes);
}

TEST_F(PlatformFiles, SeekSizeAndPositionedTransfers) {
  TIEFile f;
  ASSERT_TRUE(f.Open(Path("ü.dat"), TIEFileAccess::CreateReadWrite));
  // 3 << 20 is 3,145,728 bytes; growing the file makes the space between the writes readable.
  ASSERT_TRUE(f.SetSize(3 << 20));
  EXPECT_EQ(f.Size(), 3 << 20);
  const std::string bytes = AwkwardBytes();
  // 3,145,728 - 269 = 3,145,459, so this write ends exactly at the end of the file.
  const int64_t far = (int64_t(3) << 20) - int64_t(bytes.size());
  ASSERT_TRUE(f.WriteAt(far, bytes.data(), int64_t(bytes.size())));
  ASSERT_TRUE(f.WriteAt(7, "\r\n", 2));
  std::string back(bytes.size(), '\0');
  ASSERT_TRUE(f.ReadAt(far, back.data(), int64_t(back.size())));
  EXPECT_EQ(back, bytes);
  char two[2];
  ASSERT_TRUE(f.ReadAt(7, two, 2));
  EXPECT_EQ(std::string(two, 2), "\r\n");
  // Two bytes from the last byte run one past the end; ReadAt reports failure instead of a short
  // read.
  EXPECT_FALSE(f.ReadAt((int64_t(3) << 20) - 1, two, 2));  // past the end
  EXPECT_EQ(f.Seek(0, TIEFileSeek::End), int64_t(3) << 20);
  EXPECT_EQ(f.Seek(5, TIEFileSeek::Begin), 5);
  // Each Seek returns the new absolute position: 5 + 2 = 7 lands on the "\r\n" written earlier,
  // which the next Read confirms.
  EXPECT_EQ(f.Seek(2, TIEFileSeek::Current), 7);
  ASSERT_EQ(f.Read(two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "\r\n");
  ASSERT_TRUE(f.SetSize(100));
  EXPECT_EQ(f.Size(), 100);
}

TEST_F(PlatformFiles, ReplaceAndNoReplaceMoves) {
  WriteFile(Path("new.txt"), "new\r\n");
  WriteFile(Path("old é.txt"), "old\n");
  // Without replacing, a taken name is refused and both files stay as they were.
  TIESysError error;
  // A refused move also fills error with the Exists kind.
  EXPECT_FALSE(IEMoveFileNoReplace(Path("new.txt"), Path("old é.txt"), &error));
  EXPECT_EQ(error.Kind, TIESysError::Exists) << error.Text;
  EXPECT_EQ(ReadFile(Path("new.txt")), "new\r\n");
  EXPECT_EQ(ReadFile(Path("old é.txt")), "old\n");
  // Replacing takes the name over.
  ASSERT_TRUE(IEReplaceFile(Path("new.txt"), Path("old é.txt"), &error)) << error.Text;
  EXPECT_EQ(ReadFile(Path("old é.txt")), "new\r\n");
  TIEFileInfo info;
  // After the replace, the source name is gone.
  EXPECT_FALSE(IEGetFileInfo(Path("new.txt"), info));
  // A free name is taken without replacing.
  ASSERT_TRUE(IEMoveFileNoReplace(Path("old é.txt"), Path("naïve.txt"), &error)) << error.Text;
  EXPECT_EQ(ReadFile(Path("naïve.txt")), "new\r\n");
  EXPECT_TRUE(IERemoveFile(Path("naïve.txt")));
  // A second removal fails and reports NotFound.
  EXPECT_FALSE(IERemoveFile(Path("naïve.txt"), &error));
  EXPECT_EQ(error.Kind, TIESysError::NotFound);
}

// As on Linux, a name may be removed while the program still holds the file open: an output that
// fails is removed before its stream closes, and must not stay behind.
TEST_F(PlatformFiles, RemoveWhileOpen) {
  TIEFile writing;
  ASSERT_TRUE(writing.Open(Path(".out.part"), TIEFileAccess::CreateReadWrite));
  ASSERT_EQ(writing.Write("abc", 3), 3);
  TIESysError error;
  // The name can be removed while the handle is still open and writing.
  EXPECT_TRUE(IERemoveFile(Path(".out.part"), &error)) << error.Text;
  writing.Close();
  TIEFileInfo info;
  EXPECT_FALSE(IEGetFileInfo(Path(".out.part"), info));
  // An empty folder shows that no entry of any name is left behind after the close.
  EXPECT_TRUE(fs::is_empty(IEPathFromUtf8(root_)));
}

TEST_F(PlatformFiles, ErrorsSayWhatWentWrong) {
  TIEFile f;
  EXPECT_FALSE(f.Open(Path("missing.png"), TIEFileAccess::Read));
  EXPECT_EQ(f.Error().Kind, TIESysError::NotFound);
  EXPECT_FALSE(f.Error().Text.empty());
  // With create access, a missing parent folder still reports NotFound.
  EXPECT_FALSE(f.Open(Path("no folder") + kPathDelim + "x.png", TIEFileAccess::CreateReadWrite));
  EXPECT_EQ(f.Error().Kind, TIESysError::NotFound);

  ASSERT_TRUE(IEMakeFolder(Path("sub"), false));
  TIESysError error;
  // Creating a folder that already exists fails with Exists.
  EXPECT_FALSE(IEMakeFolder(Path("sub"), false, &error));
  EXPECT_EQ(error.Kind, TIESysError::Exists);
  EXPECT_FALSE(f.Open(Path("sub"), TIEFileAccess::Read));  // a folder is no file to read
  EXPECT_EQ(f.Error().Kind, TIESysError::IsFolder);
  TIEFileInfo info;
  ASSERT_TRUE(IEGetFileInfo(Path("sub"), info));
  EXPECT_TRUE(info.IsFolder);
  EXPECT_FALSE(info.IsFile);

  WriteFile(Path("taken"), "x");
  // CreateNew refuses an existing file and leaves its contents, "x", untouched.
  EXPECT_FALSE(f.Open(Path("taken"), TIEFileAccess::CreateNew));
  EXPECT_EQ(f.Error().Kind, TIESysError::Exists);
  EXPECT_EQ(ReadFile(Path("taken")), "x");
  // The same TIEFile object can still open a file after several failed opens.
  ASSERT_TRUE(f.Open(Path("fresh"), TIEFileAccess::CreateNew));
  EXPECT_EQ(f.Write("ab", 2), 2);
}

TEST_F(PlatformFiles, TemporaryFilesGoWhenClosed) {
  TIEFile f;
  std::string name;
  ASSERT_TRUE(IECreateTempFile(root_, "IMG", f, name));
  // rfind at position 0 checks that the name starts with the folder plus the "IMG" prefix, and the
  // next check shows something follows the prefix.
  EXPECT_EQ(name.rfind(root_ + "IMG", 0), 0u) << name;
  EXPECT_GT(name.size(), (root_ + "IMG").size());
  const std::string bytes = AwkwardBytes();
  ASSERT_TRUE(f.SetSize(int64_t(bytes.size())));
  ASSERT_TRUE(f.WriteAt(0, bytes.data(), int64_t(bytes.size())));
  std::string back(bytes.size(), '\0');
  ASSERT_TRUE(f.ReadAt(0, back.data(), int64_t(back.size())));
  EXPECT_EQ(back, bytes);
  TIEFile second;
  std::string other;
  ASSERT_TRUE(IECreateTempFile(root_, "IMG", second, other));
  // Two temporary files open at the same time get different names.
  EXPECT_NE(other, name);
  f.Close();
  second.Close();
  TIEFileInfo info;
  // Closing a temporary file removes it.
  EXPECT_FALSE(IEGetFileInfo(name, info));
  EXPECT_FALSE(IEGetFileInfo(other, info));
  EXPECT_TRUE(fs::is_empty(IEPathFromUtf8(root_)));
}

TEST_F(PlatformFiles, FileTimes) {
  WriteFile(Path("dated.jpg"), "j");
  const TIEFileTime accessed{1262304000, 500000000}, modified{1500000000, 123456700};  // 2010, 2017
  TIESysError error;
  ASSERT_TRUE(IESetFileTimes(Path("dated.jpg"), accessed, modified, &error)) << error.Text;
  TIEFileInfo info;
  ASSERT_TRUE(IEGetFileInfo(Path("dated.jpg"), info));
  EXPECT_EQ(info.Modified.Seconds, modified.Seconds);
  // This checks the exact nanosecond value for the modified time.
  EXPECT_EQ(info.Modified.Nanoseconds, modified.Nanoseconds);  // a multiple of the 100 ns every system keeps
  EXPECT_EQ(info.Accessed.Seconds, accessed.Seconds);
  EXPECT_FALSE(IESetFileTimes(Path("missing.jpg"), accessed, modified, &error));
  EXPECT_EQ(error.Kind, TIESysError::NotFound);
}

TEST(PlatformPaths, SeparatorsAndAbsolutePaths) {
  EXPECT_TRUE(IEIsPathDelim(kPathDelim));
  // A forward slash counts as a delimiter as well as kPathDelim.
  EXPECT_TRUE(IEIsPathDelim('/'));
  EXPECT_FALSE(IEIsPathDelim('a'));
  const std::string rel = std::string("a") + kPathDelim + ".." + kPathDelim + "café";
  const std::string abs = IEAbsolutePath(rel);
  EXPECT_TRUE(IEIsRootedPath(abs)) << abs;
  // "café" takes 5 bytes in UTF-8, because "é" needs two; with the delimiter that makes 6, so the
  // path must end in the delimiter and "café" with "a" and ".." resolved away.
  EXPECT_EQ(abs.substr(abs.size() - 6), std::string(1, kPathDelim) + "café") << abs;
  EXPECT_EQ(abs.find(".."), std::string::npos) << abs;
  EXPECT_FALSE(IEIsRootedPath("relative"));
  EXPECT_EQ(IEPathToUtf8(IEPathFromUtf8("ü/日本")), "ü/日本");
}

TEST(PlatformSystem, MachineAndProcess) {
  EXPECT_GE(IEDetectedProcessorCount(), 1);
  const int64_t physical = IEPhysicalMemory();
  EXPECT_GT(physical, 0);
  const int64_t available = IEAvailableMemory();
  // -1 is allowed as an answer; any other available figure must lie between 0 and the physical
  // total.
  EXPECT_TRUE(available == -1 || (available >= 0 && available <= physical)) << available << " of " << physical;
  TIEFileInfo info;
  ASSERT_TRUE(IEGetFileInfo(IEProgramFile(), info)) << IEProgramFile();
  EXPECT_TRUE(info.IsFile);
  EXPECT_GT(IEProcessId(), 0);
  std::tm t{};
  // 86400 * 365 is 31,536,000 seconds; tm_year counts years since 1900, so 70 and 71 are the two
  // results the time zone allows.
  ASSERT_TRUE(IELocalTime(86400 * 365, t));
  EXPECT_TRUE(t.tm_year == 70 || t.tm_year == 71);  // 1971-01-01 in UTC, the last day of 1970 west of it
}
