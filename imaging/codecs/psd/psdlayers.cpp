/*
 * Composites a document's pixel layers for the case where the merged image is only a placeholder.
 * CompositeLayers calls FindLayers, which locates the layer info either in its own block or in a
 * Lr16/Lr32/Layr tagged block and has ReadLayerInfo and ReadLayerRecord parse it through bounded
 * Cursors. ApplyGroups then turns folder markers into per-layer visibility and group opacity. Each
 * visible pixel layer is decoded channel by channel with DecodeChannel into 8-bit planes and
 * blended bottom (index 0) to top onto a straight-alpha RGBA canvas, which is finally copied into
 * a BGR bitmap with a separate alpha channel.
 */
#include "imaging/codecs/psd/psdlayers.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/globals.h"

namespace psd {

namespace {

constexpr int kMaxLayers = 8000;  // Photoshop's own limit
// Decoded channel bytes a coded byte may stand for beyond the free allowance (flat areas pack
// tightly, but never without bound).
constexpr int64_t kDecodedPerByte = 1024;

uint16_t BE16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Bounded reads of the layer section.
class Cursor {
 public:
  Cursor(TIEStream& s, int64_t at, int64_t end) : s_(s), at_(at), end_(end) {}
  // The stream is repositioned to at_ before every read, so a nested block Cursor and its outer
  // Cursor can share one stream in any order; a read that would pass end_ fails without moving
  // at_.
  bool Bytes(void* p, int64_t n) {
    if (n < 0 || at_ + n > end_) return false;
    s_.SetPosition(at_);
    if (!s_.ReadExact(p, n)) return false;
    at_ += n;
    return true;
  }
  bool U8(uint8_t& v) { return Bytes(&v, 1); }
  bool U16(uint16_t& v) {
    uint8_t b[2];
    if (!Bytes(b, 2)) return false;
    v = BE16(b);
    return true;
  }
  bool U32(uint32_t& v) {
    uint8_t b[4];
    if (!Bytes(b, 4)) return false;
    v = BE32(b);
    return true;
  }
  // Example: in a large document the bytes 00 00 00 01 00 00 00 10 give 0x100000010; otherwise
  // only the low word is read and hi stays 0.
  bool Length(bool large, uint64_t& v) {  // 4 bytes, 8 in large documents
    uint32_t hi = 0, lo = 0;
    if (large && !U32(hi)) return false;
    if (!U32(lo)) return false;
    v = uint64_t(hi) << 32 | lo;
    return true;
  }
  bool Skip(int64_t n) {
    if (n < 0 || at_ + n > end_) return false;
    at_ += n;
    return true;
  }
  int64_t At() const { return at_; }
  int64_t End() const { return end_; }
  // Unchecked, but the next Bytes or Skip still tests against end_, so seeking past the end makes
  // every later read fail.
  void Seek(int64_t at) { at_ = at; }

 private:
  TIEStream& s_;
  int64_t at_, end_;
};

// Edges are kept signed so a layer partly above or left of the canvas keeps negative coordinates;
// Width and Height are computed in 64 bits, e.g. left -10, right 90 gives 100 with no overflow.
struct Rect {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  int64_t Width() const { return int64_t(right) - left; }
  int64_t Height() const { return int64_t(bottom) - top; }
  bool Empty() const { return Width() <= 0 || Height() <= 0; }
};

// Used ids: 0 and up are colour planes, -1 the layer's transparency, -2 its mask. The length
// includes the 2-byte compression word, which DecodeChannel subtracts.
struct Channel {
  int16_t id = 0;
  uint64_t length = 0;
  int64_t at = 0;  // where its compression word is
};

struct Layer {
  Rect rect, mask;
  std::vector<Channel> channels;
  uint8_t opacity = 255, fill = 255, clipping = 0, flags = 0, maskDefault = 0;
  bool hasMask = false, maskDisabled = false;
  uint32_t section = 0;  // 1, 2: a group's folder (above its layers); 3: the group's bottom end
  // Derived from the groups around the layer.
  bool hidden = false;
  // Product of the opacities of every enclosing group, set by ApplyGroups.
  double groupOpacity = 1;
};

// Additional-information keys whose length takes 8 bytes in large documents.
bool LongKey(const char* k) {
  static const char* const keys[] = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                     "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"};
  for (const char* x : keys)
    if (std::memcmp(k, x, 4) == 0) return true;
  return false;
}

bool ReadRect(Cursor& c, Rect& r) {
  uint32_t v[4];
  for (uint32_t& x : v)
    if (!c.U32(x)) return false;
  // The file stores unsigned words; the casts reinterpret them as two's-complement edges.
  r = {int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
  return true;
}

// Records are read strictly in file order: rectangle, channel list, blend fields, then the extra
// data whose end (extraEnd) bounds the mask, ranges, name and tagged blocks.
bool ReadLayerRecord(Cursor& c, bool large, Layer& L) {
  uint16_t n;
  if (!ReadRect(c, L.rect) || !c.U16(n) || n > 56) return false;
  L.channels.resize(n);
  for (Channel& ch : L.channels) {
    uint16_t id;
    if (!c.U16(id) || !c.Length(large, ch.length)) return false;
    ch.id = int16_t(id);
  }
  uint8_t blend[12];
  uint32_t extra;
  if (!c.Bytes(blend, 12) || std::memcmp(blend, "8BIM", 4) != 0 || !c.U32(extra)) return false;
  // The blend mode key in bytes 4..7 is read but ignored; blending is always normal.
  L.opacity = blend[8];
  L.clipping = blend[9];
  L.flags = blend[10];
  const int64_t extraEnd = c.At() + extra;
  if (extraEnd > c.End()) return false;
  // Layer mask: its rectangle, the value outside it, whether it is switched off.
  uint32_t maskLen;
  if (!c.U32(maskLen)) return false;
  const int64_t maskEnd = c.At() + maskLen;
  if (maskEnd > extraEnd) return false;
  // 18 bytes are the minimum for a rectangle, default value and flags byte; any further mask data
  // is skipped by the Seek to maskEnd.
  if (maskLen >= 18) {
    uint8_t d, f;
    if (!ReadRect(c, L.mask) || !c.U8(d) || !c.U8(f)) return false;
    L.hasMask = true;
    L.maskDefault = d;
    L.maskDisabled = f & 2;
  }
  c.Seek(maskEnd);
  uint32_t rangesLen;
  if (!c.U32(rangesLen) || !c.Skip(rangesLen)) return false;
  uint8_t nameLen;
  // The name is padded to a multiple of 4 counting its length byte: a 5-character name takes
  // (5+1+3)&~3 = 8 bytes, 7 of them after the length byte.
  if (!c.U8(nameLen) || !c.Skip(((int64_t(nameLen) + 1 + 3) & ~int64_t(3)) - 1)) return false;
  // Tagged blocks: the group markers and the fill opacity.
  while (c.At() + 12 <= extraEnd) {
    char sig[4], key[4];
    if (!c.Bytes(sig, 4) || !c.Bytes(key, 4)) return false;
    // An unknown signature ends the tag walk; the layer is still kept, since the Seek to extraEnd
    // below puts the cursor at the next record regardless.
    if (std::memcmp(sig, "8BIM", 4) != 0 && std::memcmp(sig, "8B64", 4) != 0) break;
    uint64_t len;
    if (!c.Length(large && LongKey(key), len) || c.At() + int64_t(len) > extraEnd) break;
    const int64_t next = c.At() + int64_t(len);
    if ((std::memcmp(key, "lsct", 4) == 0 || std::memcmp(key, "lsdk", 4) == 0) && len >= 4) {
      if (!c.U32(L.section)) return false;
    } else if (std::memcmp(key, "iOpa", 4) == 0 && len >= 1) {
      if (!c.U8(L.fill)) return false;
    }
    // Block data are padded to an even length.
    c.Seek(next + int64_t(len & 1));
  }
  c.Seek(extraEnd);
  return true;
}

// The layer info block: count, records, then the channels' data in the same order.
bool ReadLayerInfo(Cursor& c, bool large, std::vector<Layer>& layers) {
  uint16_t raw;
  if (!c.U16(raw)) return false;
  // A negative count only marks merged transparency; here only its magnitude matters.
  const int count = std::abs(int(int16_t(raw)));
  if (count > kMaxLayers) return false;
  layers.resize(size_t(count));
  for (Layer& L : layers)
    if (!ReadLayerRecord(c, large, L)) return false;
  // Channel data follow all records back to back in record order, so positions are cumulative:
  // lengths 100 and 50 from position 1000 start at 1000 and 1100.
  int64_t at = c.At();
  for (Layer& L : layers)
    for (Channel& ch : L.channels) {
      ch.at = at;
      if (ch.length > uint64_t(c.End() - at)) return false;
      at += int64_t(ch.length);
    }
  return true;
}

// The layer info of the section: in its own block, or (16- and 32-bit documents) in a tagged block
// of the section's global additional information.
bool FindLayers(TIEStream& s, const Info& info, std::vector<Layer>& layers) {
  Cursor c(s, info.layersAt, info.layersAt + info.layersLen);
  uint64_t len;
  // A non-zero length means the layer info has its own block; zero means it may sit in the global
  // tagged blocks after the global mask info.
  if (!c.Length(info.large, len) || len > uint64_t(c.End() - c.At())) return false;
  if (len > 0) {
    Cursor block(s, c.At(), c.At() + int64_t(len));
    return ReadLayerInfo(block, info.large, layers);
  }
  uint32_t maskLen;
  if (!c.U32(maskLen) || !c.Skip(maskLen)) return false;
  while (c.At() + 12 <= c.End()) {
    char sig[4], key[4];
    if (!c.Bytes(sig, 4) || !c.Bytes(key, 4)) return false;
    uint64_t blockLen;
    if (!c.Length(info.large && LongKey(key), blockLen) || blockLen > uint64_t(c.End() - c.At())) return false;
    if (std::memcmp(key, "Lr16", 4) == 0 || std::memcmp(key, "Lr32", 4) == 0 || std::memcmp(key, "Layr", 4) == 0) {
      Cursor block(s, c.At(), c.At() + int64_t(blockLen));
      return ReadLayerInfo(block, info.large, layers);
    }
    if (!c.Skip(int64_t(blockLen))) return false;
    // Tagged blocks here are aligned to 4 bytes of absolute stream position.
    c.Seek((c.At() + 3) & ~int64_t(3));
  }
  return true;  // no layers at all
}

// PackBits into one row; short codes leave zeros.
void UnpackRow(const uint8_t* src, size_t n, uint8_t* dst, size_t rowBytes) {
  size_t i = 0, o = 0;
  while (i < n && o < rowBytes) {
    const int8_t h = int8_t(src[i++]);
    if (h >= 0) {
      const size_t k = std::min({size_t(h) + 1, n - i, rowBytes - o});
      std::memcpy(dst + o, src + i, k);
      i += size_t(h) + 1;
      o += k;
    } else if (h != -128 && i < n) {
      const size_t k = std::min(size_t(1 - h), rowBytes - o);
      std::memset(dst + o, src[i++], k);
      o += k;
    }
  }
  if (o < rowBytes) std::memset(dst + o, 0, rowBytes - o);
}

// One channel of w x h samples as 8-bit values (16-bit: the high byte); empty for data this
// reader cannot decode or whose size it cannot justify.
std::vector<uint8_t> DecodeChannel(TIEStream& s, const Info& info, const Channel& ch, int64_t w, int64_t h) {
  // Only 8 and 16 bits reach here, so bytes is 1 or 2.
  const int bytes = info.depth / 8;
  const int64_t rowBytes = w * bytes, total = rowBytes * h;
  // Beyond the free allocation, the decoded size must be backed by the coded size: a 1000-byte
  // channel may decode to at most 1,024,000 bytes.
  if (ch.length < 2 || (total > IEGlobalSettings().FreeAllocation && total > int64_t(ch.length) * kDecodedPerByte)) return {};
  std::vector<uint8_t> data(size_t(ch.length - 2));
  s.SetPosition(ch.at);
  uint16_t compression;
  if (!s.ReadU16BE(compression) || !s.ReadExact(data.data(), int64_t(data.size()))) return {};
  std::vector<uint8_t> raw(size_t(total), 0);
  switch (compression) {
    case 0:
      // Raw data shorter than the plane leaves the rest zero.
      std::memcpy(raw.data(), data.data(), std::min(raw.size(), data.size()));
      break;
    case 1: {
      const size_t countBytes = info.large ? 4 : 2;
      if (data.size() < size_t(h) * countBytes) return {};
      size_t at = size_t(h) * countBytes;
      for (int64_t y = 0; y < h; ++y) {
        const uint8_t* c = &data[size_t(y) * countBytes];
        const size_t n = countBytes == 4 ? BE32(c) : BE16(c);
        // A row count running past the data ends decoding; that row and all later rows stay zero.
        if (at + n > data.size()) break;
        UnpackRow(&data[at], n, &raw[size_t(y * rowBytes)], size_t(rowBytes));
        at += n;
      }
      break;
    }
    case 2:
    case 3: {
      uLongf out = uLongf(raw.size());
      const int r = uncompress(raw.data(), &out, data.data(), uLong(data.size()));
      // Z_BUF_ERROR is accepted, so output cut short by a full buffer or by truncated input is
      // kept as far as it was inflated.
      if (r != Z_OK && r != Z_BUF_ERROR) return {};
      // Prediction stores each sample as the difference from its left neighbour, undone by a
      // running sum that wraps: the 8-bit row 10, 5, 250 becomes 10, 15, 9.
      if (compression == 3)
        for (int64_t y = 0; y < h; ++y) {
          uint8_t* p = &raw[size_t(y * rowBytes)];
          if (bytes == 1) {
            for (int64_t x = 1; x < w; ++x) p[x] = uint8_t(p[x] + p[x - 1]);
          } else if (bytes == 2) {
            for (int64_t x = 1; x < w; ++x) {
              const uint16_t v = uint16_t(BE16(p + 2 * x) + BE16(p + 2 * x - 2));
              p[2 * x] = uint8_t(v >> 8);
              p[2 * x + 1] = uint8_t(v);
            }
          }
        }
      break;
    }
    default:
      return {};
  }
  if (bytes == 1) return raw;
  std::vector<uint8_t> eight(size_t(w * h));
  // Samples are big-endian, so the first byte of each 16-bit pair is the high byte.
  for (size_t i = 0; i < eight.size(); ++i) eight[i] = raw[i * size_t(bytes)];
  return eight;
}

// Visibility and opacity of the groups, walked from the top layer down: a group's folder record
// comes above its layers, its end marker below them.
void ApplyGroups(std::vector<Layer>& layers) {
  // The stack holds the enclosing groups' combined state; a folder record pushes its flags and
  // opacity over the group outside it, so a group at opacity 128 inside an opaque group gives
  // 128/255, about 0.5. Folder records themselves keep hidden false, but CompositeLayers skips
  // them.
  struct Group {
    bool hidden;
    double opacity;
  };
  std::vector<Group> stack;
  for (size_t i = layers.size(); i-- > 0;) {
    Layer& L = layers[i];
    const Group outer = stack.empty() ? Group{false, 1.0} : stack.back();
    if (L.section == 1 || L.section == 2) {
      stack.push_back({outer.hidden || (L.flags & 2), outer.opacity * L.opacity / 255.0});
    } else if (L.section == 3) {
      // An unmatched end marker is ignored rather than popping an empty stack.
      if (!stack.empty()) stack.pop_back();
    } else {
      L.hidden = (L.flags & 2) || outer.hidden;
      L.groupOpacity = outer.opacity;
    }
  }
}

}  // namespace

bool CompositeLayers(TIEStream& s, const Info& info, TIEBitmap& bmp, TProgressRec& progress) {
  if ((info.mode != RGB && info.mode != Grayscale) || (info.depth != 8 && info.depth != 16)) return false;
  std::vector<Layer> layers;
  if (!FindLayers(s, info, layers)) return false;
  // Without a single layer of pixels the placeholder is all there is: nothing to show.
  if (std::none_of(layers.begin(), layers.end(), [](const Layer& L) { return L.section == 0 && !L.rect.Empty(); }))
    return false;
  ApplyGroups(layers);
  const int W = info.width, H = info.height;
  const int colours = info.mode == RGB ? 3 : 1;
  // Straight (not premultiplied) red, green, blue and alpha.
  std::vector<uint8_t> canvas(size_t(W) * size_t(H) * 4, 0);
  const bool clipped = std::any_of(layers.begin(), layers.end(), [](const Layer& L) { return L.clipping != 0; });
  std::vector<uint8_t> base;  // coverage of the layer that clipped layers above it are limited to
  if (clipped) base.assign(size_t(W) * size_t(H), 0);
  // One progress step per record, markers included.
  progress.per = 100.0 / std::max<size_t>(layers.size(), 1);
  progress.val = 0;
  for (const Layer& L : layers) {
    if (progress.Aborted()) return false;
    progress.Step();
    // Group markers do not reset the clipping base, so clipped layers keep their base across a
    // marker.
    if (L.section != 0) continue;
    const Rect& r = L.rect;
    // A clipped layer above a hidden or empty base shows nothing; a new base starts empty.
    if (clipped && !L.clipping) std::fill(base.begin(), base.end(), 0);
    if (L.hidden || r.Empty() || r.Width() > 300000 || r.Height() > 300000) continue;
    const int64_t w = r.Width(), h = r.Height();
    std::vector<uint8_t> planes[3], alpha, mask;
    bool ok = true;
    // Colour planes and transparency are decoded at the layer rectangle's size, the mask at its
    // own rectangle's size.
    for (const Channel& ch : L.channels) {
      if (ch.id >= 0 && ch.id < colours) {
        planes[ch.id] = DecodeChannel(s, info, ch, w, h);
        ok = ok && !planes[ch.id].empty();
      } else if (ch.id == -1) {
        alpha = DecodeChannel(s, info, ch, w, h);
      } else if (ch.id == -2 && L.hasMask && !L.mask.Empty()) {
        mask = DecodeChannel(s, info, ch, L.mask.Width(), L.mask.Height());
      }
    }
    // A colour plane that fails to decode fails the whole composite; a missing transparency counts
    // as fully opaque, and a missing mask falls back to maskDefault.
    if (!ok) return false;
    bool pixels = true;
    for (int c = 0; c < colours; ++c) pixels = pixels && !planes[c].empty();
    if (!pixels) continue;  // no pixel content (adjustment and fill layers)
    // Layer opacity 128, fill 255 and group opacity 0.5 give about 0.251.
    const double opacity = L.opacity / 255.0 * L.fill / 255.0 * L.groupOpacity;
    const bool useMask = L.hasMask && !L.maskDisabled;
    // Only the part of the layer that lies on the canvas is visited.
    const int64_t y0 = std::max<int64_t>(0, r.top), y1 = std::min<int64_t>(H, r.bottom);
    const int64_t x0 = std::max<int64_t>(0, r.left), x1 = std::min<int64_t>(W, r.right);
    for (int64_t y = y0; y < y1; ++y)
      for (int64_t x = x0; x < x1; ++x) {
        const size_t li = size_t((y - r.top) * w + (x - r.left));
        double cover = alpha.empty() ? 1.0 : alpha[li] / 255.0;
        if (useMask) {
          const Rect& m = L.mask;
          // The mask rectangle is in canvas coordinates, independent of the layer rectangle.
          const bool inside = y >= m.top && y < m.bottom && x >= m.left && x < m.right;
          const uint8_t v = inside && !mask.empty() ? mask[size_t((y - m.top) * m.Width() + (x - m.left))]
                                                    : L.maskDefault;
          cover *= v / 255.0;
        }
        const size_t ci = size_t(y) * size_t(W) + size_t(x);
        if (clipped) {
          // The base records its coverage before opacity, so a half-opaque base still lets clipped
          // layers show at full coverage over its pixels.
          if (L.clipping) cover *= base[ci] / 255.0;
          else base[ci] = uint8_t(std::lround(cover * 255));
        }
        const double as = cover * opacity;
        if (as <= 0) continue;
        uint8_t* d = &canvas[ci * 4];
        // Straight-alpha "over": ao = as + ab(1-as), colour = (cs·as + cb·ab·(1-as))/ao. A red of
        // 200 at as 0.5 over an opaque 100 gives ao 1 and red 150. ao is never zero here because
        // as > 0.
        const double ab = d[3] / 255.0, ao = as + ab * (1 - as);
        for (int c = 0; c < 3; ++c) {
          // Grayscale documents reuse plane 0 for all three colours.
          const double cs = planes[colours == 3 ? c : 0][li];
          d[c] = uint8_t(std::lround((cs * as + d[c] * ab * (1 - as)) / ao));
        }
        d[3] = uint8_t(std::lround(ao * 255));
      }
  }
  if (!bmp.Allocate(W, H, ie24RGB)) return false;
  TIEBitmap* a = bmp.AlphaChannel();
  if (!a) return false;
  a->Full = false;
  for (int y = 0; y < H; ++y) {
    uint8_t* d = bmp.Scanline(y);
    uint8_t* ad = a->Scanline(y);
    const uint8_t* p = &canvas[size_t(y) * size_t(W) * 4];
    for (int x = 0; x < W; ++x, p += 4) {
      // The canvas is RGBA; the bitmap rows are BGR with the alpha kept in a separate scanline.
      d[3 * x] = p[2];
      d[3 * x + 1] = p[1];
      d[3 * x + 2] = p[0];
      ad[x] = p[3];
    }
  }
  bmp.Scanline(0);
  return true;
}

}  // namespace psd
