// Icon and cursor reader: the directory, then one entry as a device-independent bitmap with its
// mask, or as an embedded PNG.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/codecs/bmp/bmp.h"
#include "imaging/codecs/ico/ico.h"
#include "imaging/codecs/png/png.h"

namespace {

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Internal failures carry their text to the one place that turns them into Aborting.
[[noreturn]] void Fail(const char* what = "Unreadable icon data") { throw EIEException(what); }

struct Entry {
  int width = 0, height = 0, colors = 0, bitCount = 0;
  uint32_t size = 0, offset = 0;
};

int BitCountOf(const Entry& e, bool cursor) {
  // Cursors keep their hot spot where icons keep planes and bit count.
  if (!cursor && e.bitCount) return e.bitCount;
  if (e.colors) return e.colors <= 2 ? 1 : e.colors <= 16 ? 4 : 8;
  return 24;
}

// Where the pieces of an entry's bitmap lie, from its header.
struct DibLayout {
  uint32_t headerSize = 0;
  int width = 0, height = 0;  // height of the colour image (half the header's)
  bool topDown = false;
  int bitCount = 0;
  int64_t pixels = 0;       // where the colour rows start
  int64_t colourBytes = 0;  // header, colour table, masks and colour rows
  int64_t maskRow = 0;
};

DibLayout Layout(const std::vector<uint8_t>& d, bool is256) {
  DibLayout l;
  if (d.size() < 16) Fail(is256 ? "Not valid 256x256 Icon" : "Unreadable icon data");
  l.headerSize = U32(d.data());
  int64_t h2 = 0;
  uint32_t colors = 0, compression = 0;
  if (l.headerSize == 12) {
    l.width = U16(&d[4]);
    h2 = U16(&d[6]);
    l.bitCount = U16(&d[10]);
  } else if (l.headerSize >= 40 && d.size() >= 40) {
    l.width = int32_t(U32(&d[4]));
    h2 = int32_t(U32(&d[8]));
    l.bitCount = U16(&d[14]);
    compression = U32(&d[16]);
    colors = U32(&d[32]);
  } else {
    Fail(is256 ? "Not valid 256x256 Icon" : "Unreadable icon data");
  }
  if (h2 < 0) {
    l.topDown = true;
    h2 = -h2;
  }
  l.height = int(h2 / 2);
  if (l.width <= 0 || l.height <= 0) Fail(is256 ? "Not valid 256x256 Icon" : "Unreadable icon data");
  const int b = l.bitCount;
  if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32) Fail("Unsupported pixel format");
  if (compression != 0 && compression != 3) Fail("Unsupported pixel format");
  // The colour table and the masks sit where the bitmap reader looks for them.
  if (colors > 256 || b > 8) colors = 0;
  if (colors == 0 && b <= 8) colors = 1u << b;
  int64_t at = l.headerSize + int64_t(colors) * (l.headerSize == 12 ? 3 : 4);
  if (compression == 3 && l.headerSize == 40) at += 12;
  const int64_t rowBytes = (int64_t(l.width) * b + 31) / 32 * 4;
  if (rowBytes > (int64_t(1) << 40) / l.height) Fail();  // no file holds that much
  l.pixels = at;
  l.colourBytes = at + rowBytes * l.height;
  l.maskRow = (int64_t(l.width) + 31) / 32 * 4;
  return l;
}

// AND mask rows (1 = transparent) to an opacity mask; rows missing from the data stay opaque.
std::unique_ptr<TIEMask> ReadAndMask(const std::vector<uint8_t>& d, const DibLayout& l) {
  auto mask = std::make_unique<TIEMask>(l.width, l.height, 1);
  const size_t rowBytes = size_t((l.width + 7) / 8);
  bool full = true;
  for (int k = 0; k < l.height; ++k) {
    uint8_t* dst = mask->Scanline(l.topDown ? k : l.height - 1 - k);
    const int64_t at = l.colourBytes + l.maskRow * k;
    if (at + int64_t(rowBytes) > int64_t(d.size())) {
      std::memset(dst, 0xFF, rowBytes);
      continue;
    }
    for (size_t i = 0; i < rowBytes; ++i) dst[i] = uint8_t(~d[size_t(at) + i]);
    // Bits past the width are padding, whatever the file holds there.
    const int tail = l.width & 7;
    if (tail) dst[rowBytes - 1] |= uint8_t(0xFF >> tail);
    for (size_t i = 0; i < rowBytes && full; ++i) full = dst[i] == 0xFF;
  }
  mask->Full = full;
  return mask;
}

bool AnyAlpha(const std::vector<uint8_t>& d, const DibLayout& l) {
  for (int64_t i = l.pixels + 3; i < l.colourBytes; i += 4)
    if (d[size_t(i)]) return true;
  return false;
}

void ReadBitmapEntry(std::vector<uint8_t>& d, const DibLayout& l, TIEBitmap& bmp, TIOParamsVals& params,
                     bool paramsOnly, TProgressRec& prog) {
  if (!paramsOnly && l.colourBytes > int64_t(d.size())) Fail();
  // The reader of plain bitmaps sees a header of the colour image's own height.
  if (l.headerSize == 12) {
    d[6] = uint8_t(l.height);
    d[7] = uint8_t(l.height >> 8);
  } else {
    Put32(&d[8], uint32_t(l.topDown ? -l.height : l.height));
  }
  // Icon data says nothing about the fields of the BMP format: keep them.
  const uint8_t bmpVersion = params.BmpVersion, bmpCompression = params.BmpCompression;
  TIEMemoryStream entry(d.data(), int64_t(d.size()));
  std::unique_ptr<TIEMask> alpha;
  ReadBmpStream(entry, bmp, int64_t(d.size()), params, prog, paramsOnly, true, alpha, false);
  params.BmpVersion = bmpVersion;
  params.BmpCompression = bmpCompression;
  if (paramsOnly || prog.Aborted()) return;
  if (bmp.Width() != l.width || bmp.Height() != l.height) Fail();
  if (!alpha && l.bitCount == 32 && AnyAlpha(d, l)) {
    bmp.SetAlphaFromMask(nullptr);  // all opaque: the alpha channel decides, whatever the mask says
    return;
  }
  // Older 32-bit icons leave their alpha at 0 and rely on the AND mask, like the other depths.
  if (!alpha) alpha = ReadAndMask(d, l);
  bmp.SetAlphaFromMask(alpha.get());
}

void Read(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& params, bool paramsOnly, TProgressRec& prog) {
  const int64_t start = s.Position(), size = s.Size();
  uint8_t h[6];
  if (!s.ReadExact(h, 6)) Fail();
  if (h[0] == 'B' && h[1] == 'M') {
    s.SetPosition(start);
    std::unique_ptr<TIEMask> alpha;
    ReadBmpStream(s, bmp, 0, params, prog, paramsOnly, false, alpha, !params.BmpHandleAlpha);
    if (alpha && !paramsOnly && alpha->Width() == bmp.Width() && alpha->Height() == bmp.Height())
      bmp.SetAlphaFromMask(alpha.get());
    return;
  }
  const uint16_t type = U16(h + 2), count = U16(h + 4);
  if (U16(h) != 0 || (type != 1 && type != 2) || count == 0) Fail();
  const bool cursor = type == 2;
  std::vector<Entry> entries(count);
  params.IcoSizes.clear();
  for (int i = 0; i < count; ++i) {
    uint8_t e[16];
    if (!s.ReadExact(e, 16)) Fail();
    Entry& en = entries[size_t(i)];
    en.width = e[0] ? e[0] : 256;
    en.height = e[1] ? e[1] : 256;
    en.colors = e[2];
    en.bitCount = U16(e + 6);
    en.size = U32(e + 8);
    en.offset = U32(e + 12);
    if (i < 16) params.IcoSizes.push_back(TIEIconSize{en.width, en.height, BitCountOf(en, cursor)});
  }
  const int index = params.ImageIndex;
  if (index < 0 || index >= count) Fail();  // nothing to read is no successful read
  const Entry& en = entries[size_t(index)];
  if (en.offset < 6 + 16 * int64_t(count) || en.offset >= size - start) Fail();
  // The entry's bytes as far as the file holds them. Writers get the size field wrong now and
  // then, so a bitmap may take what its own header asks for.
  const int64_t rest = size - start - en.offset;
  std::vector<uint8_t> d;
  auto take = [&](int64_t n) {
    const size_t had = d.size();
    d.resize(size_t(std::min(n, rest)));
    if (d.size() > had) {
      s.SetPosition(start + en.offset + int64_t(had));
      if (!s.ReadExact(&d[had], int64_t(d.size() - had))) Fail();
    }
  };
  take(std::max<int64_t>(en.size, 124));

  static const uint8_t kPngSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
  if (d.size() >= 8 && std::memcmp(d.data(), kPngSignature, 8) == 0) {
    TIEMemoryStream png(d.data(), int64_t(d.size()));
    ReadPngStream(png, bmp, params, paramsOnly, prog);
  } else {
    const bool is256 = en.width == 256 && en.height == 256;
    const DibLayout l = Layout(d, is256);
    take(l.colourBytes + l.maskRow * l.height);
    ReadBitmapEntry(d, l, bmp, params, paramsOnly, prog);
  }
  params.SetImageCount(count);
}

}  // namespace

void ReadIcoStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TProgressRec& progress) {
  try {
    Read(stream, bitmap, params, paramsOnly, progress);
  } catch (...) {
    progress.Abort();
  }
}
