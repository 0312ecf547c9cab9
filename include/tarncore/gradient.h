// The colour gradient: maps a position between 0 and 1 to a colour by blending between colour
// keys, and bakes that mapping into a 256-entry palette of 32-bit colours.
//
// Keys are kept sorted by position (keys of equal position in their order of insertion). Each
// key carries a weight that bends the blend towards one of its neighbours: between key K0 and
// the next key K1, with u the relative position and v = 1 - u, the colour is
//   c0 * v^3 + 3uv * M + c1 * u^3,   M = c1 + w0 * (c0 - c1)
// so weight 0 makes the middle of the blend follow K1 and weight 1 follows K0. The blend runs
// in RGB or (the default) in HSL space.
#pragma once

#include "tarncore/container.h"
#include "tarncore/object.h"

inline constexpr CV_ClassId CV_CLSID_ColourGradient = 0x1000D;

// R, G, B, A, each nominally 0..1.
struct CV_Colour {
    float r, g, b, a;
};

// One key, 36 bytes, in the order of its stored form.
struct CV_GradientKey {
    float position;
    float hue, saturation, lightness;  // computed from r, g, b when the key is added
    float r, g, b, a;
    float weight;
};
static_assert(sizeof(CV_GradientKey) == 36, "a key is nine floats");

// The positions at which a returned colour is known to stay the same: low <= x <= high.
// (-1, -1) is the empty interval.
struct CV_ConstancyInterval {
    float low = -1.0f;
    float high = -1.0f;

    bool IsEmpty() const { return low == -1.0f && high == -1.0f; }
    bool Contains(float x) const { return low <= x && x <= high; }
    void Reset() { low = high = -1.0f; }
    // Grows the interval to cover [from, to] as well.
    void Widen(float from, float to)
    {
        if (IsEmpty()) {
            low = from;
            high = to;
            return;
        }
        if (from < low) low = from;
        if (to > high) high = to;
    }
};

// ClassId 0x1000D; also publishes CVI_Serializable and CVI_Named. A new gradient has no keys
// and blends in HSL. One gradient is used by one thread at a time.
class CVI_ColourGradient : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10038;
    // The colour at `position`; `interval` (may be null) is widened to cover the positions at
    // which that colour stays the same.
    virtual void Evaluate(float position, CV_Colour* colour, CV_ConstancyInterval* interval) = 0;
    // 256 entries R + 256 G + 65536 B (fourth byte 0), entry i at position i / 256. Evaluates
    // only where the colour can change.
    virtual void BuildPalette(CV_UInt32* palette) = 0;
    virtual void SetHslMode(bool hsl) = 0;
    virtual bool GetHslMode() = 0;
    virtual void ClearKeys() = 0;
    // Inserts after every key whose position is not greater; colours outside 0..1 are stored
    // as given.
    virtual void AddKey(float position, const CV_Colour& colour, float weight) = 0;
    // Replaces the contents of `keys` with copies of the keys, in order.
    virtual void GetKeys(CV_TypedArray<CV_GradientKey>& keys) = 0;
};
