// The TIFF writer's output choice: which rows, at which depth, under which photometric
// interpretation, compression and predictor a page is written.
#include <algorithm>

#include "imaging/codecs/tiff/tiffwrite.h"
#include "imaging/core/globals.h"
#include "imaging/proc/quantizer.h"

namespace {

// Compression codes 1 to 4 are the fax choices; ChooseOutput maps them through kFaxCode to TIFF
// compressions 2, 3, 3 and 4.
bool IsFax(int c) { return c >= 1 && c <= 4; }

}  // namespace

// Points work_ at an owned 24-bit RGB copy of whatever work_ shows now, carrying the gray range
// and memory threshold over. The copy is built from work_ before copy_ is replaced, because work_
// may be the old copy_. Success is judged only by the copy's format and size after conversion, and
// a mismatch throws.
void TTIFFWriterContext::UseCopy24() {
  auto c = std::make_unique<TIEBitmap>();
  c->MemoryThreshold = bmp_.MemoryThreshold;
  c->AssignImage(*work_);
  c->GrayRangeLow = work_->GrayRangeLow;
  c->GrayRangeHigh = work_->GrayRangeHigh;
  c->ConvertPixelFormat(ie24RGB);
  if (c->PixelFormat() != ie24RGB || c->Width() != bmp_.Width() || c->Height() != bmp_.Height())
    throw EIEException("TIFF writer: no memory for a copy of the image");
  copy_ = std::move(c);
  work_ = copy_.get();
}

// Two colours keep their places (the darker one on the 0 bits); anything else goes through the
// buffer's own black-and-white conversion.
void TTIFFWriterContext::MakeTwoLevel() {
  // A 1-bit image is already two-level and is written as it is.
  if (work_->PixelFormat() == ie1g) return;
  // IEFirstTwoColors and the loop below read three bytes per pixel, so other formats are copied to
  // 24-bit first.
  if (work_->PixelFormat() != ie24RGB) UseCopy24();
  const int w = work_->Width(), h = work_->Height();
  TRGB colors[2];
  const int found = IEFirstTwoColors(*work_, colors);
  auto mono = std::make_unique<TIEBitmap>();
  mono->MemoryThreshold = bmp_.MemoryThreshold;
  if (found == 2) {
    // The colour of higher luminance is "light"; on equal luminance colors[1] is taken.
    const TRGB light = IELuminance(colors[1].r, colors[1].g, colors[1].b) < IELuminance(colors[0].r, colors[0].g, colors[0].b)
                           ? colors[0]
                           : colors[1];
    if (!mono->Allocate(w, h, ie1g)) throw EIEException("TIFF writer: no memory for a two-level copy");
    // One bit per pixel, rounded up to whole bytes: w = 10 gives 2 bytes.
    std::vector<uint8_t> bits((size_t(w) + 7) / 8);
    for (int y = 0; y < h; ++y) {
      std::fill(bits.begin(), bits.end(), 0);
      const uint8_t* p = work_->Scanline(y);
      for (int x = 0; x < w; ++x, p += 3)
        if (TRGB{p[0], p[1], p[2]} == light) bits[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
      std::copy(bits.begin(), bits.end(), mono->Scanline(y));
    }
  } else {
    // Any count other than 2 goes through the bitmap's own conversion, using the caller's
    // black-and-white method.
    mono->AssignImage(*work_);
    mono->BlackAndWhiteMethod = bmp_.BlackAndWhiteMethod;
    mono->ConvertPixelFormat(ie1g);
    if (mono->PixelFormat() != ie1g) throw EIEException("TIFF writer: no memory for a two-level copy");
  }
  copy_ = std::move(mono);
  work_ = copy_.get();
}

// Later rules override earlier ones, so their order matters. The requested depth, samples,
// photometric code and compression code are narrowed to what the pixel format can carry, then
// turned into TIFF tag values and stored back into params_.
void TTIFFWriterContext::ChooseOutput() {
  int B = params_.BitsPerSample, S = params_.SamplesPerPixel, P = params_.TiffPhotometric, C = params_.TiffCompression;
  const bool hasAlpha = bmp_.HasAlphaChannel();
  // work_ starts at the caller's bitmap; UseCopy24, MakeTwoLevel and SettleLayout may later
  // redirect it to copy_.
  work_ = &bmp_;
  TIEPixelFormat f = bmp_.PixelFormat();

  // Formats without rows of their own here, and one-sample formats asked for several samples,
  // are written from their colours.
  const bool native = f == ie1g || f == ie8p || f == ie8g || f == ie16g || f == ie24RGB || f == ieCMYK || f == ieRGB48;
  const bool oneSample = f == ie8p || f == ie8g || f == ie16g;
  // For example, an 8-bit gray image asked for three samples is written from an RGB copy.
  if (!native || (oneSample && S != 1)) {
    UseCopy24();
    f = ie24RGB;
  }
  // One-sample images keep the depth of their samples unless they are to become two-level:
  // their rows are stored as they are.
  if (B < 1) B = 8;
  // Depth is held to the range 1 to 16, and a depth below 1 means 8.
  if (B > 16) B = 16;
  const bool twoLevelAsked = B == 1 && (P == 0 || P == 1);
  if ((f == ie8p || f == ie8g) && !twoLevelAsked) B = 8;
  if (f == ie16g && !twoLevelAsked) B = 16;
  // One 24-bit sample deeper than 8 bits becomes 16, which the quantizer step below may turn into
  // 16-bit gray.
  if (f == ie24RGB && S == 1 && B > 8) B = 16;
  if (S < 1) S = 3;
  if (f == ieRGB48) {
    S = 3;
    B = 16;
  }
  if (f == ieCMYK) {
    S = 4;
    B = 8;
  }

  if (f == ie1g && P == 2 && S == 1 && B == 1) P = 1;
  if (f == ie24RGB && S == 1 && B == 1) P = 1;
  // One or two 8-bit samples from RGB become a palette; with alpha they become RGBA instead, and C
  // = 0 drops compression.
  if (f == ie24RGB && S < 3 && B == 8) {
    if (!hasAlpha) {
      P = 3;
      S = 1;
    } else {
      P = 2;
      S = 4;
      C = 0;
    }
  }
  // Only the two-level path keeps 1-bit rows; any other choice for a 1-bit source writes it from
  // an RGB copy.
  if (B == 1 && S == 1 && (P == 0 || P == 1)) {
    MakeTwoLevel();
    f = ie1g;
  } else if (f == ie1g) {
    UseCopy24();
    f = ie24RGB;
  }
  // One sample at 2 to 8 or 16 bits, or a 1-bit palette, is quantized to at most 2^B colours,
  // capped at 256: B = 4 gives 16 colours. A gray result is written as gray; otherwise the palette
  // keeps only compression codes 5, 8 and 9 (any other becomes 0), and 16 bits drop to 8.
  if (S == 1 && ((B >= 2 && B <= 8) || B == 16 || (B == 1 && P == 3))) {
    Palette.assign(256, TRGB{});
    quantizer_ = std::make_unique<TIEQuantizer>(*work_, std::min(1 << B, 256), 0, Palette.data());
    if (quantizer_->IsGray()) {
      P = 1;
    } else {
      P = 3;
      if (C != 5 && C != 8 && C != 9) C = 0;
      if (B == 16) B = 8;
    }
  }
  if (P == 3 && S > 1) P = 2;
  if (f == ieRGB48) {
    S = 3;
    B = 16;
    P = 2;
  }
  if (B > 8 && S != 1) {
    S = 3;
    B = 8;
    P = 2;
  }
  if ((P == 0 || P == 1) && B == 8 && S == 3) P = 2;
  if (P == 2 && S == 1 && B == 1) P = 1;
  if (P == 6 && C != 7) P = 2;
  if (P == 2 && S > 3) S = 3;
  if (f == ieCMYK) {
    S = 4;
    B = 8;
    P = 5;
  }

  // The photometric codes map to TIFF values: 0 and 1 to 1, 7 to 8, and any code not listed to RGB
  // (2).
  switch (P) {
    case 0:
    case 1: Photometric = 1; break;
    case 3: Photometric = 3; break;
    case 5: Photometric = 5; break;
    case 7: Photometric = 8; break;
    default: Photometric = 2; break;
  }
  // With no LZW encoder, either per call or global, LZW falls back to no compression and no
  // predictor.
  const TIETiffLzwEncodeProc lzw = params_.TiffLzwEncode ? params_.TiffLzwEncode : IEGlobalSettings().TiffLzwEncode;
  Predictor = 1;
  Invert = false;
  Fax2D = false;
  // Fax pages are stored white-is-zero with Invert set, so MakeRow flips every bit. Index 0 of
  // kFaxCode is never used. A fax request for a page that is not 1-bit gets no compression.
  if (IsFax(C)) {
    if (f == ie1g) {
      static constexpr uint16_t kFaxCode[] = {0, 2, 3, 3, 4};
      Compression = kFaxCode[C];
      Photometric = 0;
      Invert = true;
      Fax2D = C == 3;
    } else {
      Compression = 1;
    }
  } else if (C == 5) {
    Compression = lzw ? 5 : 1;
    Predictor = lzw ? 2 : 1;
  } else if (C == 6 || C == 7) {
    Compression = C;
    // The JPEG colour space decides the photometric: 1 gives gray, 2 YCbCr (6), 3 separated (5),
    // and anything else RGB.
    switch (params_.TiffJpegColorSpace) {
      case 1: Photometric = 1; JpegColorSpace = 1; break;
      case 2: Photometric = 6; JpegColorSpace = 2; break;
      case 3: Photometric = 5; JpegColorSpace = 3; break;
      default: Photometric = 2; JpegColorSpace = 0; break;
    }
  } else if (C == 8) {
    Compression = 32773;
  } else if (C == 9 || C == 10) {
    Compression = 32946;
  } else {
    Compression = 1;
  }
  // The predictor survives only for 8-bit rows that are neither palette nor gray and have no
  // alpha. 8-bit RGB under LZW keeps 2; 8-bit gray under LZW drops to 1.
  if (Predictor == 2 &&
      !(B == 8 && (S == 1 || S == 3) && Photometric != 3 && !(B > 1 && Photometric == 1) && !hasAlpha))
    Predictor = 1;

  // The narrowed choice goes back into params_, so the caller sees what was actually written.
  params_.BitsPerSample = B;
  params_.SamplesPerPixel = S;
  params_.TiffPhotometric = uint8_t(P);
  params_.TiffCompression = uint8_t(C);
  SettleLayout(B);
}

// Rows that fit the choice; a combination the rows cannot carry is written as RGB instead.
void TTIFFWriterContext::SettleLayout(int bits) {
  // Only the RGBA fallback sets alpha_ again.
  alpha_ = nullptr;
  // JPEG pages are encoded from work_ directly, and MakeRow makes nothing for them. Samples follow
  // the photometric: gray 1, separated 4, otherwise 3.
  if (Compression == 6 || Compression == 7) {
    Layout = TLayout::Jpeg;
    Bits = 8;
    Samples = Photometric == 1 ? 1 : Photometric == 5 ? 4 : 3;
    Predictor = 1;
    return;
  }
  // Each format keeps its own rows when the photometric fits them; each break falls through to the
  // RGB rows at the end.
  switch (work_->PixelFormat()) {
    case ie1g:
      Layout = TLayout::Bilevel;
      Bits = Samples = 1;
      return;
    case ie8g:
      if (Photometric != 1) break;
      Layout = TLayout::Gray8;
      Bits = 8;
      Samples = 1;
      return;
    case ie8p:
      if (Photometric == 3) {
        Layout = TLayout::Index8;
      } else if (Photometric == 1 && quantizer_ && quantizer_->IsGray()) {
        Layout = TLayout::PaletteGray8;
        for (int i = 0; i < 256; ++i) grayOfIndex_[i] = work_->GetPaletteEntry(i).r;
      } else {
        break;
      }
      Bits = 8;
      Samples = 1;
      return;
    case ie16g:
      if (Photometric != 1) break;
      Layout = TLayout::Gray16;
      Bits = 16;
      Samples = 1;
      return;
    case ieCMYK:
      Layout = TLayout::CMYK;
      Bits = 8;
      Samples = 4;
      return;
    case ieRGB48:
      Layout = TLayout::RGB48;
      Bits = 16;
      Samples = 3;
      return;
    case ie24RGB:
      // Gray or palette output from RGB rows is quantized row by row at the depth the choice
      // settled on.
      if ((Photometric == 1 || Photometric == 3) && quantizer_) {
        Layout = TLayout::Indexed;
        Bits = bits;
        Samples = 1;
        return;
      }
      if (Photometric == 5) {
        Layout = TLayout::CMYKFromRGB;
        Bits = 8;
        Samples = 4;
        return;
      }
      if (Photometric == 8) {
        auto lab = std::make_unique<TIEBitmap>();
        lab->MemoryThreshold = bmp_.MemoryThreshold;
        lab->AssignImage(*work_);
        lab->ConvertPixelFormat(ieCIELab);
        if (lab->PixelFormat() != ieCIELab) throw EIEException("TIFF writer: no memory for a Lab copy");
        copy_ = std::move(lab);
        work_ = copy_.get();
        Layout = TLayout::Lab;
        Bits = 8;
        Samples = 3;
        return;
      }
      break;
    default:
      break;
  }
  // Predictor 2 was only allowed for RGB output, so any other photometric loses it here.
  if (work_->PixelFormat() != ie24RGB) UseCopy24();
  if (Photometric != 2) Predictor = 1;
  Photometric = 2;
  Bits = 8;
  // Alpha is written only when its size matches the working image; otherwise the rows are plain
  // RGB.
  TIEBitmap* a = bmp_.HasAlphaChannel() ? bmp_.AlphaChannel() : nullptr;
  if (a && a->Width() == work_->Width() && a->Height() == work_->Height()) {
    alpha_ = a;
    Layout = TLayout::RGBA;
    Samples = 4;
  } else {
    Layout = TLayout::RGB;
    Samples = 3;
  }
}
