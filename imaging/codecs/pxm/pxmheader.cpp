#include "imaging/codecs/pxm/pxmheader.h"

#include <algorithm>
#include <cstring>

namespace pxm {

namespace {

// Comments and lines longer than this are cut (comments) or refused (P7 lines): real headers
// are short, and the cap keeps a forged header from growing one string without end.
constexpr size_t kMaxLine = 4096;

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && uint8_t(s[a]) <= ' ') ++a;
  while (b > a && uint8_t(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

// The rest of a comment line after its "#"; the line end is consumed.
std::string ReadComment(ByteReader& in) {
  std::string text;
  for (int c = in.Get(); c >= 0 && c != '\r' && c != '\n'; c = in.Get())
    if (text.size() < kMaxLine) text.push_back(char(c));
  return Trim(text);
}

// One P7 header line without its end; false at the end of the stream or for an overlong line.
bool ReadLine(ByteReader& in, std::string& line) {
  line.clear();
  int c = in.Get();
  if (c < 0) return false;
  for (; c >= 0 && c != '\n'; c = in.Get()) {
    if (line.size() >= kMaxLine) return false;
    line.push_back(char(c));
  }
  return true;
}

void ReadPamHeader(ByteReader& in, Header& h, std::vector<std::string>& comments) {
  std::string line;
  bool haveDepth = false;
  while (ReadLine(in, line)) {
    const std::string t = Trim(line);
    if (t.empty()) continue;
    if (t[0] == '#') {
      comments.push_back(Trim(t.substr(1)));
      continue;
    }
    const size_t sp = std::min(t.find_first_of(" \t"), t.size());
    const std::string key = t.substr(0, sp), value = Trim(t.substr(sp));
    if (key == "ENDHDR") {
      h.valid = haveDepth && h.depth >= 1 && h.depth <= 4;
      if (!h.valid) return;
      // The tuple type, when given, has to agree with the depth.
      static const struct {
        const char* name;
        int depth;
      } kTypes[] = {{"BLACKANDWHITE", 1}, {"GRAYSCALE", 1}, {"RGB", 3}, {"BLACKANDWHITE_ALPHA", 2},
                    {"GRAYSCALE_ALPHA", 2}, {"RGB_ALPHA", 4}};
      if (!h.tupleType.empty())
        h.valid = std::any_of(std::begin(kTypes), std::end(kTypes),
                              [&](const auto& k) { return h.tupleType == k.name && h.depth == k.depth; });
      return;
    }
    if (key == "WIDTH") h.width = TokenValue(value);
    else if (key == "HEIGHT") h.height = TokenValue(value);
    else if (key == "MAXVAL") h.maxval = TokenValue(value);
    else if (key == "DEPTH") {
      const int64_t d = TokenValue(value);
      haveDepth = true;
      h.depth = d >= 1 && d <= 4 ? int(d) : 0;
    } else if (key == "TUPLTYPE") {
      if (!h.tupleType.empty()) h.tupleType += ' ';
      h.tupleType += value;
    } else {
      return;  // an unknown key: not a header we understand
    }
  }
}

}  // namespace

bool ByteReader::Fill() {
  pos_ = 0;
  const int64_t got = s_.Read(buf_.data(), int64_t(buf_.size()));
  len_ = got > 0 ? size_t(got) : 0;
  return len_ > 0;
}

int64_t ByteReader::Read(uint8_t* dst, int64_t n) {
  int64_t done = 0;
  const int64_t buffered = std::min<int64_t>(n, int64_t(len_ - pos_));
  if (buffered > 0) {
    std::memcpy(dst, &buf_[pos_], size_t(buffered));
    pos_ += size_t(buffered);
    done = buffered;
  }
  while (done < n) {
    const int64_t got = s_.Read(dst + done, n - done);
    if (got <= 0) break;
    done += got;
  }
  return done;
}

int64_t ByteReader::Remaining() {
  return std::max<int64_t>(0, s_.Size() - s_.Position()) + int64_t(len_ - pos_);
}

bool NextToken(ByteReader& in, std::string& token, std::vector<std::string>& comments, bool last) {
  token.clear();
  int c = in.Get();
  for (;;) {
    while (c >= 0 && !IsAlnum(c) && c != '#') c = in.Get();
    if (c < 0) return false;
    if (c != '#') break;
    comments.push_back(ReadComment(in));
    c = in.Get();
  }
  for (; c >= 0 && IsAlnum(c); c = in.Get())
    if (token.size() < 32) token.push_back(char(c));
  // The byte that ended the token is gone; a comment that starts right there is still one,
  // except after the last header token, where exactly one byte separates the pixel data.
  if (c == '#' && !last) comments.push_back(ReadComment(in));
  return true;
}

bool NextValue(ByteReader& in, int64_t& value) {
  int c = in.Get();
  for (;;) {
    while (c >= 0 && !IsAlnum(c) && c != '#') c = in.Get();
    if (c < 0) return false;
    if (c != '#') break;
    while (c >= 0 && c != '\r' && c != '\n') c = in.Get();
  }
  int64_t v = 0;
  int digits = 0;
  bool number = true;
  for (; c >= 0 && IsAlnum(c); c = in.Get()) {
    number = number && c >= '0' && c <= '9' && ++digits <= 10;
    if (number) v = v * 10 + (c - '0');
  }
  if (c == '#')
    while (c >= 0 && c != '\r' && c != '\n') c = in.Get();
  value = number && v <= INT32_MAX ? v : -1;
  return true;
}

int64_t TokenValue(const std::string& token) {
  if (token.empty() || token.size() > 10) return -1;
  int64_t v = 0;
  for (char ch : token) {
    if (ch < '0' || ch > '9') return -1;
    v = v * 10 + (ch - '0');
  }
  return v <= INT32_MAX ? v : -1;
}

void ReadHeader(ByteReader& in, Header& h, std::vector<std::string>& comments) {
  std::string t;
  if (!NextToken(in, t, comments, false)) return;
  if (t.size() == 2 && t[0] == 'P' && t[1] >= '1' && t[1] <= '7') h.kind = t[1] - '0';
  if (h.kind == 0) return;
  if (h.kind == 7) {
    ReadPamHeader(in, h, comments);
    return;
  }
  const bool bitmap = h.kind == 1 || h.kind == 4;
  if (!NextToken(in, t, comments, false)) return;
  h.width = TokenValue(t);
  if (!NextToken(in, t, comments, bitmap)) return;
  h.height = TokenValue(t);
  if (bitmap) {
    h.maxval = 1;
    return;
  }
  if (!NextToken(in, t, comments, true)) return;
  h.maxval = TokenValue(t);
}

}  // namespace pxm
