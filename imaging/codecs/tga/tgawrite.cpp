// TGA writer: 1-bit, 16- and 256-colour mapped, 8-bit gray, 24- and 32-bit images, with the
// extension area and footer.
#include <algorithm>
#include <cstring>

#include "imaging/codecs/tga/tga.h"
#include "imaging/codecs/tga/tgaext.h"
#include "imaging/core/globals.h"
#include "imaging/proc/quantizer.h"

namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

int RoundedLuminance(TRGB c) { return IERoundedLuminance(c.r, c.g, c.b); }

class Writer {
 public:
  // Binds to the progress's abort flag when it has one, else to localAbort_, so Flush and the row
  // loop test a single flag either way.
  Writer(TIEStream& s, TIEBitmap& bmp, TIOParamsVals& params, TIEBitmap* alpha, TProgressRec& prog)
      : s_(s), bmp_(bmp), params_(params), alpha_(alpha), prog_(prog),
        aborting_(prog.Aborting ? *prog.Aborting : localAbort_) {}

  void Run();

 private:
  TIEBitmap* TrueColor();
  TIEBitmap* OneBit();
  void Put(const void* data, size_t n);
  void Flush();

  TIEStream& s_;
  TIEBitmap& bmp_;
  TIOParamsVals& params_;
  TIEBitmap* alpha_;
  TProgressRec& prog_;
  std::atomic<bool> localAbort_{false};
  std::atomic<bool>& aborting_;

  int w_ = 0, h_ = 0;
  std::unique_ptr<TIEBitmap> copy_, mono_;
  std::vector<uint8_t> out_;
};

// The image itself when it is ie24RGB, else a 24-bit copy; null when the copy cannot be made.
TIEBitmap* Writer::TrueColor() {
  // The 24-bit copy is made once and reused by OneBit.
  if (bmp_.PixelFormat() == ie24RGB) return &bmp_;
  if (!copy_) {
    copy_ = std::make_unique<TIEBitmap>();
    copy_->MemoryThreshold = bmp_.MemoryThreshold;
    copy_->AssignImage(bmp_);
    copy_->ConvertPixelFormat(ie24RGB);
  }
  // The format and width checks catch a conversion that did not take.
  return copy_->PixelFormat() == ie24RGB && copy_->Width() == w_ ? copy_.get() : nullptr;
}

// The 1-bit picture: a two-colour image keeps its darker colour as 0, the lighter as 1.
TIEBitmap* Writer::OneBit() {
  if (bmp_.PixelFormat() == ie1g) return &bmp_;
  TIEBitmap* src = TrueColor();
  if (!src) return nullptr;
  TRGB colors[2];
  const int found = IEFirstTwoColors(*src, colors);
  mono_ = std::make_unique<TIEBitmap>();
  mono_->MemoryThreshold = bmp_.MemoryThreshold;
  // Other than exactly two colours: the library's conversion with the image's BlackAndWhiteMethod
  // decides.
  if (found != 2) {
    mono_->AssignImage(*src);
    mono_->BlackAndWhiteMethod = bmp_.BlackAndWhiteMethod;
    mono_->ConvertPixelFormat(ie1g);
  } else {
    // With equal luminance colors[1] is taken as light; pixels equal to it get bit 1, every other
    // pixel 0.
    const TRGB light = RoundedLuminance(colors[1]) < RoundedLuminance(colors[0]) ? colors[0] : colors[1];
    if (!mono_->Allocate(w_, h_, ie1g)) return nullptr;
    std::vector<uint8_t> row(size_t(src->RowLength()));
    for (int y = 0; y < h_; ++y) {
      std::memcpy(row.data(), src->Scanline(y), row.size());
      uint8_t* d = mono_->Scanline(y);
      std::memset(d, 0, size_t(mono_->RowLength()));
      const uint8_t* p = row.data();
      for (int x = 0; x < w_; ++x, p += 3)
        if (TRGB{p[0], p[1], p[2]} == light) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  }
  return mono_->PixelFormat() == ie1g && mono_->Width() == w_ ? mono_.get() : nullptr;
}

void Writer::Put(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out_.insert(out_.end(), p, p + n);
  // Output is gathered in out_ and written in blocks of about 64 KiB.
  if (out_.size() >= 65536) Flush();
}

void Writer::Flush() {
  // After an abort nothing more is written, but the buffer is still emptied.
  if (!out_.empty() && !aborting_) IESafeWrite(s_, aborting_, out_.data(), int64_t(out_.size()));
  out_.clear();
}

void Writer::Run() {
  w_ = bmp_.Width();
  h_ = bmp_.Height();
  // The header keeps the size in 16 bits.
  if (w_ <= 0 || h_ <= 0 || w_ > 65535 || h_ > 65535) {
    aborting_ = true;
    return;
  }
  const int64_t start = s_.Position();
  int depth = 24, colors = 0;
  // One sample gives 1-bit, or 16 or 256 colours; more samples give 32-bit with a matching alpha
  // plane and 24-bit otherwise. BitsPerSample 4 thus gives 16 colours written as 8-bit indexes,
  // uncoded.
  if (params_.SamplesPerPixel == 1) {
    if (params_.BitsPerSample == 1) depth = 1;
    else colors = params_.BitsPerSample == 4 ? 16 : 256;
    // The caller's TgaCompressed is updated to what the file gets.
    if (params_.BitsPerSample == 1 || params_.BitsPerSample == 4) params_.TgaCompressed = false;
  } else if (alpha_ && alpha_->Width() == w_ && alpha_->Height() == h_) {
    depth = 32;
    params_.TgaCompressed = false;
  } else {
    alpha_ = nullptr;
  }
  // Sixteen colours go out as 8-bit indexes into a 16-entry map: packed 4-bit pixels are a form
  // other readers refuse.
  if (colors) depth = 8;
  const bool gray = colors == 256 && params_.TgaGrayLevel;
  // Run-length coding is used only for 8- and 24-bit output.
  const bool rle = params_.TgaCompressed && (depth == 8 || depth == 24);

  TIEBitmap* src = depth == 1 ? OneBit() : TrueColor();
  if (!src) {
    aborting_ = true;
    return;
  }
  // At least two entries; for 24- and 32-bit output it goes unused.
  std::vector<TRGB> pal(size_t(std::max(colors, 2)));
  std::unique_ptr<TIEQuantizer> q;
  if (colors) {
    q = std::make_unique<TIEQuantizer>(*src, colors, 0, pal.data());
    params_.ColorMap = pal;
  } else if (depth == 1) {
    params_.ColorMap = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  }

  // Up to 254 characters plus a closing 0, so the length fits the header's one byte and is at
  // least 1.
  const std::string id = params_.TgaImageId.substr(0, 254);
  uint8_t hd[18] = {};
  hd[0] = uint8_t(id.size() + 1);
  hd[1] = colors && !gray ? 1 : 0;
  // Gray 8-bit and 1-bit go out as type 3 with no map, colour-mapped as 1, true colour as 2;
  // run-length coding adds 8.
  hd[2] = uint8_t((depth == 1 || gray ? 3 : colors ? 1 : 2) + (rle ? 8 : 0));
  if (hd[1]) {
    Put16(hd + 5, uint32_t(colors));
    // 24-bit map entries from index 0, the first-entry field staying 0.
    hd[7] = 24;
  }
  Put16(hd + 8, uint32_t(params_.TgaXOrigin));
  Put16(hd + 10, uint32_t(params_.TgaYOrigin));
  Put16(hd + 12, uint32_t(w_));
  Put16(hd + 14, uint32_t(h_));
  hd[16] = uint8_t(depth);
  // 0x20 puts the origin at the top, so rows go out in bitmap order; 0x08 declares 8 alpha bits
  // for 32-bit pixels.
  hd[17] = depth == 32 ? 0x28 : 0x20;
  Put(hd, 18);
  Put(id.c_str(), id.size() + 1);
  if (hd[1])
    for (const TRGB& c : pal) Put(&c, 3);

  uint8_t grayOf[256];
  if (gray)
    for (int i = 0; i < 256; ++i) grayOf[i] = uint8_t(IELuminance(pal[size_t(i)].r, pal[size_t(i)].g, pal[size_t(i)].b));
  const int pixelBytes = depth / 8;
  // Room for 4 bytes per pixel, the widest output.
  std::vector<uint8_t> row(size_t(w_) * 4 + 4);
  int lastPercent = -1;
  for (int y = 0; y < h_ && !aborting_; ++y) {
    const int pc = int(y * 100.0 / h_);
    if (pc != lastPercent) {
      lastPercent = pc;
      prog_.Report(pc);
    }
    if (aborting_) break;
    const uint8_t* p = src->Scanline(y);
    size_t n = size_t(w_) * size_t(pixelBytes);
    switch (depth) {
      case 1:
        n = size_t((w_ + 7) / 8);
        std::memcpy(row.data(), p, n);
        // Clears the bits past the width: w = 10 gives n = 2 and a mask of 0xC0 on the last byte.
        if (w_ & 7) row[n - 1] &= uint8_t(0xFF00 >> (w_ & 7));
        break;
      case 8:
        q->MapRow(p, w_, row.data());
        if (gray)
          for (int x = 0; x < w_; ++x) row[size_t(x)] = grayOf[row[size_t(x)]];
        break;
      case 24:
        std::memcpy(row.data(), p, n);
        break;
      default: {
        const uint8_t* a = alpha_->Scanline(y);
        for (int x = 0; x < w_; ++x) {
          uint8_t* d = &row[size_t(x) * 4];
          // Each 32-bit pixel is the three colour bytes followed by its alpha.
          d[0] = p[3 * x];
          d[1] = p[3 * x + 1];
          d[2] = p[3 * x + 2];
          d[3] = a[x];
        }
        break;
      }
    }
    if (rle) {
      TgaEncodeRow(row.data(), w_, pixelBytes, out_);
      if (out_.size() >= 65536) Flush();
    } else {
      Put(row.data(), n);
    }
  }
  if (aborting_) return;

  uint8_t ext[kTgaExtensionSize], footer[kTgaFooterSize];
  TgaMakeExtension(params_, ext);
  // Counts what is already in the stream and what still waits in out_, relative to start, the same
  // base the reader's offsets use.
  const int64_t extOffset = s_.Position() + int64_t(out_.size()) - start;
  // The footer cannot point beyond 4 GiB: such a file goes without its extension area.
  const bool withExtension = extOffset <= int64_t(UINT32_MAX);
  // An offset of 0 makes the reader treat the file as having no extension area.
  TgaMakeFooter(withExtension ? uint32_t(extOffset) : 0, footer);
  if (withExtension) Put(ext, sizeof ext);
  Put(footer, sizeof footer);
  Flush();
}

}  // namespace

void TgaEncodeRow(const uint8_t* pixels, int count, int pixelBytes, std::vector<uint8_t>& out) {
  const size_t pb = size_t(pixelBytes);
  auto same = [&](int a, int b) { return std::memcmp(pixels + size_t(a) * pb, pixels + size_t(b) * pb, pb) == 0; };
  int i = 0;
  while (i < count) {
    int run = 1;
    while (run < 128 && i + run < count && same(i, i + run)) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(128 + run - 1));
      out.insert(out.end(), pixels + size_t(i) * pb, pixels + size_t(i + 1) * pb);
      i += run;
      continue;
    }
    // A raw packet ends where the next pair of equal pixels begins.
    int n = 1;
    while (n < 128 && i + n < count && !(i + n + 1 < count && same(i + n, i + n + 1))) ++n;
    out.push_back(uint8_t(n - 1));
    out.insert(out.end(), pixels + size_t(i) * pb, pixels + size_t(i + n) * pb);
    i += n;
  }
}

void WriteTgaStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEBitmap* alpha,
                    TProgressRec& progress) {
  try {
    Writer(stream, bitmap, params, alpha, progress).Run();
  } catch (...) {
    progress.Abort();  // out of memory for a copy or the palette
  }
}
