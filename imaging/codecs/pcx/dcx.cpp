// DCX containers: a magic number, a table of page offsets ended by 0, and the PCX pages.
#include <algorithm>
#include <cstring>

#include "imaging/codecs/pcx/pcx.h"

namespace {

// Reads and rewrites DCX containers. ReadDcxPageTable checks the magic at the stream's position
// and collects little-endian page offsets up to the first 0, rejecting the table if an offset is
// not below the container's size. ReadDcxStream seeks to one page and hands it to ReadPcxStream,
// with a length found by PageSize. WriteDcxStream loads the whole old container into memory and
// encodes the new page into a memory stream. It then builds the new table and page bytes in one
// buffer and writes that buffer from position 0.
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Bytes of page i: up to the next larger page offset, or to the end of the container.
int64_t PageSize(const std::vector<uint32_t>& offsets, size_t i, int64_t containerSize) {
  // Pages need not be stored in table order, so the end of a page is the smallest offset greater
  // than its own. For example, offsets 100, 5000 and 2000 in 8000 bytes give sizes 1900, 3000 and
  // 3000.
  int64_t end = containerSize;
  for (uint32_t o : offsets)
    if (o > offsets[i] && int64_t(o) < end) end = o;
  return end - offsets[i];
}

}  // namespace

bool ReadDcxPageTable(TIEStream& stream, std::vector<uint32_t>& offsets) {
  offsets.clear();
  TIEStreamPositionGuard guard(stream);
  // Sizes and offsets are counted from the container's start, the position saved on entry.
  const int64_t size = stream.Size() - guard.Saved();
  uint8_t buf[4 + 4 * (kDcxMaxPages + 1)];
  if (size < 8 || !stream.ReadExact(buf, 4) || U32(buf) != kDcxMagic) return false;
  // Never asks for more entries than the stream holds. For example, 20 bytes allow 4 entries after
  // the magic.
  const int64_t n = std::min<int64_t>((size - 4) / 4, kDcxMaxPages + 1);
  if (!stream.ReadExact(buf + 4, n * 4)) return false;
  for (int64_t i = 0; i < n; ++i) {
    const uint32_t off = U32(buf + 4 + 4 * i);
    if (off == 0) break;
    // One offset at or past the end rejects the whole table, leaving offsets empty.
    if (int64_t(off) >= size) {
      offsets.clear();
      return false;
    }
    offsets.push_back(off);
  }
  return true;
}

int DcxPageCount(TIEStream& stream) {
  std::vector<uint32_t> offsets;
  return ReadDcxPageTable(stream, offsets) ? int(offsets.size()) : -1;
}

void ReadDcxStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool headerOnly,
                   TProgressRec& progress) {
  try {
    const int64_t start = stream.Position();
    std::vector<uint32_t> offsets;
    if (!ReadDcxPageTable(stream, offsets) || offsets.empty()) {
      progress.Abort();
      return;
    }
    const int pages = int(offsets.size());
    // A negative index becomes page 0 and a large one the last page; the value used is written
    // back.
    const int index = std::clamp(params.ImageIndex, 0, pages - 1);
    params.SetImageIndex(index);
    stream.SetPosition(start + offsets[size_t(index)]);
    ReadPcxStream(stream, bitmap, params, headerOnly, progress,
                  PageSize(offsets, size_t(index), stream.Size() - start));
    // Set after ReadPcxStream, which sets a count of 1 for its single page.
    params.SetImageCount(pages);
  } catch (...) {
    progress.Abort();
  }
}

void WriteDcxStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  try {
    std::atomic<bool> localAbort{false};
    // Uses the caller's abort flag when one exists; otherwise a local flag lets the failure paths
    // below still set something.
    std::atomic<bool>& aborting = progress.Aborting ? *progress.Aborting : localAbort;
    const int64_t oldSize = stream.Size();
    std::vector<uint8_t> old;
    std::vector<uint32_t> offsets;
    if (oldSize > 0) {
      stream.SetPosition(0);
      // A container that already holds kDcxMaxPages pages cannot take another.
      if (!ReadDcxPageTable(stream, offsets) || int(offsets.size()) >= kDcxMaxPages) {
        aborting = true;
        return;
      }
      // The whole old container is kept in memory because the stream is rewritten from position 0.
      old.resize(size_t(oldSize));
      stream.SetPosition(0);
      if (!stream.ReadExact(old.data(), oldSize)) {
        aborting = true;
        return;
      }
    }

    TIEMemoryStream page;
    WritePcxStream(page, bitmap, params, progress);
    // Output of 128 bytes or fewer holds no more than a PCX header, so the write is abandoned
    // before the stream is touched.
    if (aborting || page.Size() <= 128) {
      aborting = true;
      return;
    }

    // An index past the pages appends: the image is never dropped.
    const size_t at = std::min(size_t(std::max(params.ImageIndex, 0)), offsets.size());
    const size_t pages = offsets.size() + 1;
    // The table holds the magic, one entry per page and the ending 0. For example, 2 old pages
    // plus the new one give 4 + 16 = 20 bytes.
    const int64_t table = 4 + 4 * int64_t(pages + 1);
    // Without a way to shorten the stream, a shorter container is padded after its table so
    // that no stale bytes follow (and lengthen) the last page.
    int64_t total = table + page.Size();
    for (size_t i = 0; i < offsets.size(); ++i) total += PageSize(offsets, i, oldSize);
    // For example, an old size of 5000 and a new total of 4800 put 200 zero bytes after the table,
    // and all pages start after them.
    const int64_t pad = std::max<int64_t>(0, oldSize - total);
    total += pad;
    // Offsets are 32-bit, so a larger container cannot be addressed.
    if (total > int64_t(UINT32_MAX)) {
      aborting = true;
      return;
    }

    // The zeroed prefix leaves the ending table entry at 0 and supplies the padding.
    std::vector<uint8_t> out(size_t(table + pad), 0);
    Put32(out.data(), kDcxMagic);
    out.reserve(size_t(total));
    auto append = [&](size_t slot, const uint8_t* data, int64_t n) {
      // Each page's offset is the buffer length just before its bytes are appended.
      Put32(out.data() + 4 + 4 * slot, uint32_t(out.size()));
      out.insert(out.end(), data, data + n);
    };
    // old_i walks the old pages in table order and skips over the slot taken by the new page.
    for (size_t slot = 0, old_i = 0; slot < pages; ++slot) {
      if (slot == at) {
        append(slot, page.Data(), page.Size());
      } else {
        append(slot, old.data() + offsets[old_i], PageSize(offsets, old_i, oldSize));
        ++old_i;
      }
    }
    stream.SetPosition(0);
    IESafeWrite(stream, aborting, out.data(), int64_t(out.size()));
  } catch (...) {
    progress.Abort();
  }
}
