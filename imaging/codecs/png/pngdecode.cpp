#include "imaging/codecs/png/pngdecode.h"

#include <utility>
#include <vector>

#include "imaging/codecs/png/pngfilter.h"
#include "imaging/codecs/png/pngidat.h"

TPngRowsResult DecodePngRows(const TPngRowsJob& job) {
  const int bpp = job.format->FileBytesPerPixel();
  const size_t rowBytes = size_t(job.width) * size_t(bpp);
  TPngIdatReader idat(*job.stream, job.firstIdatLength);
  if (!idat.Start()) return TPngRowsResult::Refused;
  // The filter byte, then the row; two decoded rows take turns as the previous one.
  std::vector<uint8_t> raw(1 + rowBytes + pngfilter::kRowSlack);
  std::vector<uint8_t> rowA(rowBytes + pngfilter::kRowSlack), rowB(rowBytes + pngfilter::kRowSlack);
  uint8_t* cur = rowA.data();
  uint8_t* prev = rowB.data();
  int last = -1;
  for (int y = 0; y < job.height; ++y) {
    if (!idat.ReadRow(raw.data(), rowBytes + 1)) return TPngRowsResult::Refused;
    const int filter = raw[0];
    if (filter > pngfilter::Paeth) return TPngRowsResult::Refused;
    pngfilter::Unfilter(filter, raw.data() + 1, cur, prev, rowBytes, bpp);
    // libpng ends the image data as part of reading the last row, before it is reported.
    const bool lastRow = y == job.height - 1;
    if (lastRow && !job.lastRowBeforeEnd && !idat.Finish()) return TPngRowsResult::Refused;
    ConvertPngRow(*job.format, cur, job.width, job.image->Scanline(y), job.alpha ? job.alpha->Scanline(y) : nullptr);
    if (lastRow && job.lastRowBeforeEnd && !idat.Finish()) return TPngRowsResult::Refused;
    const int pc = int((y + 1) * job.step);
    if (pc != last) {
      last = pc;
      job.progress->Report(pc);
    }
    if (job.progress->Aborted()) return TPngRowsResult::Stopped;
    std::swap(cur, prev);
  }
  return TPngRowsResult::Done;
}
