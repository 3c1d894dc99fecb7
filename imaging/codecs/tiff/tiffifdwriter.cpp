// TIFF directory writer.
#include "imaging/codecs/tiff/tiffifdwriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/core/stream.h"

namespace {

// The low n bytes of v, least significant first.
void PutLE(std::vector<uint8_t>& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

int IETiffTypeSize(uint16_t type) {
  switch (type) {
    case tiffShort:
    case tiffSShort: return 2;
    case tiffLong:
    case tiffSLong:
    case tiffFloat:
    case tiffIfd: return 4;
    case tiffRational:
    case tiffSRational:
    case tiffDouble: return 8;
    // Byte, ASCII, SByte, Undefined and unknown types.
    default: return 1;
  }
}

std::pair<int64_t, uint32_t> IETiffRational(double v) {
  // NaN gives 0/1; integers up to 2^32 - 1 are exact.
  if (std::isnan(v)) return {0, 1};
  const int sign = v < 0 ? -1 : 1;
  const double a = std::fabs(v);
  if (a < 1e-19) return {sign, 999999999};
  if (a > 1e19) return {sign * 999999999LL, 1};
  constexpr double kMax = 4294967295.0;
  if (a == std::floor(a) && a <= kMax) return {sign * int64_t(a), 1};
  // Convergents h/k of the continued fraction, kept while they fit in 32 bits.
  double hPrev = 1, h = std::floor(a), kPrev = 0, k = 1, x = a;
  // A non-integral value whose whole part already exceeds 32 bits is clamped.
  if (h > kMax) return {sign * 999999999LL, 1};
  // Stops within 5e-9, with no fraction left, after 64 steps, or when the next convergent would
  // pass 32 bits, keeping the last one that fit.
  for (int i = 0; i < 64 && std::fabs(h / k - a) >= 5e-9; ++i) {
    const double frac = x - std::floor(x);
    if (frac <= 0) break;
    x = 1.0 / frac;
    const double q = std::floor(x);
    const double hn = q * h + hPrev, kn = q * k + kPrev;
    if (hn > kMax || kn > kMax) break;
    hPrev = h;
    kPrev = k;
    h = hn;
    k = kn;
  }
  return {sign * int64_t(h), uint32_t(k)};
}

TIETIFFIFDWriter::TIETIFFIFDWriter(TIEStream& stream, int64_t base, std::atomic<bool>& aborting)
    : s_(stream), base_(base), aborting_(aborting) {}

uint32_t TIETIFFIFDWriter::Offset() {
  const int64_t at = s_.Position() - base_;
  // Setting the shared flag makes WriteBlock skip its write and WriteIfd return 0.
  if (at < 0 || at > int64_t(std::numeric_limits<uint32_t>::max())) {
    aborting_ = true;  // beyond what 32-bit offsets reach
    return 0;
  }
  return uint32_t(at);
}

void TIETIFFIFDWriter::AlignEven() {
  if (Offset() & 1) {
    const uint8_t zero = 0;
    IESafeWrite(s_, aborting_, &zero, 1);
  }
}

uint32_t TIETIFFIFDWriter::WriteBlock(const void* data, int64_t size) {
  // The offset is taken before writing; the second Offset() only checks the end.
  const uint32_t at = Offset();
  if (size > 0 && !aborting_) IESafeWrite(s_, aborting_, data, size);
  Offset();  // the block must end within reach of 32-bit offsets too
  return at;
}

void TIETIFFIFDWriter::AddRaw(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& bytes) {
  Entry e{tag, type, count, {0, 0, 0, 0}};
  // Up to four bytes sit in the entry itself, left-aligned and zero-padded; longer values are
  // written now and the entry holds their offset, little-endian.
  if (bytes.size() <= 4) {
    std::memcpy(e.value, bytes.data(), bytes.size());
  } else {
    AlignEven();
    const uint32_t at = WriteBlock(bytes.data(), int64_t(bytes.size()));
    for (int i = 0; i < 4; ++i) e.value[i] = uint8_t(at >> (8 * i));
  }
  // One entry per tag: a later value replaces an earlier one.
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& x) { return x.tag == tag; });
  if (it != entries_.end()) *it = e;
  else entries_.push_back(e);
}

bool TIETIFFIFDWriter::Has(uint16_t tag) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& x) { return x.tag == tag; });
}

void TIETIFFIFDWriter::AddShorts(uint16_t tag, const std::vector<uint16_t>& v) {
  std::vector<uint8_t> b;
  for (uint16_t x : v) PutLE(b, x, 2);
  AddRaw(tag, tiffShort, uint32_t(v.size()), b);
}

void TIETIFFIFDWriter::AddLongs(uint16_t tag, const std::vector<uint32_t>& v) {
  std::vector<uint8_t> b;
  for (uint32_t x : v) PutLE(b, x, 4);
  AddRaw(tag, tiffLong, uint32_t(v.size()), b);
}

void TIETIFFIFDWriter::AddRational(uint16_t tag, double v) {
  auto [num, den] = IETiffRational(v);
  std::vector<uint8_t> b;
  PutLE(b, uint64_t(std::max<int64_t>(num, 0)), 4);  // unsigned: no negative values
  PutLE(b, den, 4);
  AddRaw(tag, tiffRational, 1, b);
}

void TIETIFFIFDWriter::AddAscii(uint16_t tag, const std::string& text) {
  std::vector<uint8_t> b(text.begin(), text.end());
  b.push_back(0);
  AddRaw(tag, tiffAscii, uint32_t(b.size()), b);
}

uint32_t TIETIFFIFDWriter::WriteIfd(uint32_t next, uint32_t* nextFieldAt) {
  AlignEven();
  // The stable sort keeps tags ascending as TIFF requires; ties cannot arise, since AddRaw
  // replaces duplicates.
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  std::vector<uint8_t> b;
  // Layout: a 2-byte count, 12 bytes per entry (tag, type, count, value), then the 4-byte next
  // offset.
  PutLE(b, entries_.size(), 2);
  for (const Entry& e : entries_) {
    PutLE(b, e.tag, 2);
    PutLE(b, e.type, 2);
    PutLE(b, e.count, 4);
    b.insert(b.end(), e.value, e.value + 4);
  }
  PutLE(b, next, 4);
  const uint32_t at = WriteBlock(b.data(), int64_t(b.size()));
  if (aborting_) return 0;
  // The next field follows the entries; e.g. 10 entries at offset 100 put it at 222, for the
  // caller to patch later.
  if (nextFieldAt) *nextFieldAt = at + 2 + 12 * uint32_t(entries_.size());
  return at;
}
