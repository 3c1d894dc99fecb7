// AVIF writing through libheif's AV1 encoder.
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/codecs/heif/heif.h"
#include "imaging/codecs/jpeg/exif.h"
#include "imaging/core/interleaved.h"

namespace {

// Each deleter passes its libheif object to the matching release call, so the unique_ptrs free
// everything on every early return in WriteImpl.
struct ContextDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct EncoderDeleter {
  void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct ImageDeleter {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct OptionsDeleter {
  void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};

bool Ok(heif_error e) { return e.code == heif_error_Ok; }

// Called by heif_context_write. It appends each chunk to the vector passed as user data, so the
// whole file is built in memory, and it always reports success.
heif_error Collect(heif_context*, const void* data, size_t size, void* user) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  const auto* p = static_cast<const uint8_t*>(data);
  out->insert(out->end(), p, p + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Interleaved R, G, B[, A] bytes.
void FillPlane(TIEBitmap& src, TIEBitmap* alpha, uint8_t* plane, int stride) {
  // Source rows hold three bytes per pixel with blue first; the plane receives R, G, B and then
  // alpha. Rows are addressed by libheif's stride, which may exceed the pixel width.
  const int w = src.Width(), n = alpha ? 4 : 3;
  std::vector<uint8_t> a(alpha ? size_t(w) : 0);
  for (int y = 0; y < src.Height(); ++y) {
    // The alpha row is copied into a private buffer before the colour scanline is fetched.
    if (alpha) std::memcpy(a.data(), alpha->Scanline(y), a.size());
    const uint8_t* s = src.Scanline(y);
    uint8_t* d = plane + int64_t(y) * stride;
    for (int x = 0; x < w; ++x) {
      d[x * n] = s[x * 3 + 2];
      d[x * n + 1] = s[x * 3 + 1];
      d[x * n + 2] = s[x * 3];
      if (alpha) d[x * n + 3] = a[size_t(x)];
    }
  }
}

struct NclxDeleter {
  void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};

void WriteImpl(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  if (!IEAvifEncoderAvailable()) return progress.Abort();
  // Always 8 bits: the system's AV1 encoder stops the process on an assertion for deeper samples.
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* src = &bitmap;
  // Other formats are converted in a copy, so the caller's bitmap stays unchanged.
  if (bitmap.PixelFormat() != ie24RGB) {
    copy = std::make_unique<TIEBitmap>();
    copy->AssignImage(bitmap);
    copy->ConvertPixelFormat(ie24RGB);
    src = copy.get();
  }
  const int w = src->Width(), h = src->Height();
  if (w <= 0 || h <= 0) return progress.Abort();
  // Alpha comes from the original bitmap and only when it has transparency. An alpha channel of
  // another size is dropped, and the image is then written as plain RGB.
  TIEBitmap* alpha = IEHasTransparency(bitmap) ? bitmap.AlphaChannel() : nullptr;
  if (alpha && (alpha->Width() != w || alpha->Height() != h)) alpha = nullptr;

  const heif_chroma chroma = alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
  heif_image* raw = nullptr;
  if (!Ok(heif_image_create(w, h, heif_colorspace_RGB, chroma, &raw))) return progress.Abort();
  std::unique_ptr<heif_image, ImageDeleter> image(raw);
  // A single interleaved plane with 8 bits per sample.
  if (!Ok(heif_image_add_plane(raw, heif_channel_interleaved, w, h, 8))) return progress.Abort();
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
  if (!plane) return progress.Abort();
  FillPlane(*src, alpha, plane, stride);
  // sRGB numbers; lossless keeps the RGB samples as they are instead of turning them into luma
  // and chroma. The numbers go into the file next to an embedded profile, which then gives the colours.
  std::unique_ptr<heif_color_profile_nclx, NclxDeleter> nclx(heif_nclx_color_profile_alloc());
  if (!nclx) return progress.Abort();
  nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
  nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
  nclx->matrix_coefficients =
      params.AvifLossless ? heif_matrix_coefficients_RGB_GBR : heif_matrix_coefficients_ITU_R_BT_601_6;
  nclx->full_range_flag = 1;
  if (!Ok(heif_image_set_nclx_color_profile(raw, nclx.get()))) return progress.Abort();
  const TIEICC& icc = params.InputICCProfile;
  // The profile is attached only if it is valid, not suppressed and in an RGB colour space.
  // Otherwise the nclx numbers alone describe the colours.
  const bool withIcc = icc.IsValid() && !icc.Suppress && icc.ColorSpace() == kIccRgb;
  if (withIcc && !Ok(heif_image_set_raw_color_profile(raw, "prof", icc.Raw.data(), icc.Raw.size())))
    return progress.Abort();
  progress.Report(10);

  std::unique_ptr<heif_context, ContextDeleter> ctx(heif_context_alloc());
  heif_encoder* enc = nullptr;
  if (!ctx || !Ok(heif_context_get_encoder_for_format(ctx.get(), heif_compression_AV1, &enc))) return progress.Abort();
  std::unique_ptr<heif_encoder, EncoderDeleter> encoder(enc);
  if (params.AvifLossless) {
    if (!Ok(heif_encoder_set_lossless(enc, 1))) return progress.Abort();
    // Lossless also requests 4:4:4 chroma; the result of this call is not checked.
    heif_encoder_set_parameter_string(enc, "chroma", "444");
  } else if (!Ok(heif_encoder_set_lossy_quality(enc, std::clamp(params.AvifQuality, 0, 100)))) {
    return progress.Abort();
  }
  std::unique_ptr<heif_encoding_options, OptionsDeleter> options(heif_encoding_options_alloc());
  if (!options) return progress.Abort();
  // Both colour boxes are written only when an ICC profile goes along with the nclx data.
  options->save_two_colr_boxes_when_ICC_and_nclx_available = withIcc ? 1 : 0;
  heif_image_handle* handle = nullptr;
  if (!Ok(heif_context_encode_image(ctx.get(), raw, enc, options.get(), &handle))) return progress.Abort();
  std::unique_ptr<heif_image_handle, HandleDeleter> written(handle);
  // An abort during encoding ends here, and nothing reaches the stream.
  if (progress.Aborted()) return;
  progress.Report(90);

  // Exif and XMP are attached to the encoded image; empty ones are skipped.
  const std::vector<uint8_t> exif = IEExifTiffForWriting(params);
  if (!exif.empty() && !Ok(heif_context_add_exif_metadata(ctx.get(), handle, exif.data(), int(exif.size()))))
    return progress.Abort();
  const std::string& xmp = params.XmpText;
  if (!xmp.empty() && !Ok(heif_context_add_XMP_metadata(ctx.get(), handle, xmp.data(), int(xmp.size()))))
    return progress.Abort();

  std::vector<uint8_t> file;
  heif_writer writer{1, Collect};
  // The complete file is assembled in memory first, then written to the stream in one call.
  if (!Ok(heif_context_write(ctx.get(), &writer, &file))) return progress.Abort();
  IESafeWrite(stream, *progress.Aborting, file.data(), int64_t(file.size()));
  progress.Report(100);
}

}  // namespace

// WriteImpl checks this first and aborts when libheif has no AV1 encoder.
bool IEAvifEncoderAvailable() { return heif_have_encoder_for_format(heif_compression_AV1) != 0; }

void WriteAvifStream(TIEStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  IERunAbortable(progress, [&] { WriteImpl(stream, bitmap, params, progress); });
}
