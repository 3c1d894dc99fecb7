// Frames coded by JPEG (lossless, 12-bit), JPEG-LS and JPEG 2000, decoded to the samples of an
// uncompressed frame so that they take the same road (rescale, window, colour) as one.
#include <charls/charls.h>
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/codecs/dicom/dicomimage.h"
#include "imaging/codecs/jpeg/jpegx.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/globals.h"

namespace dicom {

namespace {

// Coded data may describe this many decoded bytes per byte (flat areas code to almost nothing);
// beyond it, and beyond the free allowance, a frame is taken as bogus.
constexpr int64_t kDecodedPerByte = 4096;

bool Justified(int64_t decodedBytes, size_t codedBytes) {
  return decodedBytes <= IEGlobalSettings().FreeAllocation || decodedBytes <= int64_t(codedBytes) * kDecodedPerByte;
}

// Samples (pixel-interleaved, component c of pixel p at p * samples + c) into a little-endian
// frame of the module's allocation.
class FrameWriter {
 public:
  FrameWriter(Image& img, std::vector<uint8_t>& frame) : bytes_(img.bitsAllocated / 8), frame_(frame) {
    frame.assign(size_t(img.FrameBytes()), 0);
  }
  void Put(int64_t i, int64_t v) {
    uint8_t* p = &frame_[size_t(i) * size_t(bytes_)];
    for (int b = 0; b < bytes_; ++b) p[b] = uint8_t(uint64_t(v) >> (8 * b));
  }

 private:
  int bytes_;
  std::vector<uint8_t>& frame_;
};

// The photometric interpretation of decoded colour: transforms the codec undid read as RGB, chroma
// that came back at full size as YBR_FULL.
void DecodedColour(Image& img, bool codecUndidTransform) {
  img.planar = false;
  if (img.samples != 3) return;
  const std::string& p = img.photometric;
  if (p == "YBR_RCT" || p == "YBR_ICT") img.photometric = codecUndidTransform ? "RGB" : "YBR_FULL";
  else if (p != "RGB") img.photometric = "YBR_FULL";
}

// JPEG 2000 from memory.
struct MemorySource {
  const uint8_t* d;
  size_t size, pos = 0;
};
OPJ_SIZE_T MemRead(void* buf, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<MemorySource*>(user);
  if (m->pos >= m->size) return OPJ_SIZE_T(-1);
  const size_t k = std::min<size_t>(n, m->size - m->pos);
  std::memcpy(buf, m->d + m->pos, k);
  m->pos += k;
  return k;
}
OPJ_OFF_T MemSkip(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemorySource*>(user);
  if (n < 0 && size_t(-n) > m->pos) return -1;
  m->pos = size_t(int64_t(m->pos) + n);
  return n;
}
OPJ_BOOL MemSeek(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemorySource*>(user);
  if (n < 0 || size_t(n) > m->size) return OPJ_FALSE;
  m->pos = size_t(n);
  return OPJ_TRUE;
}
void Quiet(const char*, void*) {}

void InterleavePlanes(Image& img, const std::vector<std::vector<uint16_t>>& planes, std::vector<uint8_t>& frame) {
  const int64_t pixels = int64_t(img.rows) * img.cols;
  FrameWriter w(img, frame);
  for (int64_t p = 0; p < pixels; ++p)
    for (int c = 0; c < img.samples; ++c) w.Put(p * img.samples + c, planes[size_t(c)][size_t(p)]);
}

}  // namespace

bool DecodeJpegxFrame(Image& img, const std::vector<uint8_t>& data, std::vector<uint8_t>& frame,
                      const std::atomic<bool>* aborting) {
  const int64_t pixels = int64_t(img.rows) * img.cols;
  if (img.bitsAllocated < 8 || !Justified(pixels * img.samples * 2, data.size())) return false;
  // Lossless frames code every sample with at least one bit.
  const int64_t samples = pixels * img.samples;
  if (JpegxFrameKind(data.data(), data.size()).Sof == 0xC3 && samples * 2 > IEGlobalSettings().FreeAllocation &&
      samples > int64_t(data.size()) * 8)
    return false;
  TJpegxImage x;
  if (!JpegxDecode(data.data(), data.size(), x, uint64_t(pixels) * uint64_t(img.samples), aborting)) return false;
  if (x.Width != img.cols || x.Height != img.rows || int(x.Planes.size()) != img.samples) return false;
  DecodedColour(img, false);
  InterleavePlanes(img, x.Planes, frame);
  return true;
}

bool DecodeJpegLsFrame(Image& img, const std::vector<uint8_t>& coded, std::vector<uint8_t>& frame) {
  const int64_t pixels = int64_t(img.rows) * img.cols;
  if (img.bitsAllocated < 8 || !Justified(pixels * img.samples * 2, coded.size())) return false;
  // CharLS runs for many seconds past the end of cut data; an end marker stops it there.
  std::vector<uint8_t> data = coded;
  data.insert(data.end(), {0xFF, 0xD9});
  std::unique_ptr<charls_jpegls_decoder, void (*)(const charls_jpegls_decoder*)> d(charls_jpegls_decoder_create(),
                                                                                    charls_jpegls_decoder_destroy);
  charls_frame_info info{};
  charls_interleave_mode mode{};
  auto ok = [](charls_jpegls_errc e) { return e == charls_jpegls_errc{}; };
  if (!d || !ok(charls_jpegls_decoder_set_source_buffer(d.get(), data.data(), data.size())) ||
      !ok(charls_jpegls_decoder_read_header(d.get())) || !ok(charls_jpegls_decoder_get_frame_info(d.get(), &info)) ||
      !ok(charls_jpegls_decoder_get_interleave_mode(d.get(), &mode)))
    return false;
  if (int64_t(info.width) != img.cols || int64_t(info.height) != img.rows || info.component_count != img.samples ||
      info.bits_per_sample < 2 || info.bits_per_sample > 16)
    return false;
  size_t size = 0;
  if (!ok(charls_jpegls_decoder_get_destination_size(d.get(), 0, &size))) return false;
  const int bytes = info.bits_per_sample > 8 ? 2 : 1;
  if (size != size_t(pixels) * size_t(img.samples) * size_t(bytes)) return false;
  std::vector<uint8_t> out(size);
  if (!ok(charls_jpegls_decoder_decode_to_buffer(d.get(), out.data(), out.size(), 0))) return false;
  // Without interleaving the components come one after the other; otherwise pixel by pixel.
  const bool planes = mode == charls_interleave_mode{} && img.samples > 1;
  DecodedColour(img, false);
  FrameWriter w(img, frame);
  for (int64_t p = 0; p < pixels; ++p)
    for (int c = 0; c < img.samples; ++c) {
      const int64_t i = planes ? c * pixels + p : p * img.samples + c;
      w.Put(p * img.samples + c, bytes == 2 ? int64_t(out[size_t(2 * i)] | out[size_t(2 * i + 1)] << 8) : out[size_t(i)]);
    }
  return true;
}

bool DecodeJpeg2000Frame(Image& img, const std::vector<uint8_t>& data, std::vector<uint8_t>& frame) {
  const int64_t pixels = int64_t(img.rows) * img.cols;
  if (img.bitsAllocated < 8 || data.size() < 4 || !Justified(pixels * img.samples * 4, data.size())) return false;
  static const uint8_t kJp2[4] = {0, 0, 0, 12};
  const OPJ_CODEC_FORMAT kind = std::memcmp(data.data(), kJp2, 4) == 0 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K;
  std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codec(opj_create_decompress(kind), opj_destroy_codec);
  std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE),
                                                                 opj_stream_destroy);
  if (!codec || !stream) return false;
  MemorySource src{data.data(), data.size()};
  opj_stream_set_user_data(stream.get(), &src, nullptr);
  opj_stream_set_user_data_length(stream.get(), data.size());
  opj_stream_set_read_function(stream.get(), MemRead);
  opj_stream_set_skip_function(stream.get(), MemSkip);
  opj_stream_set_seek_function(stream.get(), MemSeek);
  opj_set_error_handler(codec.get(), Quiet, nullptr);
  opj_set_warning_handler(codec.get(), Quiet, nullptr);
  opj_set_info_handler(codec.get(), Quiet, nullptr);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  opj_image_t* raw = nullptr;
  if (!opj_setup_decoder(codec.get(), &params) || !opj_read_header(stream.get(), codec.get(), &raw)) {
    if (raw) opj_image_destroy(raw);
    return false;
  }
  std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> image(raw, opj_image_destroy);
  // The header must describe the module's frame before anything is decoded.
  if (image->numcomps < OPJ_UINT32(img.samples) || image->x1 - image->x0 != OPJ_UINT32(img.cols) ||
      image->y1 - image->y0 != OPJ_UINT32(img.rows))
    return false;
  for (int c = 0; c < img.samples; ++c)
    if (image->comps[c].dx != 1 || image->comps[c].dy != 1 || image->comps[c].prec > 32) return false;
  if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get())) return false;
  for (int c = 0; c < img.samples; ++c)
    if (!image->comps[c].data || image->comps[c].w != OPJ_UINT32(img.cols) || image->comps[c].h != OPJ_UINT32(img.rows))
      return false;
  // OpenJPEG undoes the code stream's component transform itself.
  DecodedColour(img, true);
  FrameWriter w(img, frame);
  for (int64_t p = 0; p < pixels; ++p)
    for (int c = 0; c < img.samples; ++c) w.Put(p * img.samples + c, image->comps[c].data[p]);
  return true;
}

}  // namespace dicom
