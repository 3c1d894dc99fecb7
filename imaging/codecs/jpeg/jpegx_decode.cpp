// The own JPEG decoder's driver: markers, tables, scans in turn, then the components brought to
// the image's size.
#include <algorithm>
#include <cstring>

#include "imaging/codecs/jpeg/jpegx_internal.h"
#include "imaging/core/stream.h"

namespace jpegx {

namespace {

// Reads a big-endian 16-bit value from two bytes. Callers make sure both bytes lie inside the
// buffer.
uint16_t BE16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Zigzag position to natural (row-major) position.
constexpr uint8_t kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A DQT segment may carry several tables back to back. In each table's leading byte, the high
// nibble picks 8-bit (0) or 16-bit (1) entries and the low nibble picks slot 0 to 3. Entries
// arrive in zigzag order and are stored at their row-major positions. A later table for the same
// slot overwrites the earlier one.
bool ReadDqt(Frame& f, const uint8_t* p, size_t n) {
  size_t at = 0;
  while (at < n) {
    const int pq = p[at] >> 4, tq = p[at] & 15;
    // 64 << pq is 64 bytes of entries for 8-bit tables and 128 for 16-bit ones, plus the leading
    // byte. For example, at 0 with pq 1 needs n of at least 129.
    if (pq > 1 || tq > 3 || at + 1 + size_t(64 << pq) > n) return false;
    ++at;
    for (int k = 0; k < 64; ++k) {
      f.quant[tq][kNatural[k]] = pq ? BE16(p + at) : p[at];
      at += size_t(1 + pq);
    }
    f.quantDefined[tq] = true;
  }
  return true;
}

// Each table is a class/slot byte, sixteen per-length code counts, then the symbols. The loop
// needs a whole 17-byte header, so fewer leftover bytes leave at short of n and fail the segment.
bool ReadDht(Frame& f, const uint8_t* p, size_t n) {
  size_t at = 0;
  while (at + 17 <= n) {
    const int tc = p[at] >> 4, th = p[at] & 15;
    if (tc > 1 || th > 3) return false;
    int total = 0;
    for (int i = 0; i < 16; ++i) total += p[at + 1 + size_t(i)];
    // The cap of 256 matches Huffman::symbols, which keeps the copy in BuildHuffman within the
    // array.
    if (total > 256 || at + 17 + size_t(total) > n) return false;
    if (!BuildHuffman(p + at + 1, p + at + 17, total, tc ? f.ac[th] : f.dc[th])) return false;
    at += 17 + size_t(total);
  }
  return at == n;
}

bool ReadSof(Frame& f, int marker, const uint8_t* p, size_t n, uint64_t maxSamples) {
  // sof starts at -1, so a second frame header fails here.
  if (f.sof >= 0 || n < 6) return false;  // one frame per stream
  f.sof = marker;
  f.precision = p[0];
  f.height = BE16(p + 1);
  f.width = BE16(p + 3);
  const int nc = p[5];
  const bool lossless = marker == 0xC3;
  if (lossless ? (f.precision < 2 || f.precision > 16) : (f.precision != 8 && f.precision != 12)) return false;
  if (nc < 1 || nc > 4 || n < 6 + size_t(nc) * 3 || f.width == 0 || f.height == 0) return false;
  // The sample count is checked before any buffer is sized. Each factor is at most 65535 or 4, so
  // the 64-bit product cannot overflow.
  if (uint64_t(f.width) * uint64_t(f.height) * uint64_t(nc) > maxSamples) return false;
  f.comps.resize(size_t(nc));
  for (int i = 0; i < nc; ++i) {
    Component& c = f.comps[size_t(i)];
    const uint8_t* q = p + 6 + 3 * i;
    c.id = q[0];
    c.h = q[1] >> 4;
    c.v = q[1] & 15;
    c.tq = q[2];
    if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3) return false;
    f.hmax = std::max(f.hmax, c.h);
    f.vmax = std::max(f.vmax, c.v);
  }
  // A lossless MCU is hmax x vmax samples and a DCT MCU is 8*hmax x 8*vmax. For example, with luma
  // at 2x2 and width 100, unitW is 16 and mcusX is 7.
  const int unitW = lossless ? f.hmax : 8 * f.hmax, unitH = lossless ? f.vmax : 8 * f.vmax;
  f.mcusX = (f.width + unitW - 1) / unitW;
  f.mcusY = (f.height + unitH - 1) / unitH;
  for (Component& c : f.comps) {
    // Rounds up. With width 101, hmax 2 and a chroma h of 1, the result is (101 + 1) / 2 = 51.
    c.width = (f.width * c.h + f.hmax - 1) / f.hmax;
    c.height = (f.height * c.v + f.vmax - 1) / f.vmax;
    if (lossless) {
      // Interleaved scans fill whole MCUs: room for the padding.
      c.samples.assign(size_t(f.mcusX * c.h) * size_t(f.mcusY * c.v), 0);
    } else {
      // Block grids cover whole MCUs even for a component decoded alone, so one layout serves
      // every scan. With mcusX 7 and h 2, blocksW is 14.
      c.blocksW = f.mcusX * c.h;
      c.blocksH = f.mcusY * c.v;
      c.coef.assign(size_t(c.blocksW) * size_t(c.blocksH) * 64, 0);
    }
  }
  return true;
}

// Requires a frame header first. Components are matched by id; the loop does not stop at a match,
// so with duplicate ids the last one wins. td and ta must fit the four-entry table arrays.
bool ReadSos(const Frame& f, const uint8_t* p, size_t n, Scan& s) {
  if (f.sof < 0 || n < 1) return false;
  const int ns = p[0];
  if (ns < 1 || ns > 4 || n < 1 + size_t(ns) * 2 + 3) return false;
  for (int i = 0; i < ns; ++i) {
    const uint8_t* q = p + 1 + 2 * i;
    ScanComponent sc;
    sc.index = -1;
    for (size_t k = 0; k < f.comps.size(); ++k)
      if (f.comps[k].id == q[0]) sc.index = int(k);
    sc.td = q[1] >> 4;
    sc.ta = q[1] & 15;
    if (sc.index < 0 || sc.td > 3 || sc.ta > 3) return false;
    s.comps.push_back(sc);
  }
  const uint8_t* e = p + 1 + 2 * ns;
  s.ss = e[0];
  s.se = e[1];
  s.ah = e[2] >> 4;
  s.al = e[2] & 15;
  // For lossless, ss is the predictor 1 to 7. Keeping al below the precision keeps the shift for
  // the lossless decoder's initial prediction non-negative.
  if (f.sof == 0xC3) return s.ss >= 1 && s.ss <= 7 && s.al < f.precision;
  if (f.sof != 0xC2) {
    // Sequential scans cover every coefficient, whatever writers put in these fields.
    s.ss = s.ah = s.al = 0;
    s.se = 63;
    return true;
  }
  // Progressive: DC scans alone or interleaved, AC scans of one component.
  if (s.ss > s.se || s.se > 63 || s.al > 13) return false;
  // A progressive scan starting at 0 must also end at 0 (DC only). Any scan with AC coefficients
  // must name exactly one component.
  return s.ss == 0 ? s.se == 0 : ns == 1;
}

// Component samples (padded) to a plane of the image's size: libjpeg's triangle filter for
// chroma halved across or both ways, plain repetition for any other factor.
std::vector<uint16_t> Upsample(const Frame& f, const Component& c, int stride) {
  // fh and fv are integer ratios that only mean something when even holds.
  const int W = f.width, H = f.height, fh = f.hmax / c.h, fv = f.vmax / c.v;
  std::vector<uint16_t> out(size_t(W) * size_t(H));
  const uint16_t* s = c.samples.data();
  auto at = [&](int x, int y) {
    return int(s[size_t(std::clamp(y, 0, c.height - 1)) * size_t(stride) + size_t(std::clamp(x, 0, c.width - 1))]);
  };
  const bool even = f.hmax % c.h == 0 && f.vmax % c.v == 0;
  // Halved across: each output column's own sample and its nearer neighbour, clamped once here
  // instead of at every pixel.
  std::vector<int> own, nearer;
  if (even && fh == 2) {
    own.resize(size_t(W));
    nearer.resize(size_t(W));
    for (int x = 0; x < W; ++x) {
      const int i = x / 2;
      own[size_t(x)] = std::clamp(i, 0, c.width - 1);
      // Odd output columns pair with the sample to the right and even ones with the sample to the
      // left. For example, x 5 gives own 2 and nearer 3, x 4 gives own 2 and nearer 1, and x 0
      // clamps nearer to 0.
      nearer[size_t(x)] = std::clamp(x & 1 ? i + 1 : i - 1, 0, c.width - 1);
    }
  }
  // Clamping lets j - 1 and j + 1 at the edges reuse the edge rows.
  auto row = [&](int y) { return s + size_t(std::clamp(y, 0, c.height - 1)) * size_t(stride); };
  if (even && fh == 1 && fv == 1) {
    // With factors equal to the maxima, the component width equals W, so each row is copied whole
    // and stride skips the padding.
    for (int y = 0; y < H; ++y) std::memcpy(&out[size_t(y) * size_t(W)], s + size_t(y) * size_t(stride), size_t(W) * 2);
  } else if (even && fh == 2 && fv == 1) {
    for (int y = 0; y < H; ++y) {
      const uint16_t* r = row(y);
      uint16_t* o = &out[size_t(y) * size_t(W)];
      // Weights 3:1, with a rounding bias of 1 at even columns and 2 at odd ones. For example, own
      // 100 and nearer 104 at an even x give (300 + 104 + 1) >> 2 = 101.
      for (int x = 0; x < W; ++x)
        o[x] = uint16_t((3 * r[own[size_t(x)]] + r[nearer[size_t(x)]] + (x & 1 ? 2 : 1)) >> 2);
    }
  } else if (even && fh == 2 && fv == 2) {
    std::vector<int> col(size_t(c.width));
    for (int y = 0; y < H; ++y) {
      const int j = y / 2;
      // The vertical 3:1 blend goes into col first, with the row above for even y and the row
      // below for odd y. The horizontal 3:1 blend follows, for a total weight of 16. For example,
      // all samples at 50 give col 200 and (600 + 200 + 8) >> 4 = 50.
      const uint16_t *here = row(j), *other = row(y & 1 ? j + 1 : j - 1);
      for (int i = 0; i < c.width; ++i) col[size_t(i)] = 3 * here[i] + other[i];
      uint16_t* o = &out[size_t(y) * size_t(W)];
      for (int x = 0; x < W; ++x)
        o[x] = uint16_t((3 * col[size_t(own[size_t(x)])] + col[size_t(nearer[size_t(x)])] + (x & 1 ? 7 : 8)) >> 4);
    }
  } else {
    // Every other factor picks a sample by proportion. With hmax 3 and h 1, x 5 maps to sample 1,
    // and at() clamps to the component.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        out[size_t(y) * size_t(W) + size_t(x)] = uint16_t(at(x * c.h / f.hmax, y * c.v / f.vmax));
  }
  return out;
}

}  // namespace

// Assigns canonical codes length by length. For each length, minCode is its first code, maxCode
// its last (or -1 when it has none) and valPtr the index of its first symbol. For example, with no
// 1-bit codes and three 2-bit ones, codes 0 to 2 are used and code becomes 6 for length 3.
// Overflowing a length fails the build before the lookahead loop could index past fast.
bool BuildHuffman(const uint8_t counts[16], const uint8_t* symbols, int total, Huffman& h) {
  h = Huffman();
  std::memcpy(h.symbols, symbols, size_t(total));
  int32_t code = 0, k = 0;
  for (int len = 1; len <= 16; ++len) {
    const int n = counts[len - 1];
    h.valPtr[len] = k;
    h.minCode[len] = code;
    code += n;
    k += n;
    if (code > (1 << len)) return false;  // more codes than the length can hold
    h.maxCode[len] = n ? code - 1 : -1;
    code <<= 1;
  }
  // A sentinel past length 16.
  h.maxCode[17] = INT32_MAX;
  // Lookahead table for codes of up to 9 bits.
  code = 0;
  k = 0;
  // A code of len bits fills every one of the 2^(9 - len) entries that begin with it. For example,
  // the 2-bit code 01 fills entries 128 to 255. Entries left at 0 mark longer codes.
  for (int len = 1; len <= 9; ++len) {
    for (int i = 0; i < counts[len - 1]; ++i, ++code, ++k) {
      const int shift = 9 - len;
      for (int fill = 0; fill < (1 << shift); ++fill)
        h.fast[(code << shift) | fill] = uint16_t(len << 8 | h.symbols[k]);
    }
    code <<= 1;
  }
  h.defined = true;
  return true;
}

int BitReader::Decode(const Huffman& h) {
  Fill();
  // Fill keeps more than 40 bits buffered, so nine lookahead bits are always available. A nonzero
  // high byte means a hit.
  const uint16_t e = h.fast[(acc_ >> (bits_ - 9)) & 511];
  if (e >> 8) {
    bits_ -= e >> 8;
    return e & 0xFF;
  }
  // A miss consumed nothing, so the slow path reads the code bit by bit from its start until it
  // fits under maxCode for its length.
  int code = Bits(1), len = 1;
  while (len <= 16 && code > h.maxCode[len]) {
    code = code << 1 | Bits(1);
    ++len;
  }
  if (len > 16) return 0;  // no such code: corrupt data read as zeros, as libjpeg does
  const int i = h.valPtr[len] + code - h.minCode[len];
  // An index outside the symbol array gives 0 rather than reading past it.
  return i >= 0 && i < 256 ? h.symbols[i] : 0;
}

// The buffered bits are dropped even when no RST follows. Another marker sets marker_, so Fill
// then delivers zeros and pos_ stays on that marker.
bool BitReader::Restart() {
  acc_ = 0;
  bits_ = 0;
  marker_ = false;
  // Skip to the next marker; a restart marker is stepped over, any other stays for the caller.
  while (pos_ + 1 < size_) {
    if (d_[pos_] == 0xFF && d_[pos_ + 1] != 0 && d_[pos_ + 1] != 0xFF) {
      if (d_[pos_ + 1] >= 0xD0 && d_[pos_ + 1] <= 0xD7) {
        pos_ += 2;
        return true;
      }
      marker_ = true;
      return false;
    }
    ++pos_;
  }
  return false;
}

// Stuffed FF00 bytes, fill bytes and RST markers are passed over. The result is the first other
// marker, or size_ when there is none.
size_t BitReader::End() {
  while (pos_ + 1 < size_) {
    if (d_[pos_] == 0xFF && d_[pos_ + 1] != 0 && d_[pos_ + 1] != 0xFF && !(d_[pos_ + 1] >= 0xD0 && d_[pos_ + 1] <= 0xD7))
      return pos_;
    ++pos_;
  }
  return size_;
}

}  // namespace jpegx

using namespace jpegx;

bool TJpegxImage::IsYCbCr() const {
  if (Planes.size() != 3) return false;
  // An Adobe segment's transform byte, when read, decides before JFIF or the component ids.
  if (AdobeTransform >= 0) return AdobeTransform != 0;
  if (Jfif) return true;
  const bool rgb = ComponentIds.size() == 3 && ComponentIds[0] == 'R' && ComponentIds[1] == 'G' && ComponentIds[2] == 'B';
  return !rgb;
}

bool TJpegxImage::IsYcck() const { return Planes.size() == 4 && AdobeTransform == 2; }

// Walks from SOI to the first frame header, stopping at SOS or EOI. Standalone markers carry no
// length. C4, C8 and CC share the SOF range but are not frame headers. The fields are filled only
// when the header's bytes are present.
TJpegxFrameKind JpegxFrameKind(const uint8_t* d, size_t size) {
  TJpegxFrameKind k;
  if (size < 4 || d[0] != 0xFF || d[1] != 0xD8) return k;
  size_t at = 2;
  while (at + 4 <= size) {
    if (d[at] != 0xFF) {
      ++at;  // junk between markers
      continue;
    }
    const uint8_t m = d[at + 1];
    if (m == 0xFF) {
      ++at;
      continue;
    }
    if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
      at += 2;
      continue;
    }
    if (m == 0xDA || m == 0xD9) break;
    const size_t len = BE16(d + at + 2);
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      k.Sof = m;
      if (at + 10 <= size) {
        k.Precision = d[at + 4];
        k.Height = BE16(d + at + 5);
        k.Width = BE16(d + at + 7);
        k.Components = d[at + 9];
      }
      break;
    }
    // at always grows by at least 2, so the walk ends even on a bad length.
    at += 2 + len;
  }
  return k;
}

// The stream position is restored on return. Only segment headers are read and their bodies are
// skipped. SOI plus the SOF header are gathered into a small buffer for the in-memory parser.
// Unlike that parser, a non-FF byte ends the search, and 4096 segments at most are visited.
TJpegxFrameKind JpegxFrameKind(TIEStream& s) {
  TIEStreamPositionGuard guard(s);
  // The marker segments ahead of the frame header, read by their headers only.
  std::vector<uint8_t> head;
  uint8_t b[4];
  if (!s.ReadExact(b, 2)) return {};
  head.assign(b, b + 2);
  for (int guardCount = 0; guardCount < 4096; ++guardCount) {
    if (!s.ReadExact(b, 4)) break;
    if (b[0] != 0xFF || b[1] == 0xDA || b[1] == 0xD9) break;
    const size_t len = BE16(b + 2);
    if (b[1] >= 0xC0 && b[1] <= 0xCF && b[1] != 0xC4 && b[1] != 0xC8 && b[1] != 0xCC) {
      uint8_t sof[8] = {};
      if (!s.ReadExact(sof, 6)) break;
      head.insert(head.end(), b, b + 4);
      head.insert(head.end(), sof, sof + 6);
      return JpegxFrameKind(head.data(), head.size());
    }
    if (len < 2) break;
    // The length counts its own two bytes, which were already read.
    s.SetPosition(s.Position() + int64_t(len) - 2);
  }
  return {};
}

bool JpegxDecode(const uint8_t* d, size_t size, TJpegxImage& out, uint64_t maxSamples,
                 const std::atomic<bool>* aborting) {
  out = TJpegxImage();
  if (size < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  Frame f;
  size_t at = 2;
  bool scanned = false;
  while (at + 2 <= size) {
    // Abort is checked once per marker and is also passed to the scan decoders.
    if (aborting && aborting->load()) return false;
    if (d[at] != 0xFF) {
      ++at;
      continue;
    }
    const uint8_t m = d[at + 1];
    if (m == 0xFF || m == 0x00) {
      ++at;
      continue;
    }
    if ((m >= 0xD0 && m <= 0xD7) || m == 0xD8 || m == 0x01) {
      at += 2;
      continue;
    }
    if (m == 0xD9) break;
    if (at + 4 > size) break;
    const size_t len = BE16(d + at + 2);
    // Once a scan was decoded, a segment running past the end keeps the decoded image; before any
    // scan it fails.
    if (len < 2 || at + 2 + len > size) {
      if (!scanned) return false;
      break;  // a damaged tail after image data: keep what was decoded
    }
    const uint8_t* p = d + at + 4;
    const size_t n = len - 2;
    bool ok = true;
    switch (m) {
      case 0xC0: case 0xC1: case 0xC2: case 0xC3:
        ok = ReadSof(f, m, p, n, maxSamples);
        break;
      case 0xC4: ok = ReadDht(f, p, n); break;
      case 0xDB: ok = ReadDqt(f, p, n); break;
      // A restart interval of 0 leaves restarts off.
      case 0xDD: ok = n >= 2; if (ok) f.restartInterval = BE16(p); break;
      case 0xE0:
        // Five bytes compare the NUL after "JFIF" too.
        if (n >= 5 && std::memcmp(p, "JFIF", 5) == 0) out.Jfif = true;
        break;
      case 0xEE:
        if (n >= 12 && std::memcmp(p, "Adobe", 5) == 0) out.AdobeTransform = p[11];
        break;
      case 0xDA: {
        Scan s;
        if (!ReadSos(f, p, n, s)) return false;
        for (const ScanComponent& sc : s.comps) {
          // DC refinement scans (ah > 0) need no DC table. The AC check covers scans reaching past
          // coefficient 0. Quantization tables are needed only for DCT frames.
          const bool needDc = f.sof == 0xC3 || s.ss == 0, needAc = f.sof != 0xC3 && s.se > 0;
          if ((needDc && s.ah == 0 && !f.dc[sc.td].defined) || (needAc && !f.ac[sc.ta].defined)) return false;
          if (f.sof != 0xC3 && !f.quantDefined[f.comps[size_t(sc.index)].tq]) return false;
        }
        const size_t data = at + 2 + len;
        // A scan decoder returns where its data ended, so the loop resumes there without adding
        // len.
        at = f.sof == 0xC3 ? DecodeLosslessScan(f, s, d, size, data, aborting)
                           : DecodeDctScan(f, s, d, size, data, aborting);
        scanned = true;
        continue;
      }
      default:
        // Arithmetic coding, hierarchical frames and the rest of what this decoder leaves out.
        if ((m >= 0xC5 && m <= 0xCF && m != 0xC8 && m != 0xCC) || m == 0xDE) return false;
        break;
    }
    if (!ok) return false;
    at += 2 + len;
  }
  if (!scanned || (aborting && aborting->load())) return false;

  const bool lossless = f.sof == 0xC3;
  if (!lossless) InverseDct(f);
  out.Width = f.width;
  out.Height = f.height;
  out.Precision = f.precision;
  out.Lossless = lossless;
  out.Progressive = f.sof == 0xC2;
  for (Component& c : f.comps) {
    out.ComponentIds.push_back(c.id);
    // The stride counts samples per row of the padded buffer: whole MCUs across for lossless, and
    // 8 per block for DCT.
    const int stride = lossless ? f.mcusX * c.h : c.blocksW * 8;
    out.Planes.push_back(Upsample(f, c, stride));
    // Each component's buffers are freed right after its plane is made, which lowers peak memory.
    c.samples = {};
    c.coef = {};
  }
  return true;
}
