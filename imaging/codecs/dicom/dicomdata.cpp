/*
 * Parses a DICOM file's meta group and data set into a flat list of top-level elements that record
 * where each value lies, not the value itself; Bytes, Text and Number read values on demand later.
 * ReadDataSet checks the magic, has Parser read the meta group in explicit little endian, sets
 * byte order and VR mode from the transfer syntax (or sniffs them), inflates a deflated data set
 * into memory, then runs Parser::Elements at the top level. Sequences are walked only to be
 * skipped, with nesting capped. Encapsulated pixel data ends the walk, leaving offset table and
 * fragment positions in the DataSet. DataSet keeps a raw pointer to the stream it parsed.
 */
#include "imaging/codecs/dicom/dicomdata.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace dicom {

namespace {

// All three carry group FFFE, which Header reads without a VR in any syntax.
constexpr uint32_t kItem = Tag(0xFFFE, 0xE000);
constexpr uint32_t kItemEnd = Tag(0xFFFE, 0xE00D);
constexpr uint32_t kSequenceEnd = Tag(0xFFFE, 0xE0DD);
// Sequences nest; a forged file could nest them until the stack runs out.
constexpr int kMaxDepth = 32;

// In explicit VR these VRs put two reserved bytes after the VR and then a 4-byte length, so Header
// reads four more bytes for them; the others keep a 2-byte length in the first 8 bytes.
bool LongLengthVR(const char* vr) {
  static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
  return std::any_of(std::begin(kLong), std::end(kLong), [&](const char* v) { return std::memcmp(v, vr, 2) == 0; });
}

class Parser {
 public:
  Parser(TIEStream& s, DataSet& ds) : s_(s), ds_(ds), size_(s.Size()) {}

  // Reads the elements of one level: the whole data set (top, whose elements are recorded) or
  // one item of a sequence, up to its delimiter.
  bool Elements(bool top, int depth);
  bool FileMeta();

  bool big = false, explicitVR = true;

 private:
  bool Header(uint32_t& tag, char vr[3], int64_t& length);
  bool SkipSequence(int depth);
  bool Encapsulated();

  TIEStream& s_;
  DataSet& ds_;
  int64_t size_;
};

bool Parser::Header(uint32_t& tag, char vr[3], int64_t& length) {
  uint8_t h[8];
  if (!s_.ReadExact(h, 8)) return false;
  const uint16_t g = big ? uint16_t(h[0] << 8 | h[1]) : uint16_t(h[1] << 8 | h[0]);
  const uint16_t e = big ? uint16_t(h[2] << 8 | h[3]) : uint16_t(h[3] << 8 | h[2]);
  tag = Tag(g, e);
  auto u32 = [&](const uint8_t* p) {
    return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
               : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  };
  uint32_t len = 0;
  if (g == 0xFFFE || !explicitVR) {
    // Items and delimiters carry no VR in any syntax.
    len = u32(h + 4);
    std::strcpy(vr, g == 0xFFFE ? "--" : DictionaryVR(tag));
  } else {
    vr[0] = char(h[4]);
    vr[1] = char(h[5]);
    vr[2] = 0;
    // Anything but two capital letters means the stream is not at the start of an element, and the
    // caller stops there.
    if (vr[0] < 'A' || vr[0] > 'Z' || vr[1] < 'A' || vr[1] > 'Z') return false;
    if (LongLengthVR(vr)) {
      uint8_t l[4];
      if (!s_.ReadExact(l, 4)) return false;
      len = u32(l);
    } else {
      len = big ? uint32_t(h[6] << 8 | h[7]) : uint32_t(h[7] << 8 | h[6]);
    }
  }
  // A length of all ones means undefined: bytes FF FF FF FF give kUndefined, while a length of 0
  // stays 0.
  length = len == 0xFFFFFFFFu ? kUndefined : int64_t(len);
  return true;
}

// Reads the items of a sequence whose header is already consumed, up to the sequence delimiter.
// Defined-length items are jumped over. Undefined-length items go through Elements one level
// deeper, which returns at the item delimiter. depth grows by one per nested item, so nesting
// beyond kMaxDepth fails.
bool Parser::SkipSequence(int depth) {
  if (depth > kMaxDepth) return false;
  for (;;) {
    uint32_t tag;
    char vr[3];
    int64_t length;
    if (!Header(tag, vr, length)) return false;
    if (tag == kSequenceEnd) return true;
    if (tag != kItem) return false;
    if (length == kUndefined) {
      if (!Elements(false, depth + 1)) return false;
    } else {
      if (length > size_ - s_.Position()) return false;
      s_.SetPosition(s_.Position() + length);
    }
  }
}

// The first item is the basic offset table. Every later item is a fragment, recorded by position
// and length without reading its bytes.
bool Parser::Encapsulated() {
  bool first = true;
  for (;;) {
    uint32_t tag;
    char vr[3];
    int64_t length;
    if (!Header(tag, vr, length)) return false;
    if (tag == kSequenceEnd) return true;
    if (tag != kItem || length == kUndefined) return false;
    const int64_t pos = s_.Position();
    // A cut fragment is kept as far as it goes: its decoder judges what it can make of it.
    const bool cut = length > size_ - pos;
    if (cut) length = size_ - pos;
    if (first) {
      // Entries are 4-byte little endian and a trailing 1 to 3 bytes are dropped: length 10 gives
      // two offsets, and the later seek passes the rest.
      std::vector<uint8_t> t(size_t(length / 4 * 4));
      if (!s_.ReadExact(t.data(), int64_t(t.size()))) return false;
      for (size_t i = 0; i + 4 <= t.size(); i += 4)
        ds_.offsetTable.push_back(int64_t(uint32_t(t[i]) | uint32_t(t[i + 1]) << 8 | uint32_t(t[i + 2]) << 16 |
                                          uint32_t(t[i + 3]) << 24));
      first = false;
    } else {
      ds_.fragments.push_back(Fragment{pos, length});
    }
    s_.SetPosition(pos + length);
    // Nothing can follow a cut fragment, so the pixel data ends there successfully.
    if (cut) return true;
  }
}

// At the top level each element is appended with the stream position of its value and the value is
// skipped; inside items nothing is kept. A false return from a nested level fails the whole
// sequence.
bool Parser::Elements(bool top, int depth) {
  while (s_.Position() < size_) {
    uint32_t tag;
    Element el;
    int64_t length;
    if (!Header(tag, el.vr, length)) {
      // What the top level has read so far stays usable; the image decides whether it suffices.
      return top;
    }
    if (!top && tag == kItemEnd) return true;
    el.tag = tag;
    el.pos = s_.Position();
    el.length = length;
    if (length == kUndefined) {
      // Encapsulated reads up to the sequence delimiter and its result ends the walk, so elements
      // after encapsulated pixel data are never recorded.
      if (top && tag == kPixelData) {
        ds_.elements.push_back(el);
        return Encapsulated();
      }
      // A sequence; an undefined-length UN holds implicit little-endian items.
      const bool wasBig = big, wasExplicit = explicitVR;
      // The syntax is saved and restored around the skip, so the next element is read in the data
      // set's own byte order and VR mode.
      if (std::strcmp(el.vr, "UN") == 0) big = explicitVR = false;
      const bool ok = SkipSequence(depth);
      big = wasBig;
      explicitVR = wasExplicit;
      if (!ok) return false;
      if (top) ds_.elements.push_back(el);
      continue;
    }
    if (top) ds_.elements.push_back(el);
    if (length > size_ - el.pos) return top;  // a cut element ends the data set
    s_.SetPosition(el.pos + length);
  }
  // A nested item that runs to the end of the stream without its delimiter fails, while the top
  // level succeeds.
  return top;
}

// Peeks at each next group number, rewinds, and stops at the first element outside group 0002 with
// the stream at that element's start.
bool Parser::FileMeta() {
  // The meta group is always explicit little endian, whatever follows it.
  big = false;
  explicitVR = true;
  for (;;) {
    const int64_t at = s_.Position();
    uint8_t g[2];
    if (!s_.ReadExact(g, 2)) return false;
    s_.SetPosition(at);
    if ((g[0] | g[1] << 8) != 0x0002) return true;
    uint32_t tag;
    Element el;
    int64_t length;
    if (!Header(tag, el.vr, length) || length == kUndefined || length > size_ - s_.Position()) return false;
    el.tag = tag;
    el.pos = s_.Position();
    el.length = length;
    ds_.elements.push_back(el);
    s_.SetPosition(el.pos + length);
  }
}

// Inflates the rest of the stream (a raw deflate stream) into memory. The output is bounded by
// the largest expansion deflate can reach, so a small file cannot claim gigabytes.
std::unique_ptr<TIEMemoryStream> Inflate(TIEStream& s) {
  const int64_t start = s.Position(), avail = s.Size() - start;
  if (avail <= 0) return nullptr;
  std::vector<uint8_t> in(static_cast<size_t>(avail));
  if (!s.ReadExact(in.data(), avail)) return nullptr;
  // For example, 1000 input bytes allow 1,033,024 output bytes; the 2^31 cap also keeps each
  // output window within uInt.
  const int64_t limit = std::min<int64_t>(avail * 1032 + 1024, int64_t(1) << 31);
  std::vector<uint8_t> out;
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return nullptr;
  z.next_in = in.data();
  z.avail_in = uInt(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    const size_t have = out.size();
    if (int64_t(have) >= limit) break;
    // Grows by at most 1 MiB per round and then trims to what inflate filled, so out never ends
    // with unfilled bytes.
    out.resize(std::min<size_t>(have + (size_t(1) << 20), size_t(limit)));
    z.next_out = out.data() + have;
    z.avail_out = uInt(out.size() - have);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // data end without the final block
  }
  inflateEnd(&z);
  // Reaching the limit leaves rc at Z_OK and keeps the output cut short; only inflate errors fail.
  if (rc != Z_STREAM_END && rc != Z_BUF_ERROR && rc != Z_OK) return nullptr;
  return std::make_unique<TIEMemoryStream>(std::move(out));
}

// Strips trailing spaces and NULs but only leading spaces: " 12 " with a trailing NUL becomes
// "12".
std::string Trimmed(const std::vector<uint8_t>& b) {
  size_t a = 0, e = b.size();
  while (e > a && (b[e - 1] == ' ' || b[e - 1] == 0)) --e;
  while (a < e && b[a] == ' ') ++a;
  return std::string(b.begin() + long(a), b.begin() + long(e));
}

}  // namespace

// Linear search; the first element with the tag wins.
const Element* DataSet::Find(uint32_t tag) const {
  for (const Element& e : elements)
    if (e.tag == tag) return &e;
  return nullptr;
}

uint32_t DataSet::U32(const uint8_t* p) const {
  return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                   : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// A value cut by the stream's end comes back as far as it goes. The shared stream is left
// positioned after the bytes read.
std::vector<uint8_t> DataSet::Bytes(const Element& e, int64_t limit) const {
  if (e.length <= 0 || !stream) return {};
  const int64_t n = std::min({e.length, limit, stream->Size() - e.pos});
  if (n <= 0) return {};
  std::vector<uint8_t> b(static_cast<size_t>(n));
  stream->SetPosition(e.pos);
  if (!stream->ReadExact(b.data(), n)) return {};
  return b;
}

std::string DataSet::Text(uint32_t tag) const {
  const Element* e = Find(tag);
  return e ? Trimmed(Bytes(*e, 65536)) : std::string();
}

bool DataSet::Number(uint32_t tag, double& v, int index) const {
  const Element* e = Find(tag);
  if (!e || index < 0) return false;
  const std::string vr = e->vr;
  if (vr == "US" || vr == "SS" || vr == "UL" || vr == "SL") {
    // US and SS take 2 bytes, UL and SL take 4; index 2 of a US value reads its bytes 4 and 5.
    const int size = vr[1] == 'S' ? 2 : 4;
    const auto b = Bytes(*e, int64_t(index + 1) * size);
    if (b.size() < size_t(index + 1) * size_t(size)) return false;
    const uint8_t* p = &b[size_t(index) * size_t(size)];
    if (vr == "US") v = U16(p);
    else if (vr == "SS") v = int16_t(U16(p));
    else if (vr == "UL") v = U32(p);
    else v = int32_t(U32(p));
    return true;
  }
  if (vr != "IS" && vr != "DS") return false;
  const std::string t = Text(tag);
  size_t at = 0;
  // Skips index backslashes: "1.5\-2.25" with index 1 yields "-2.25".
  for (int i = 0; i < index; ++i) {
    at = t.find('\\', at);
    if (at == std::string::npos) return false;
    ++at;
  }
  const std::string item = t.substr(at, t.find('\\', at) - at);
  char* end = nullptr;
  v = std::strtod(item.c_str(), &end);
  // Fails when no number starts the item or the number is infinite or NaN; text after the number
  // is ignored.
  return end != item.c_str() && std::isfinite(v);
}

bool ReadDataSet(TIEStream& s, DataSet& ds) {
  uint8_t magic[4];
  s.SetPosition(128);
  if (!s.ReadExact(magic, 4) || std::memcmp(magic, "DICM", 4) != 0) return false;
  // Set before FileMeta so that Text can read the transfer syntax from this same stream.
  ds.stream = &s;
  Parser p(s, ds);
  if (!p.FileMeta()) return false;
  ds.transferSyntax = ds.Text(Tag(0x0002, 0x0010));
  // The data set begins where the furthest meta value ends, and never before offset 132, just
  // after the preamble and the magic.
  const int64_t dataStart = [&] {
    int64_t end = 132;
    for (const Element& e : ds.elements) end = std::max(end, e.pos + e.length);
    return end;
  }();
  s.SetPosition(dataStart);
  const std::string& ts = ds.transferSyntax;
  // The first syntax switches to implicit VR, the second to big endian and the third inflates the
  // rest; any other named syntax keeps explicit little endian.
  if (ts == "1.2.840.10008.1.2") {
    p.explicitVR = false;
  } else if (ts == "1.2.840.10008.1.2.2") {
    p.big = true;
  } else if (ts == "1.2.840.10008.1.2.1.99") {
    ds.inflated = Inflate(s);
    if (!ds.inflated) return false;
    // From here on, element positions refer to the inflated memory stream.
    ds.stream = ds.inflated.get();
  } else if (ts.empty()) {
    // No syntax named: an explicit VR shows as two capital letters after the first tag.
    uint8_t h[6];
    p.explicitVR = s.ReadExact(h, 6) && h[4] >= 'A' && h[4] <= 'Z' && h[5] >= 'A' && h[5] <= 'Z';
    s.SetPosition(dataStart);
  }
  // DataSet::U16 and U32 follow bigEndian when values are read later.
  ds.bigEndian = p.big;
  ds.explicitVR = p.explicitVR;
  if (ds.inflated) {
    // A fresh Parser starts at explicit little endian over the inflated bytes.
    Parser q(*ds.inflated, ds);
    return q.Elements(true, 0);
  }
  return p.Elements(true, 0);
}

}  // namespace dicom
