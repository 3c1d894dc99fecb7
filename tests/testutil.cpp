/*
 * Helpers the tests share: finding the sample corpus and source tree, making scratch folders,
 * running shell commands, and turning netpbm output or library bitmaps into RefImage. The usual
 * path runs a reference tool through DecodeWith, which hands Run's stdout to ParsePNM. The
 * library's bitmap goes through ToRGB, and MaxDiff then compares the two results. Shell quotes any
 * file name put into those commands.
 */
#include "tests/testutil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "imaging/core/platform/system.h"

namespace fs = std::filesystem;

namespace testutil {

fs::path CorpusDir() {
  // An environment variable that is set but empty counts as unset, so the built-in default
  // applies.
  const char* env = std::getenv("IE_CORPUS");
  return fs::path(env && *env ? env : IE_CORPUS_DEFAULT);
}

fs::path SourceDir() {
  const char* env = std::getenv("IE_SOURCE_DIR");
  return fs::path(env && *env ? env : IE_SOURCE_DEFAULT);
}

std::vector<fs::path> CorpusFiles(const std::string& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The error_code overload makes a missing folder give an empty list instead of throwing.
  for (auto& e : fs::directory_iterator(CorpusDir() / folder, ec))
    if (e.is_regular_file()) out.push_back(e.path());
  // Sorting keeps test order the same on every run, whatever order the file system lists entries
  // in.
  std::sort(out.begin(), out.end());
  return out;
}

TempDir::TempDir() {
  std::random_device rd;
  // The name joins the process id and a random number. create_directory returns false when the
  // name already exists, so the loop tries up to 100 fresh names before giving up.
  for (int i = 0; i < 100; ++i) {
    path_ = fs::temp_directory_path() / ("ie-test-" + std::to_string(IEProcessId()) + "-" + std::to_string(rd()));
    if (fs::create_directory(path_)) return;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // This gives the owner back full rights on the folder itself, so remove_all can still delete it
  // after a test made it read-only. Errors are kept in ec so the destructor never throws.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string Shell(const std::string& s) {
  // Single quotes stop every shell expansion; an embedded quote closes the string, adds an escaped
  // quote and reopens it. For example it's becomes 'it'\''s'.
  std::string r = "'";
  for (char c : s) {
    if (c == '\'') r += "'\\''";
    else r += c;
  }
  return r + "'";
}

int Run(const std::string& command, std::string* out) {
  // Only stdout is captured; stderr goes wherever the test's own stderr goes.
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  std::string data;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) data.append(buf, n);
  int st = ::pclose(p);
  if (out) *out = std::move(data);
  // The result is -1 when popen fails or the command did not exit normally, for example when a
  // signal killed it. Otherwise it is the command's exit code.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool HaveTool(const std::string& name) { return Run("command -v " + Shell(name) + " >/dev/null 2>&1") == 0; }

namespace {

// Splits netpbm text into whitespace-separated tokens and skips # comments to the end of the line;
// a # also ends a token. ParsePNM shares pos, so binary samples are read from where the header
// tokens stop. Next returns false at end of data.
struct Tok {
  const std::vector<uint8_t>& d;
  size_t pos = 0;
  bool Next(std::string& t) {
    t.clear();
    while (pos < d.size()) {
      if (d[pos] == '#') {
        while (pos < d.size() && d[pos] != '\n') ++pos;
      } else if (std::isspace(d[pos])) {
        ++pos;
      } else {
        break;
      }
    }
    while (pos < d.size() && !std::isspace(d[pos]) && d[pos] != '#') t += char(d[pos++]);
    return !t.empty();
  }
};

}  // namespace

// out always has 3 channels unless the input has 2 or 4 samples per pixel, which gives 4. Samples
// are scaled to 0..255 by v*255/maxv, so maxv 15 and v 7 gives 119. A header that cannot be read,
// a size that is not positive or a short ASCII body returns false. A short binary body reads as
// zeros, and non-numeric header fields make std::stoi throw.
bool ParsePNM(const std::vector<uint8_t>& data, RefImage& out) {
  if (data.size() < 3 || data[0] != 'P') return false;
  char kind = char(data[1]);
  Tok tk{data};
  std::string t;
  // Consumes the magic token, such as P6.
  tk.Next(t);
  int w = 0, h = 0, maxv = 1, depth = 0;
  if (kind == '7') {
    std::string tupl;
    // P7 keys may come in any order and unknown keys are skipped. The loop ends at ENDHDR or at
    // the end of the data.
    while (tk.Next(t) && t != "ENDHDR") {
      std::string v;
      if (t == "WIDTH") { tk.Next(v); w = std::stoi(v); }
      else if (t == "HEIGHT") { tk.Next(v); h = std::stoi(v); }
      else if (t == "DEPTH") { tk.Next(v); depth = std::stoi(v); }
      else if (t == "MAXVAL") { tk.Next(v); maxv = std::stoi(v); }
      else if (t == "TUPLTYPE") { tk.Next(tupl); }
    }
    // This skips the single newline after ENDHDR, so pos lands on the first sample byte.
    ++tk.pos;
  } else {
    if (!tk.Next(t)) return false;
    w = std::stoi(t);
    if (!tk.Next(t)) return false;
    h = std::stoi(t);
    // P1 and P4 bitmaps carry no maxval field.
    if (kind != '1' && kind != '4') {
      if (!tk.Next(t)) return false;
      maxv = std::stoi(t);
    }
    depth = (kind == '3' || kind == '6') ? 3 : 1;
    ++tk.pos;  // single whitespace after the header
  }
  if (w <= 0 || h <= 0 || depth <= 0) return false;
  out.width = w;
  out.height = h;
  out.channels = depth == 2 ? 4 : depth;  // gray+alpha expands to RGBA below
  if (depth == 1) out.channels = 3;
  int outCh = out.channels;
  out.pixels.assign(size_t(w) * h * outCh, 0);
  size_t p = tk.pos;
  // Samples take two big-endian bytes when maxval is above 255.
  int bytes = maxv > 255 ? 2 : 1;
  auto sample = [&](size_t& at) -> int {
    if (at + bytes > data.size()) return 0;
    int v = bytes == 2 ? (data[at] << 8) | data[at + 1] : data[at];
    at += bytes;
    if (maxv == 255) return v;
    if (bytes == 2) return v >> 8;
    return maxv ? v * 255 / maxv : 0;
  };
  // P4 rows pack 8 pixels per byte, most significant bit first, and each row starts on a byte
  // boundary, so width 10 gives rowBytes 2. A set bit is black.
  if (kind == '4') {
    size_t rowBytes = (size_t(w) + 7) / 8;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        size_t at = p + y * rowBytes + x / 8;
        int bit = at < data.size() ? (data[at] >> (7 - x % 8)) & 1 : 0;
        uint8_t v = bit ? 0 : 255;
        for (int c = 0; c < 3; ++c) out.pixels[(size_t(y) * w + x) * 3 + c] = v;
      }
    return true;
  }
  // In the ASCII forms every sample is its own token, and in P1 a 1 means black. Gray values are
  // copied into all three channels.
  if (kind == '1' || kind == '2' || kind == '3') {
    for (size_t i = 0; i < out.pixels.size() / outCh; ++i) {
      for (int c = 0; c < depth; ++c) {
        if (!tk.Next(t)) return false;
        int v = std::stoi(t);
        if (kind == '1') v = v ? 0 : 255;
        else v = maxv == 255 ? v : v * 255 / maxv;
        if (depth == 1) for (int k = 0; k < 3; ++k) out.pixels[i * 3 + k] = uint8_t(v);
        else out.pixels[i * 3 + c] = uint8_t(v);
      }
    }
    return true;
  }
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    // Channels the file does not supply keep these defaults, so a missing alpha is opaque.
    int s[4] = {0, 0, 0, 255};
    for (int c = 0; c < depth; ++c) s[c] = sample(p);
    if (depth == 1) {
      for (int k = 0; k < 3; ++k) out.pixels[i * 3 + k] = uint8_t(s[0]);
    } else if (depth == 2) {
      out.pixels[i * 4] = out.pixels[i * 4 + 1] = out.pixels[i * 4 + 2] = uint8_t(s[0]);
      out.pixels[i * 4 + 3] = uint8_t(s[1]);
    } else {
      for (int c = 0; c < outCh; ++c) out.pixels[i * outCh + c] = uint8_t(s[c]);
    }
  }
  return true;
}

bool DecodeWith(const std::string& command, RefImage& out) {
  std::string data;
  if (Run(command, &data) != 0) return false;
  // A nonzero exit status returns false without parsing whatever partial output the tool printed.
  return ParsePNM(std::vector<uint8_t>(data.begin(), data.end()), out);
}

// Every pixel goes through GetPixelRGB, so any pixel format gives the same 3-channel top-down
// layout.
RefImage ToRGB(TIEBitmap& bmp) {
  RefImage r;
  r.width = bmp.Width();
  r.height = bmp.Height();
  r.channels = 3;
  r.pixels.resize(size_t(r.width) * r.height * 3);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      TRGB c = bmp.GetPixelRGB(x, y);
      uint8_t* p = &r.pixels[(size_t(y) * r.width + x) * 3];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  return r;
}

// Only the first three channels are compared, and each image is stepped by its own channel count,
// so an RGB and an RGBA image of the same size can be compared.
int MaxDiff(const RefImage& a, const RefImage& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  int m = 0;
  int ca = a.channels, cb = b.channels;
  for (size_t i = 0; i < size_t(a.width) * a.height; ++i)
    for (int c = 0; c < 3; ++c) m = std::max(m, std::abs(int(a.pixels[i * ca + c]) - int(b.pixels[i * cb + c])));
  return m;
}

}  // namespace testutil
