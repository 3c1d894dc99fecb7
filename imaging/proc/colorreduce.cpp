// Colour-count operations of TImageProc: ReduceColors, OrderedBlackWhite, PromoteTo24Bit.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/dither.h"
#include "imaging/core/globals.h"
#include "imaging/proc/imageproc.h"
#include "imaging/proc/quantizer.h"

namespace {

// The half added to height keeps the last row below 100: for 10 rows the final call reports
// int(1000 / 10.5) = 95.
void RowDone(TImageProc& proc, int rowsDone, int height) {
  proc.Progress(int(100.0 * rowsDone / (height + 0.5)));
}

// Puts img's pixels in place of bmp's; bmp keeps its alpha plane and its other settings.
void ReplaceKeepingAlpha(TIEBitmap& bmp, TIEBitmap& img) {
  // The alpha plane and its Full flag are copied aside before bmp.AssignImage(img) runs, and
  // written back only if bmp still has an alpha channel afterwards.
  TIEBitmap alpha;
  bool hadAlpha = bmp.HasAlphaChannel(), full = false;
  if (hadAlpha) {
    alpha.AssignImage(*bmp.AlphaChannel());
    full = bmp.AlphaChannel()->Full;
  }
  bmp.AssignImage(img);
  if (hadAlpha && bmp.AlphaChannel()) {
    bmp.AlphaChannel()->AssignImage(alpha);
    bmp.AlphaChannel()->Full = full;
  }
}

// Succeeds only when the image ends up ie24RGB and not empty, so callers return before saving undo
// if the conversion failed.
bool MakeTrueColor(TIEBitmap& bmp) {
  if (bmp.PixelFormat() != ie24RGB) bmp.ConvertPixelFormat(ie24RGB);
  return bmp.PixelFormat() == ie24RGB && !bmp.IsEmpty();
}

void Quantize(TImageProc& proc, TIEBitmap& bmp, int colors) {
  // The quantizer fills pal with up to colors entries; each pixel is then replaced by the entry
  // ColorIndex gives for it.
  std::vector<TRGB> pal(static_cast<size_t>(colors));
  TIEQuantizer q(bmp, colors, 0, pal.data());
  const int w = bmp.Width(), h = bmp.Height();
  // An exact list maps every pixel onto itself.
  const bool unchanged = q.Method() == TIEQuantizer::TMethod::Exact;
  for (int y = 0; y < h; ++y) {
    if (!unchanged) {
      uint8_t* p = bmp.Scanline(y);
      for (int x = 0; x < w; ++x, p += 3) {
        // Rows are stored B, G, R, so the key is packed as 0xRRGGBB: b=0x10, g=0x20, r=0x30 gives
        // 0x302010. An index outside 0..colors-1 leaves that pixel as it was.
        int i = q.ColorIndex((uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]);
        if (i < 0 || i >= colors) continue;
        const TRGB c = pal[size_t(i)];
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
      }
    }
    RowDone(proc, y + 1, h);
  }
  bmp.Scanline(0);
}

void ToOrderedBlackWhite(TImageProc& proc, TIEBitmap& bmp) {
  const int w = bmp.Width(), h = bmp.Height();
  TIEBitmap out;
  out.MemoryThreshold = bmp.MemoryThreshold;
  if (!out.Allocate(w, h, ie1g)) return;
  const TIEGlobalSettings& gs = IEGlobalSettings();
  // Luma is the weighted sum divided by 100, then shifted right by 2 to compare with the 8x8
  // matrix; with weights summing to 100, a gray of 128 gives level 32.
  const int wr = gs.LumaWeightR, wg = gs.LumaWeightG, wb = gs.LumaWeightB;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = bmp.Scanline(y);
    uint8_t* d = out.Scanline(y);
    // The row starts all black; only pixels above their matrix entry set their bit, most
    // significant first: x=10 sets mask 0x20 in byte 1.
    std::memset(d, 0, size_t(out.RowLength()));
    for (int x = 0; x < w; ++x, s += 3) {
      const int b = s[0], g = s[1], r = s[2];
      // Near-white pixels stay white everywhere in the matrix.
      int level = (r > 250 && g > 250 && b > 250) ? 64 : ((r * wr + g * wg + b * wb) / 100) >> 2;
      if (level > IEOrderedDither8x8[x & 7][y & 7]) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    RowDone(proc, y + 1, h);
  }
  ReplaceKeepingAlpha(bmp, out);
}

// Each byte of a 1-bit row as the 24 bytes of its eight pixels.
const std::array<std::array<uint8_t, 24>, 256>& ExpandTable() {
  // Built once on first use: bit 7 of a byte is its first pixel, a set bit gives three 255 bytes
  // and a clear one three zeros, so 0x80 starts with 255,255,255 followed by 21 zeros.
  static const auto table = [] {
    std::array<std::array<uint8_t, 24>, 256> t{};
    for (int v = 0; v < 256; ++v)
      for (int bit = 0; bit < 8; ++bit) {
        uint8_t c = (v & (0x80 >> bit)) ? 255 : 0;
        t[size_t(v)][size_t(bit * 3)] = t[size_t(v)][size_t(bit * 3 + 1)] = t[size_t(v)][size_t(bit * 3 + 2)] = c;
      }
    return t;
  }();
  return table;
}

}  // namespace

void TImageProc::ReduceColors(int32_t colors, bool useThreshold) {
  TIEBitmap* bmp = IEBitmap();
  // The conversion to ie24RGB runs before SaveUndo, so the undo copy holds the 24-bit image.
  if (!bmp || bmp->IsEmpty() || !MakeTrueColor(*bmp)) return;
  SaveUndo("Reduce to " + std::to_string(colors) + " colors");
  // Below 3 colours the result is a 1-bit image; the threshold route sets BlackAndWhiteMethod to 1
  // for that one conversion and restores the caller's value. Above 1024 colours only the 24-bit
  // conversion takes place.
  if (colors < 3) {
    if (useThreshold) {
      uint8_t method = bmp->BlackAndWhiteMethod;
      bmp->BlackAndWhiteMethod = 1;
      bmp->ConvertPixelFormat(ie1g);
      bmp->BlackAndWhiteMethod = method;
    } else {
      ToOrderedBlackWhite(*this, *bmp);
    }
  } else if (colors <= 1024) {
    Quantize(*this, *bmp, colors);
  }
  Changed();
}

void TImageProc::OrderedBlackWhite() {
  TIEBitmap* bmp = IEBitmap();
  if (!bmp || bmp->IsEmpty() || !MakeTrueColor(*bmp)) return;
  SaveUndo("Black and white");
  ToOrderedBlackWhite(*this, *bmp);
  Changed();
}

void TImageProc::PromoteTo24Bit() {
  TIEBitmap* bmp = IEBitmap();
  // Only ie1g images are expanded; any other format returns without an undo entry.
  if (!bmp || bmp->IsEmpty() || bmp->PixelFormat() != ie1g) return;
  SaveUndo("Promote to 24 bit");
  const int w = bmp->Width(), h = bmp->Height();
  TIEBitmap out;
  out.MemoryThreshold = bmp->MemoryThreshold;
  if (!out.Allocate(w, h, ie24RGB)) return;
  const auto& table = ExpandTable();
  // Whole bytes copy 24 output bytes each; a trailing partial byte copies only its used pixels:
  // width 10 gives one full copy, then 6 bytes from s[1].
  const int whole = w / 8, rest = w % 8;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = bmp->Scanline(y);
    uint8_t* d = out.Scanline(y);
    for (int i = 0; i < whole; ++i, d += 24) std::memcpy(d, table[s[i]].data(), 24);
    if (rest) std::memcpy(d, table[s[whole]].data(), size_t(rest) * 3);
    RowDone(*this, y + 1, h);
  }
  ReplaceKeepingAlpha(*bmp, out);
  Changed();
}
