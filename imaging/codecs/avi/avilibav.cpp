// AVI frames through libavcodec: the codec named by the format's code, its tables from the format
// data, the palette of 8-bit streams; packets from the key frame on until the decoder hands out
// the wanted frame, which libswscale turns into blue-green-red rows.
#include "imaging/codecs/avi/avilibav.h"

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "imaging/core/globals.h"

namespace {

// Buffer bytes per byte of coded data beyond the free allowance: a still picture codes to little.
constexpr int64_t kMaxRatio = 1024;
// Pixels decoded for one wanted frame from its key frame on: a thousand full-HD frames.
constexpr int64_t kMaxWork = int64_t(1) << 31;
constexpr int64_t kMaxPacket = int64_t(1) << 30;

struct ContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwsFree {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct AvFree {
  void operator()(uint8_t* p) const { av_free(p); }
};

const AVCodec* DecoderOf(const TAviVideo& v) {
  // A broken frame is a failed read, reported by the caller; the library would print on stderr
  // (of every program, the desktop one included), and some messages bypass a context's level.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
  const AVCodecID id = av_codec_get_id(tables, v.Compression);
  return id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
}

// The picture and its converted rows beside it: what the coded data can justify (and no more
// pixels than the decoders take).
bool Justified(int64_t width, int64_t height, int64_t codedBytes) {
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX || width * height > INT32_MAX / 8)
    return false;
  const int64_t row = TIEBitmap::CalcRowLength(int(width), 24);
  return row > 0 && IEAllocationBacked(2 * row * height, codedBytes, kMaxRatio) &&
         TIEBitmap::MayAllocate(int(width), int(height), ie24RGB);
}

bool FullRange(const AVFrame& f) {
  switch (f.format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return f.color_range == AVCOL_RANGE_JPEG;
  }
}

// The decoded picture to ie24RGB, in the frame's own colour matrix and range.
bool Store(const AVFrame& f, int64_t codedBytes, TIEBitmap& bmp) {
  const int w = f.width, h = f.height;
  if (!Justified(w, h, codedBytes)) return false;
  std::unique_ptr<SwsContext, SwsFree> sws(sws_getContext(w, h, AVPixelFormat(f.format), w, h, AV_PIX_FMT_BGR24,
                                                          SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!sws) return false;
  const int space = f.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : int(f.colorspace);
  // Fails for sources that are no YUV, which need no matrix.
  sws_setColorspaceDetails(sws.get(), sws_getCoefficients(space), FullRange(f) ? 1 : 0,
                           sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  const int stride = (w * 3 + 63) & ~63;
  std::unique_ptr<uint8_t, AvFree> rows(static_cast<uint8_t*>(av_malloc(size_t(stride) * size_t(h))));
  if (!rows) return false;
  uint8_t* dst[4] = {rows.get(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {stride, 0, 0, 0};
  if (sws_scale(sws.get(), f.data, f.linesize, 0, h, dst, dstStride) != h) return false;
  if (!bmp.Allocate(w, h, ie24RGB)) return false;
  for (int y = 0; y < h; ++y) std::memcpy(bmp.Scanline(y), rows.get() + size_t(y) * size_t(stride), size_t(w) * 3);
  return true;
}

}  // namespace

bool AviLibavDecodes(const TAviVideo& v) { return DecoderOf(v) != nullptr; }

bool AviLibavDecode(TIEStream& s, const TAviVideo& v, TIEBitmap& bmp, TProgressRec& progress) {
  const AVCodec* codec = DecoderOf(v);
  if (!codec || v.Wanted >= v.Chunks.size()) return false;
  const int64_t w = v.Width, h = v.Height < 0 ? -int64_t(v.Height) : v.Height;
  int64_t coded = 0;
  for (const TAviChunk& c : v.Chunks) coded += c.Size;
  if (!Justified(w, h, coded)) return false;

  // Frames count as the decoder sees them: chunks with data, dropped frames hand it nothing.
  // The wanted frame is the want-th the stream shows; the anchor is the last key frame at or
  // before it (or the first frame), whose place in the order of display fixes every other's.
  std::vector<int64_t> ordinal(v.Chunks.size());
  int64_t next = v.CodedBefore, want = -1;
  size_t anchor = v.Chunks.size();
  for (size_t i = 0; i < v.Chunks.size(); ++i) {
    ordinal[i] = next;
    if (v.Chunks[i].Size <= 0) continue;
    if (i <= v.Wanted) {
      want = next;
      if (v.Chunks[i].Key || anchor == v.Chunks.size()) anchor = i;
    }
    ++next;
  }
  if (want < 0) return false;
  // Codecs that show frames in another order than they store them start a key frame earlier:
  // frames stored after the anchor may show before it, and they refer to the frames before it.
  const AVCodecDescriptor* desc = avcodec_descriptor_get(codec->id);
  const bool reorders = desc && (desc->props & AV_CODEC_PROP_REORDER);
  const size_t start = reorders ? 0 : anchor;

  std::unique_ptr<AVCodecContext, ContextFree> ctx(avcodec_alloc_context3(codec));
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!ctx || !pkt || !frame) return false;
  AVCodecContext& c = *ctx;
  c.codec_tag = v.Compression;
  c.width = int(w);
  c.height = int(h);
  c.bits_per_coded_sample = v.BitCount;
  // One thread for the same pixels on every run. No picture much larger than the one the file
  // justifies: decoders hold theirs with borders (a few hundred pixels at small sizes).
  c.thread_count = 1;
  c.max_pixels = 2 * (w + 256) * (h + 256);
  if (!v.Extra.empty()) {
    c.extradata = static_cast<uint8_t*>(av_mallocz(v.Extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!c.extradata) return false;
    std::memcpy(c.extradata, v.Extra.data(), v.Extra.size());
    c.extradata_size = int(v.Extra.size());
  }
  if (avcodec_open2(&c, codec, nullptr) < 0) return false;

  // Frames come out in the order of display, each with the number of its own packet. Frames
  // that come out before the anchor but were stored after it show just before it: they are
  // held until the anchor says where it stands.
  std::deque<std::pair<int64_t, std::unique_ptr<AVFrame, FrameFree>>> leading;
  constexpr size_t kMaxLeading = 32;
  int64_t outputs = 0, targetAt = -1;
  bool anchored = false, done = false, failed = false;
  auto take = [&](const AVFrame& f, int64_t n) {
    if (!anchored) {
      if (f.pts == AV_NOPTS_VALUE) {
        // A decoder that keeps no numbers: frames count from the first packet.
        anchored = true;
        targetAt = n + want - ordinal[start];
      } else if (f.pts == ordinal[anchor]) {
        anchored = true;
        const int64_t shown = ordinal[anchor] + int64_t(leading.size());
        targetAt = n + (want - shown);
        for (const auto& [at, held] : leading)
          if (at == targetAt) failed = !(done = Store(*held, coded, bmp));
        leading.clear();
      } else if (f.pts > ordinal[anchor]) {
        if (leading.size() == kMaxLeading) leading.pop_front();
        std::unique_ptr<AVFrame, FrameFree> held(av_frame_clone(&f));
        if (!held) failed = true;
        leading.emplace_back(n, std::move(held));
      }
    }
    if (anchored && !done && !failed && n == targetAt) failed = !(done = Store(f, coded, bmp));
    // The wanted frame came before the anchor and is gone.
    if (anchored && !done && targetAt < n) failed = true;
  };
  auto drain = [&] {
    while (!done && !failed) {
      const int r = avcodec_receive_frame(&c, frame.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) {
        failed = true;
      } else {
        take(*frame, outputs++);
        av_frame_unref(frame.get());
      }
    }
  };

  progress.per = 100.0 / double(v.Chunks.size() - start);
  progress.val = 0;
  int64_t work = 0;
  bool first = true;
  for (size_t i = start; i < v.Chunks.size() && !done && !failed; ++i) {
    const TAviChunk& chunk = v.Chunks[i];
    progress.Step();
    if (progress.Aborted()) return false;
    if (chunk.Size <= 0) continue;
    work += w * h;
    if (chunk.Pos < 0 || chunk.Size > kMaxPacket || chunk.Pos > s.Size() - chunk.Size || work > kMaxWork) return false;
    av_packet_unref(pkt.get());
    if (av_new_packet(pkt.get(), int(chunk.Size)) < 0) return false;
    s.SetPosition(chunk.Pos);
    if (!s.ReadExact(pkt->data, chunk.Size)) return false;
    pkt->pts = pkt->dts = ordinal[i];
    if (chunk.Key) pkt->flags |= AV_PKT_FLAG_KEY;
    if (first && !v.Palette.empty()) {
      uint8_t* pal = av_packet_new_side_data(pkt.get(), AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
      if (!pal) return false;
      for (size_t k = 0; k < AVPALETTE_COUNT; ++k) {
        const TRGB e = k < v.Palette.size() ? v.Palette[k] : TRGB{};
        const uint32_t argb = 0xFF000000u | (uint32_t(e.r) << 16) | (uint32_t(e.g) << 8) | e.b;
        std::memcpy(pal + 4 * k, &argb, 4);
      }
    }
    first = false;
    int r = avcodec_send_packet(&c, pkt.get());
    // A decoder that holds frames takes the packet once they are out.
    if (r == AVERROR(EAGAIN)) {
      drain();
      if (!done && !failed) r = avcodec_send_packet(&c, pkt.get());
    }
    if (r < 0 && !done && !failed) return false;
    drain();
  }
  if (!done && !failed && avcodec_send_packet(&c, nullptr) >= 0) drain();
  return done;
}
