// AVIF files the example encoders cannot make, built from AV1 streams coded with libaom: alpha
// coded in limited range, and a picture of two spatial layers with a layer selected. The
// container is written here: one colour item, an optional alpha item, the boxes the readers need.
#pragma once

#include <aom/aom_encoder.h>
#include <aom/aomcx.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace avif_fixtures {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void PutType(Bytes& b, const char* t) { b.insert(b.end(), t, t + 4); }

inline Bytes Box(const char* type, const Bytes& body) {
  Bytes b;
  Put32(b, uint32_t(body.size() + 8));
  PutType(b, type);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
// A box with version 0 and no flags before its body.
inline Bytes FullBox(const char* type, const Bytes& body) {
  Bytes b{0, 0, 0, 0};
  b.insert(b.end(), body.begin(), body.end());
  return Box(type, b);
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// 8-bit planes of a picture: luma, and 4:2:0 chroma unless monochrome.
struct Planes {
  int w = 0, h = 0;
  bool mono = false;
  Bytes y, u, v;
};

struct Av1 {
  Bytes data;        // one temporal unit
  bool mono = false;
};

// Codes the planes losslessly as one key frame, or as two spatial layers (the first at half size)
// when `layers` is 2. Empty data when the encoder refuses.
inline Av1 EncodeAv1(const Planes& p, bool limitedRange, int layers = 1) {
  Av1 out;
  out.mono = p.mono;
  aom_codec_iface_t* iface = aom_codec_av1_cx();
  aom_codec_enc_cfg_t cfg;
  if (aom_codec_enc_config_default(iface, &cfg, AOM_USAGE_REALTIME) != AOM_CODEC_OK) return out;
  cfg.g_w = unsigned(p.w);
  cfg.g_h = unsigned(p.h);
  cfg.g_threads = 1;
  cfg.g_lag_in_frames = 0;
  cfg.g_timebase = {1, 30};
  cfg.rc_end_usage = layers > 1 ? AOM_CBR : AOM_Q;
  cfg.rc_target_bitrate = 2000;
  cfg.rc_min_quantizer = 0;
  cfg.rc_max_quantizer = layers > 1 ? 20 : 0;
  cfg.monochrome = p.mono ? 1 : 0;
  aom_codec_ctx_t codec;
  if (aom_codec_enc_init(&codec, iface, &cfg, 0) != AOM_CODEC_OK) return out;
  aom_codec_control(&codec, AOME_SET_CPUUSED, 8);
  aom_codec_control(&codec, AV1E_SET_COLOR_RANGE, limitedRange ? AOM_CR_STUDIO_RANGE : AOM_CR_FULL_RANGE);
  bool ok = true;
  if (layers == 1) aom_codec_control(&codec, AV1E_SET_LOSSLESS, 1);
  if (layers == 2) {
    aom_svc_params_t svc{};
    svc.number_spatial_layers = 2;
    svc.number_temporal_layers = 1;
    svc.scaling_factor_num[0] = 1;
    svc.scaling_factor_den[0] = 2;
    svc.scaling_factor_num[1] = 1;
    svc.scaling_factor_den[1] = 1;
    svc.framerate_factor[0] = 1;
    for (int i = 0; i < 2; ++i) svc.max_quantizers[i] = 20;
    svc.layer_target_bitrate[0] = 500;
    svc.layer_target_bitrate[1] = 1000;
    ok = aom_codec_control(&codec, AV1E_SET_SVC_PARAMS, &svc) == AOM_CODEC_OK;
  }
  aom_image_t* img = aom_img_alloc(nullptr, AOM_IMG_FMT_I420, unsigned(p.w), unsigned(p.h), 1);
  for (int y = 0; img && y < p.h; ++y) {
    std::copy_n(p.y.begin() + y * p.w, p.w, img->planes[0] + y * img->stride[0]);
    const int cw = (p.w + 1) / 2;
    if (y % 2) continue;
    for (int x = 0; x < cw; ++x) {
      img->planes[1][y / 2 * img->stride[1] + x] = p.mono ? 128 : p.u[size_t(y / 2 * cw + x)];
      img->planes[2][y / 2 * img->stride[2] + x] = p.mono ? 128 : p.v[size_t(y / 2 * cw + x)];
    }
  }
  for (int layer = 0; ok && img && layer < layers; ++layer) {
    if (layers > 1) {
      aom_svc_layer_id_t id{layer, 0};
      aom_codec_control(&codec, AV1E_SET_SVC_LAYER_ID, &id);
    }
    ok = aom_codec_encode(&codec, img, 0, 1, 0) == AOM_CODEC_OK;
    aom_codec_iter_t it = nullptr;
    while (const aom_codec_cx_pkt_t* pkt = aom_codec_get_cx_data(&codec, &it))
      if (pkt->kind == AOM_CODEC_CX_FRAME_PKT) {
        const auto* b = static_cast<const uint8_t*>(pkt->data.frame.buf);
        out.data.insert(out.data.end(), b, b + pkt->data.frame.sz);
      }
  }
  if (img) aom_img_free(img);
  aom_codec_destroy(&codec);
  if (!ok) out.data.clear();
  return out;
}

// The codec configuration of an 8-bit main-profile stream (4:2:0, or monochrome).
inline Bytes Av1C(bool mono) {
  return Box("av1C", {0x81, 0x08, uint8_t(mono ? 0x1C : 0x0C), 0x00});
}

inline Bytes Ispe(int w, int h) {
  Bytes b;
  Put32(b, uint32_t(w));
  Put32(b, uint32_t(h));
  return FullBox("ispe", b);
}

inline Bytes Pixi(int channels) {
  Bytes b{uint8_t(channels)};
  for (int i = 0; i < channels; ++i) b.push_back(8);
  return FullBox("pixi", b);
}

struct Item {
  Av1 av1;
  int w = 0, h = 0;         // as the item's ispe says
  std::vector<Bytes> extra;  // further properties (lsel, a1op, ...)
};

// An item-based AVIF: the colour item, and the alpha item when it has data.
inline Bytes Mux(const Item& color, const Item& alpha) {
  const bool withAlpha = !alpha.av1.data.empty();
  const int items = withAlpha ? 2 : 1;
  // Properties: each item's own list, in order; ipma indices are 1-based.
  std::vector<Bytes> props;
  std::vector<std::vector<uint8_t>> assoc{size_t(items)};
  auto add = [&](int item, const Bytes& prop, bool essential) {
    props.push_back(prop);
    assoc[size_t(item)].push_back(uint8_t(props.size() | (essential ? 0x80 : 0)));
  };
  add(0, Ispe(color.w, color.h), false);
  add(0, Pixi(color.av1.mono ? 1 : 3), false);
  add(0, Av1C(color.av1.mono), true);
  for (const Bytes& e : color.extra) add(0, e, true);
  if (withAlpha) {
    static const char urn[] = "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
    add(1, Ispe(alpha.w, alpha.h), false);
    add(1, Pixi(1), false);
    add(1, Av1C(true), true);
    add(1, FullBox("auxC", Bytes(urn, urn + sizeof urn)), true);
  }
  Bytes ipco;
  for (const Bytes& p : props) ipco.insert(ipco.end(), p.begin(), p.end());
  Bytes ipma;
  Put32(ipma, uint32_t(items));
  for (int i = 0; i < items; ++i) {
    Put16(ipma, uint32_t(i + 1));
    ipma.push_back(uint8_t(assoc[size_t(i)].size()));
    ipma.insert(ipma.end(), assoc[size_t(i)].begin(), assoc[size_t(i)].end());
  }
  const Bytes iprp = Box("iprp", Cat({Box("ipco", ipco), FullBox("ipma", ipma)}));

  Bytes iinf;
  Put16(iinf, uint32_t(items));
  for (int i = 0; i < items; ++i) {
    Bytes infe{2, 0, 0, 0};
    Put16(infe, uint32_t(i + 1));
    Put16(infe, 0);
    PutType(infe, "av01");
    infe.push_back(0);
    iinf = Cat({iinf, Box("infe", infe)});
  }
  Bytes iref;
  if (withAlpha) {
    Bytes auxl;
    Put16(auxl, 2);
    Put16(auxl, 1);
    Put16(auxl, 1);
    iref = FullBox("iref", Box("auxl", auxl));
  }
  Bytes hdlr{0, 0, 0, 0};
  PutType(hdlr, "pict");
  hdlr.insert(hdlr.end(), 13, 0);
  Bytes pitm;
  Put16(pitm, 1);
  const Bytes ftyp = Box("ftyp", {'a', 'v', 'i', 'f', 0, 0, 0, 0, 'a', 'v', 'i', 'f', 'm', 'i', 'f', '1', 'm', 'i', 'a', 'f'});

  // The item locations point into the media data after the meta box, whose size does not depend
  // on their values.
  auto meta = [&](uint32_t mdatBody) {
    Bytes iloc{0x44, 0x00};  // 4-byte offsets and lengths, no base offset
    Put16(iloc, uint32_t(items));
    uint32_t at = mdatBody;
    for (int i = 0; i < items; ++i) {
      const Bytes& d = i == 0 ? color.av1.data : alpha.av1.data;
      Put16(iloc, uint32_t(i + 1));
      Put16(iloc, 0);
      Put16(iloc, 1);
      Put32(iloc, at);
      Put32(iloc, uint32_t(d.size()));
      at += uint32_t(d.size());
    }
    return FullBox("meta", Cat({FullBox("hdlr", hdlr), FullBox("pitm", pitm), FullBox("iloc", iloc),
                                FullBox("iinf", iinf), iref, iprp}));
  };
  const uint32_t mdatBody = uint32_t(ftyp.size() + meta(0).size() + 8);
  const Bytes mdat = Box("mdat", Cat({color.av1.data, alpha.av1.data}));
  return Cat({ftyp, meta(mdatBody), mdat});
}

inline Bytes Lsel(int layer) {
  Bytes b;
  Put16(b, uint32_t(layer));
  return Box("lsel", b);
}
inline Bytes A1op(int op) { return Box("a1op", {uint8_t(op)}); }

}  // namespace avif_fixtures
