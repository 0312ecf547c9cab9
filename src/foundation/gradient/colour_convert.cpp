/*
 * Converts colours between HSL and RGB for the gradient, and packs an RGB colour into a palette
 * entry. HslToRgb builds the two hexcone bounds m1 and m2, then picks a hue sector. RgbToHsl does
 * the reverse. PaletteEntry uses the same truncating helper as HslToRgb.
 */
#include "foundation/gradient/colour_convert.h"

namespace tc {
namespace {

// x truncated toward zero, as the processor's truncating conversion gives it: a value outside
// the 32-bit range, or not a number, becomes the "integer indefinite" 0x80000000.
CV_Int32 truncate(float x)
{
    if (x > -2147483648.0f && x < 2147483648.0f) return static_cast<CV_Int32>(x);
    return static_cast<CV_Int32>(0x80000000u);
}

}  // namespace

void HslToRgb(float hue, float saturation, float lightness, CV_Colour& colour)
{
    float s = Clamp01(saturation);
    float l = Clamp01(lightness);
    float m2;
    if (l == 0.0f)
        m2 = 0.0f;
    else if (l < 0.5f)
        m2 = l * (1.0f + s);
    else
        m2 = l + s - l * s;
    // Only zero lightness gets here, because S and L are clamped and any positive L gives m2 > 0;
    // alpha keeps its old value.
    if (m2 <= 0.0f) {
        colour.r = colour.g = colour.b = 0.0f;
        return;
    }
    float m1 = 2.0f * l - m2;
    float h = hue * 6.0f;
    // Sectors 0 to 6 only; anything else (a hue outside 0..7/6, or not a number) selects none.
    CV_Int32 sector = (h > -1.0f && h < 7.0f) ? truncate(h) : -1;
    // Example: L 0.5 and S 1 give m2 1 and m1 0. Hue 0.25 gives h 1.5, sector 1 and f 0.5, so fall
    // is 0.5 and the colour is R 0.5, G 1, B 0.
    float f = h - static_cast<float>(sector);
    float rise = m1 + f * (m2 - m1);
    float fall = m2 - f * (m2 - m1);
    switch (sector) {
    case 0:
    // Sector 6 covers hue 1, which is what RgbToHsl returns for pure red. An h in (-1, 0)
    // truncates to sector 0 with a negative f.
    case 6: colour.r = m2, colour.g = rise, colour.b = m1; break;
    case 1: colour.r = fall, colour.g = m2, colour.b = m1; break;
    case 2: colour.r = m1, colour.g = m2, colour.b = rise; break;
    case 3: colour.r = m1, colour.g = fall, colour.b = m2; break;
    case 4: colour.r = rise, colour.g = m1, colour.b = m2; break;
    case 5: colour.r = m2, colour.g = m1, colour.b = fall; break;
    default: break;
    }
    colour.a = 1.0f;
    colour.r = Clamp01(colour.r);
    colour.g = Clamp01(colour.g);
    colour.b = Clamp01(colour.b);
    colour.a = Clamp01(colour.a);
}

void RgbToHsl(const CV_Colour& colour, float& hue, float& saturation, float& lightness)
{
    const float r = colour.r, g = colour.g, b = colour.b;
    float max = r, min = r;
    if (g > max) max = g;
    if (b > max) max = b;
    if (g < min) min = g;
    if (b < min) min = b;
    lightness = (max + min) / 2.0f;
    hue = saturation = 0.0f;
    if (lightness < 0.0f) return;
    float d = max - min;
    if (d <= 0.0f) return;
    saturation = lightness <= 0.5f ? d / (max + min) : d / (2.0f - max - min);
    // Offsets 1, 3 and 5 place the hue within its sector. Pure red (1, 0, 0) gets 5 + bd = 6, so
    // hue 1. R 1, G 0, B 0.5 gets 5.5, so hue 0.9167.
    float rd = (max - r) / d, gd = (max - g) / d, bd = (max - b) / d;
    if (r == max)
        hue = g == min ? 5.0f + bd : 1.0f - gd;
    else if (g == max)
        hue = b == min ? 1.0f + rd : 3.0f - bd;
    else
        hue = r == min ? 3.0f + gd : 5.0f - rd;
    hue /= 6.0f;
}

CV_UInt32 PaletteEntry(const CV_Colour& colour)
{
    // Masking keeps only the low byte, so a channel above 1 wraps: 1.2 gives 306, which becomes
    // 50.
    auto byte = [](float x) { return static_cast<CV_UInt32>(truncate(x * 255.0f)) & 0xFFu; };
    return byte(colour.r) | byte(colour.g) << 8 | byte(colour.b) << 16;
}

}  // namespace tc
