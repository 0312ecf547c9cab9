// The colour conversions of the gradient: HSL (hexcone model) to RGB and back.
#pragma once

#include "tarncore/gradient.h"

namespace tc {

inline float Clamp01(float x)
{
    if (x < 0.0f) return 0.0f;
    if (x > 1.0f) return 1.0f;
    return x;
}

// Clamps S and L to 0..1 and writes R, G, B with alpha 1, all clamped to 0..1. A colour without
// lightness gives R = G = B = 0 and leaves alpha as it was, unclamped. A hue outside the six
// sectors (hue * 6 truncated toward zero outside 0..6) leaves R, G, B as they were.
void HslToRgb(float hue, float saturation, float lightness, CV_Colour& colour);
// Hue, saturation and lightness of R, G, B (alpha is ignored); hue is 0..1 for colours in 0..1.
void RgbToHsl(const CV_Colour& colour, float& hue, float& saturation, float& lightness);
// The palette entry of a colour: R, G and B times 255 truncated toward zero to one byte (a
// value beyond the 32-bit range, or not a number, gives 0), R + 256 G + 65536 B.
CV_UInt32 PaletteEntry(const CV_Colour& colour);

}  // namespace tc
