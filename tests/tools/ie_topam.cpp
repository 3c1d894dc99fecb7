// Decodes one file with the image library (by content) and writes it to standard output as PAM:
// RGB_ALPHA when the image has an alpha channel, else RGB. For comparisons with reference decoders
// (scripts/corpus-compare.py). Usage: ie_topam [--orient] [--index N] FILE
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/codecs/builtin.h"
#include "imaging/core/imageio.h"

int main(int argc, char** argv) {
  bool orient = false;
  int index = 0;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--orient") == 0) orient = true;
    else if (std::strcmp(argv[i], "--index") == 0 && i + 1 < argc) index = std::atoi(argv[++i]);
    else file = argv[i];
  }
  if (!file) {
    std::fprintf(stderr, "usage: ie_topam [--orient] [--index N] FILE\n");
    return 2;
  }
  IEInitialize();
  TImageIO io;
  io.Params.ImageIndex = index;
  io.Params.AdjustOrientation = orient;
  bool ok = false;
  try {
    ok = io.LoadFileByContent(file);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", file, e.what());
    return 1;
  }
  TIEBitmap& bmp = *io.IEBitmap();
  if (!ok || bmp.Width() <= 0 || bmp.Height() <= 0) {
    std::fprintf(stderr, "%s: not read\n", file);
    return 1;
  }
  const bool alpha = bmp.HasAlphaChannel();
  const int w = bmp.Width(), h = bmp.Height(), depth = alpha ? 4 : 3;
  std::printf("P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", w, h, depth,
              alpha ? "RGB_ALPHA" : "RGB");
  std::vector<uint8_t> row(size_t(w) * depth);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const TRGB c = bmp.GetPixelRGB(x, y);
      uint8_t* p = &row[size_t(x) * depth];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      if (alpha) p[3] = bmp.AlphaChannel()->Scanline(y)[x];
    }
    std::fwrite(row.data(), 1, row.size(), stdout);
  }
  return 0;
}
