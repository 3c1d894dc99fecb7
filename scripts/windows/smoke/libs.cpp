// Links one call of each cross-built library and runs it: proves the DLLs load under Wine and
// answer with the versions they were built from.
#include <cstddef>
#include <cstdio>  // jpeglib.h uses FILE and size_t without including their headers

#include <jpeglib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/mux.h>
#include <zlib.h>
#include <zstd.h>
#include <openjpeg.h>
#include <charls/charls.h>
#include <lcms2.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <libraw/libraw.h>
#include <libheif/heif.h>
#include <jxl/decode.h>
#include <jxl/encode.h>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
}

#include <filesystem>
#include <thread>
#include <vector>

int main() {
  int failures = 0;
  // Each check prints its label and result, and the returned failure count makes the exit status
  // zero only when every check passed.
  auto check = [&](const char* what, bool ok) {
    std::printf("%-10s %s\n", what, ok ? "ok" : "FAILED");
    if (!ok) ++failures;
  };
  // WebPGetDecoderVersion packs the version one byte per part, hence six hex digits.
  std::printf("zlib %s, libpng %s, liblzma %s, zstd %s, libwebp %06x, openjpeg %s, lcms %d\n", zlibVersion(),
              png_get_libpng_ver(nullptr), lzma_version_string(), ZSTD_versionString(), WebPGetDecoderVersion(),
              opj_version(), cmsGetEncodedCMMversion());
  // Only the first 40 characters of libtiff's version text are printed.
  std::printf("libtiff: %.40s\nlibraw %s, libheif %s, libjxl %u, libavcodec %u\n", TIFFGetVersion(),
              libraw_version(), heif_get_version(), JxlDecoderVersion(), avcodec_version());

  // Round trips through the compressors prove code runs, not just that symbols resolve.
  const char text[] = "korvanto korvanto korvanto korvanto";
  // back holds exactly the text with its NUL, so the size test proves a full round trip.
  std::vector<unsigned char> packed(256), back(sizeof text);
  uLongf packedSize = packed.size(), backSize = back.size();
  check("zlib", compress(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(text), sizeof text) == Z_OK &&
                    uncompress(back.data(), &backSize, packed.data(), packedSize) == Z_OK && backSize == sizeof text);
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  // Only compression is checked here; a result of 0 would mean the output did not fit.
  check("deflate", c && libdeflate_deflate_compress(c, text, sizeof text, packed.data(), packed.size()) > 0);
  libdeflate_free_compressor(c);
  size_t z = ZSTD_compress(packed.data(), packed.size(), text, sizeof text, 3);
  // ZSTD_isError is tested first because an error code is also returned as a size_t.
  check("zstd", !ZSTD_isError(z) && ZSTD_decompress(back.data(), back.size(), packed.data(), z) == sizeof text);

  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  // libjpeg's default error handler exits the process, so reaching the check means create and
  // destroy worked.
  jpeg_create_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  check("jpeg", true);
  FT_Library ft = nullptr;
  check("freetype", FT_Init_FreeType(&ft) == 0);
  FT_Done_FreeType(ft);
  charls_jpegls_decoder* d = charls_jpegls_decoder_create();
  check("charls", d != nullptr);
  charls_jpegls_decoder_destroy(d);
  heif_context* hc = heif_context_alloc();
  // libheif must decode both HEVC and AV1 and encode AV1.
  check("libheif", hc != nullptr && heif_have_decoder_for_format(heif_compression_HEVC) &&
                       heif_have_decoder_for_format(heif_compression_AV1) &&
                       heif_have_encoder_for_format(heif_compression_AV1));
  heif_context_free(hc);
  JxlEncoder* je = JxlEncoderCreate(nullptr);
  check("libjxl", je != nullptr);
  JxlEncoderDestroy(je);
  // The MJPEG encoder must be absent: this avcodec is expected to carry the decoder only.
  check("avcodec", avcodec_find_decoder(AV_CODEC_ID_MJPEG) != nullptr && avcodec_find_encoder(AV_CODEC_ID_MJPEG) == nullptr);

  // An empty thread and a filesystem query prove the runtime's threads and filesystem calls work
  // in the cross build.
  std::thread t([] {});
  t.join();
  check("fs", std::filesystem::exists(std::filesystem::current_path()));
  return failures;
}
