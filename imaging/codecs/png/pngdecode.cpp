#include "imaging/codecs/png/pngdecode.h"

#include <vector>

#include "imaging/codecs/png/pngfilter.h"
#include "imaging/codecs/png/pngidat.h"
#include "imaging/codecs/png/pngwholeidat.h"

namespace {

// Idat: the image data's rows, read in order (ReadRow), then its end (Finish).
template <typename Idat>
class TRowDecoder {
 public:
  TRowDecoder(const TPngRowsJob& job, Idat& idat)
      : job_(job), idat_(idat), rowBytes_(size_t(job.width) * size_t(job.format->FileBytesPerPixel())) {
    for (auto& r : raw_) r.resize(1 + rowBytes_ + pngfilter::kRowSlack);
    for (auto& r : rows_) r.resize(rowBytes_ + pngfilter::kRowSlack);  // zero: the row above the first
  }

  // Rows go in pairs so that two Paeth rows can be undone together; the second row's data is
  // inflated early, but everything libpng would report or refuse for it comes after the first
  // row is done, in libpng's order.
  TPngRowsResult Run() {
    const int bpp = job_.format->FileBytesPerPixel();
    for (int y = 0; y < job_.height; y += 2) {
      uint8_t* rawA = raw_[0].data();
      uint8_t* rawB = raw_[1].data();
      uint8_t* prev = rows_[prev_].data();
      uint8_t* outA = rows_[(prev_ + 1) % 3].data();
      uint8_t* outB = rows_[(prev_ + 2) % 3].data();
      if (!idat_.ReadRow(rawA, rowBytes_ + 1) || rawA[0] > pngfilter::Paeth) return TPngRowsResult::Refused;
      const bool second = y + 1 < job_.height;
      const bool secondRead = second && idat_.ReadRow(rawB, rowBytes_ + 1);
      const bool paired = secondRead && rawA[0] == pngfilter::Paeth && rawB[0] == pngfilter::Paeth;
      if (paired) pngfilter::UnfilterPaethPair(rawA + 1, rawB + 1, outA, outB, prev, rowBytes_, bpp);
      else pngfilter::Unfilter(rawA[0], rawA + 1, outA, prev, rowBytes_, bpp);
      if (TPngRowsResult r = Complete(y, outA); r != TPngRowsResult::Done) return r;
      prev_ = (prev_ + 1) % 3;
      if (!second) break;
      if (!secondRead || rawB[0] > pngfilter::Paeth) return TPngRowsResult::Refused;
      if (!paired) pngfilter::Unfilter(rawB[0], rawB + 1, outB, outA, rowBytes_, bpp);
      if (TPngRowsResult r = Complete(y + 1, outB); r != TPngRowsResult::Done) return r;
      prev_ = (prev_ + 1) % 3;
    }
    return TPngRowsResult::Done;
  }

 private:
  // Conversion into the bitmap, the end of the image data after the last row, progress.
  TPngRowsResult Complete(int y, const uint8_t* row) {
    // libpng ends the image data as part of reading the last row, before it is reported.
    const bool lastRow = y == job_.height - 1;
    if (lastRow && !job_.lastRowBeforeEnd && !idat_.Finish()) return TPngRowsResult::Refused;
    uint8_t* alpha = job_.alpha ? job_.alpha->Scanline(y) : nullptr;
    ConvertPngRow(*job_.format, row, job_.width, job_.image->Scanline(y), alpha);
    if (lastRow && job_.lastRowBeforeEnd && !idat_.Finish()) return TPngRowsResult::Refused;
    const int pc = int((y + 1) * job_.step);
    if (pc != lastPercent_) {
      lastPercent_ = pc;
      job_.progress->Report(pc);
    }
    return job_.progress->Aborted() ? TPngRowsResult::Stopped : TPngRowsResult::Done;
  }

  const TPngRowsJob& job_;
  Idat& idat_;
  const size_t rowBytes_;
  std::vector<uint8_t> raw_[2];   // filter byte and filtered row, two rows ahead at most
  std::vector<uint8_t> rows_[3];  // decoded rows: the one above and the pair being decoded
  int prev_ = 0;
  int lastPercent_ = -1;
};

}  // namespace

TPngRowsResult DecodePngRows(const TPngRowsJob& job) {
  const size_t rawBytes = (size_t(job.width) * size_t(job.format->FileBytesPerPixel()) + 1) * size_t(job.height);
  {
    TPngWholeIdat whole;
    if (whole.Load(*job.stream, job.firstIdatLength, rawBytes)) return TRowDecoder<TPngWholeIdat>(job, whole).Run();
  }
  TPngIdatReader idat(*job.stream, job.firstIdatLength);
  if (!idat.Start()) return TPngRowsResult::Refused;
  return TRowDecoder<TPngIdatReader>(job, idat).Run();
}
