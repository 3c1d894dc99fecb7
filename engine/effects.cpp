#include "engine/effects.h"

void SetEffectDefaults(TEffectSettings& fx, const std::string& programFolder) {
  fx = TEffectSettings();
  fx.WatermarkFile = programFolder + "logo.png";
}

TIESize ComputeResizeTarget(const TEffectSettings&, int32_t w, int32_t h) { return {w, h}; }

TIEPoint ComputePlacement(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t x, int32_t y) { return {x, y}; }

void ApplyEffects(const TEffectSettings&, TImageView&, TImageVect&) {}
