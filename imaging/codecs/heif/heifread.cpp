// HEIF family reading through libheif, from the whole file in memory.
#include <libheif/heif.h>

#include <cstring>
#include <memory>

#include "imaging/codecs/heif/heif.h"
#include "imaging/codecs/jpeg/exif.h"
#include "imaging/core/globals.h"
#include "imaging/core/interleaved.h"

namespace {

// The most bytes taken from the stream; the whole file stays in memory while libheif works from
// it.
constexpr int64_t kMaxFileBytes = int64_t(1) << 30;
constexpr int64_t kMaxRatio = 1024;  // buffer bytes per file byte beyond the free allowance
// Largest width or height accepted, checked on the handle and also given to libheif as its image
// size limit before the file is parsed.
constexpr int kMaxSide = 32768;

// These deleters let unique_ptr free each libheif object on every early return and on exceptions.
struct ContextDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
  void operator()(const heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
  void operator()(const heif_image* i) const { heif_image_release(i); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using Handle = std::unique_ptr<const heif_image_handle, HandleDeleter>;

// Top-level image `index`: the primary image first, the others in file order.
Handle OpenImage(heif_context* ctx, int index, int& count) {
  // count is set on every path, so the caller can report the image count even when no handle comes
  // back.
  count = heif_context_get_number_of_top_level_images(ctx);
  heif_item_id primary = 0;
  if (count <= 0 || heif_context_get_primary_image_ID(ctx, &primary).code != heif_error_Ok) return nullptr;
  std::vector<heif_item_id> ids(static_cast<size_t>(count));
  // The library returns how many ids it wrote; the list is cut to that, and a negative result
  // leaves it empty.
  count = heif_context_get_list_of_top_level_image_IDs(ctx, ids.data(), count);
  ids.resize(size_t(std::max(count, 0)));
  // The primary is put first and skipped in the loop so it is not listed twice: ids {5, 2, 9} with
  // primary 2 give {2, 5, 9}, and ImageIndex 0 reads image 2.
  std::vector<heif_item_id> order{primary};
  for (heif_item_id id : ids)
    if (id != primary) order.push_back(id);
  count = int(order.size());
  if (index < 0 || index >= count) return nullptr;
  heif_image_handle* h = nullptr;
  if (heif_context_get_image_handle(ctx, order[size_t(index)], &h).code != heif_error_Ok) return nullptr;
  return Handle(h);
}

// Empty when the block has no size or cannot be read.
std::vector<uint8_t> Metadata(const heif_image_handle* h, heif_item_id id) {
  std::vector<uint8_t> data(heif_image_handle_get_metadata_size(h, id));
  if (data.empty() || heif_image_handle_get_metadata(h, id, data.data()).code != heif_error_Ok) data.clear();
  return data;
}

void ReadMetadata(const heif_image_handle* h, TIOParamsVals& params) {
  // A null type filter counts blocks of every type.
  const int n = heif_image_handle_get_number_of_metadata_blocks(h, nullptr);
  std::vector<heif_item_id> ids(size_t(std::max(n, 0)));
  const int got = n > 0 ? heif_image_handle_get_list_of_metadata_block_IDs(h, nullptr, ids.data(), n) : 0;
  for (int i = 0; i < got; ++i) {
    const char* type = heif_image_handle_get_metadata_type(h, ids[size_t(i)]);
    const char* content = heif_image_handle_get_metadata_content_type(h, ids[size_t(i)]);
    // Only the first EXIF block is taken, and only when the params hold no EXIF yet.
    if (type && std::strcmp(type, "Exif") == 0 && !params.Exif.HasData) {
      // A big-endian offset from the end of its own four bytes to the TIFF header comes first.
      const std::vector<uint8_t> d = Metadata(h, ids[size_t(i)]);
      // Checking for four bytes first keeps d.size() - 4 from wrapping below zero.
      if (d.size() < 4) continue;
      // With d starting {0, 0, 0, 6}, skip is 6 and the TIFF header starts at byte 10; an offset
      // reaching the end drops the block.
      const uint64_t skip = (uint64_t(d[0]) << 24) | (uint64_t(d[1]) << 16) | (uint64_t(d[2]) << 8) | d[3];
      if (skip < d.size() - 4)
        IETakeExifPayload(params, IEExifPayloadFromTiff(d.data() + 4 + skip, size_t(d.size() - 4 - skip)));
    } else if (type && std::strcmp(type, "mime") == 0 && content && std::strcmp(content, "application/rdf+xml") == 0 &&
               params.XmpText.empty()) {
      // XMP is taken only from the first RDF/XML block, and only when the params have no XMP text
      // yet.
      const std::vector<uint8_t> d = Metadata(h, ids[size_t(i)]);
      params.XmpText.assign(d.begin(), d.end());
    }
  }
  // libheif turns and mirrors the pixels by the file's own transforms; the EXIF orientation only
  // repeats them and must not be applied a second time.
  params.SetOrientation(1);
  params.InputICCProfile.Raw = HeifColorProfile(h);
  if (!params.InputICCProfile.IsValid()) params.InputICCProfile.Clear();
}

// Fills the bitmap, which is already allocated at the handle's size: 16-bit little-endian samples
// when wide, else 8-bit, with alpha as a fourth channel. False on failure or abort.
bool Decode(const heif_image_handle* h, bool alpha, bool wide, int depth, TIEBitmap& bmp, TProgressRec& progress) {
  std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
  if (!options) return false;
  options->ignore_transformations = 0;
  // Without wide output, libheif brings 10- and 12-bit images down to 8 bits.
  options->convert_hdr_to_8bit = wide ? 0 : 1;
  const heif_chroma chroma = wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image* raw = nullptr;
  if (heif_decode_image(h, &raw, heif_colorspace_RGB, chroma, options.get()).code != heif_error_Ok || !raw) {
    // An image handed out with an error is still released.
    if (raw) heif_image_release(raw);
    return false;
  }
  std::unique_ptr<const heif_image, ImageDeleter> image(raw);
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(raw, heif_channel_interleaved, &stride);
  // The decoded size can differ from the handle's, which sized the bitmap; copying rows then would
  // run past the plane.
  if (!plane || heif_image_get_width(raw, heif_channel_interleaved) != bmp.Width() ||
      heif_image_get_height(raw, heif_channel_interleaved) != bmp.Height())
    return false;
  TIEInterleaved rows;
  rows.Data = plane;
  rows.Stride = stride;
  rows.Width = bmp.Width();
  rows.Height = bmp.Height();
  rows.Channels = alpha ? 4 : 3;
  rows.Bits = wide ? 16 : 8;
  rows.Depth = wide ? depth : 0;
  rows.Premultiplied = heif_image_handle_is_premultiplied_alpha(h) != 0;
  // per is 100 / height, so the last row brings progress to 100.
  progress.per = 100.0 / rows.Height;
  progress.val = 0;
  for (int y = 0; y < rows.Height && !progress.Aborted(); ++y) {
    IEStoreInterleavedRows(rows, y, 1, bmp);
    progress.Step();
  }
  bmp.Scanline(0);
  return !progress.Aborted();
}

}  // namespace

void ReadHeifStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                    TProgressRec& progress) {
  try {
    uint8_t head[8];
    const int64_t start = stream.Position();
    // Every HEIF file opens with an ftyp box at byte 4; the position is rewound so libheif sees
    // that box too.
    if (!stream.ReadExact(head, 8) || std::memcmp(head + 4, "ftyp", 4) != 0) return progress.Abort();
    stream.SetPosition(start);
    std::vector<uint8_t> data;
    // data is declared before ctx so it is destroyed after it: libheif reads from this buffer
    // without copying.
    if (!IEReadRemaining(stream, kMaxFileBytes, data)) return progress.Abort();
    std::unique_ptr<heif_context, ContextDeleter> ctx(heif_context_alloc());
    if (!ctx) return progress.Abort();
    heif_context_set_maximum_image_size_limit(ctx.get(), kMaxSide);
    if (heif_context_read_from_memory_without_copy(ctx.get(), data.data(), data.size(), nullptr).code != heif_error_Ok)
      return progress.Abort();
    int count = 0;
    Handle handle = OpenImage(ctx.get(), params.ImageIndex, count);
    // Set before the handle check, so a bad ImageIndex still reports how many images exist.
    params.SetImageCount(count);
    if (!handle) return progress.Abort();
    const heif_image_handle* h = handle.get();
    const int width = heif_image_handle_get_width(h), height = heif_image_handle_get_height(h);
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return progress.Abort();
    const bool alpha = heif_image_handle_has_alpha_channel(h) != 0;
    const int depth = heif_image_handle_get_luma_bits_per_pixel(h);
    // The luma depth gives BitsPerSample and decides whether 16-bit output is possible.
    if (depth <= 0 || depth > 16) return progress.Abort();

    params.Width = params.StoredWidth = width;
    params.Height = params.StoredHeight = height;
    params.BitsPerSample = depth;
    params.SamplesPerPixel = alpha ? 4 : 3;
    params.ColorMap.clear();
    ReadMetadata(h, params);
    IESetDpiFromExif(params);
    // paramsOnly stops here, after size, metadata and resolution.
    if (paramsOnly) return;

    const bool wide = depth > 8 && params.NativePixelFormat;
    const TIEPixelFormat format = wide ? ieRGB48 : ie24RGB;
    // Padded colour rows plus one byte per pixel for alpha: 1000 × 1000 with alpha is about
    // 3,000,000 + 1,000,000 bytes.
    const int64_t storage = TIEBitmap::CalcRowLength(width, IEBitsPerPixel[format]) * height +
                            (alpha ? int64_t(width) * height : 0);
    if (!IEAllocationBacked(storage, int64_t(data.size()), kMaxRatio) || !bitmap.Allocate(width, height, format))
      return progress.Abort();
    if (!Decode(h, alpha, wide, depth, bitmap, progress)) return progress.Abort();
    // The profile is dropped once the pixels are converted, so the bitmap is not tagged with a
    // profile it no longer uses.
    if (params.WantsSRGB() && IEConvertBitmapToSRGB(bitmap, params.InputICCProfile)) params.InputICCProfile.Clear();
    bitmap.ColorProfile = params.InputICCProfile;
  } catch (...) {
    // Any exception, such as a failed allocation, becomes an abort.
    progress.Abort();
  }
}
