/*
 * Keeps a colour gradient as a doubly linked list of keys, each holding its colour in both RGB and
 * HSL form, and evaluates it at a position in 0..1. AddKey inserts in position order, but Load
 * appends keys in stream order. Evaluate holds the end keys' colours outside the key range and
 * blends the two keys around t, in HSL or RGB according to m_hsl. BuildPalette samples Evaluate
 * 256 times and reuses a result across the interval Evaluate reports as constant.
 */
#include "foundation/gradient/gradient.h"

#include "foundation/gradient/colour_convert.h"
#include "stream/serial.h"

#include <cstring>
#include <new>

namespace tc {
namespace {

// The blend between two key values: a * v^3 + 3uv * m + b * u^3 with m = b + weight (a - b).
float blend(float a, float b, float weight, float u, float v)
{
    // The weights v^3, 3uv and u^3 add up to 1 when u + v = 1, so the curve runs from a to b.
    // Example: a 1, b 0 and weight 0.5 give middle 0.5; at u 0.5 the result is 0.125 + 0.375 =
    // 0.5.
    float middle = b + weight * (a - b);
    return a * v * v * v + 3.0f * u * v * middle + b * u * u * u;
}

void writeFloat(CVI_OStream& stream, float value)
{
    // The float goes through the stream's 32-bit operator bit for bit, so readFloat gets back the
    // identical value.
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    stream << bits;
}

float readFloat(CVI_IStream& stream)
{
    std::uint32_t bits;
    stream >> bits;
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

}  // namespace

CV_ColourGradient::CV_ColourGradient()
{
    Publish<CVI_ColourGradient>(this);
    Publish<CVI_Serializable>(this);
    Publish<CVI_Named>(this);
}

CV_ColourGradient::~CV_ColourGradient() { ClearKeys(); }

void CV_ColourGradient::ClearKeys()
{
    Node* node = m_head;
    m_head = m_tail = nullptr;
    while (node) {
        Node* next = node->next;
        CV_Free(node);
        node = next;
    }
}

void CV_ColourGradient::Insert(const CV_GradientKey& key, Node* before)
{
    Node* node = static_cast<Node*>(CV_CheckAlloc(CV_Alloc(sizeof(Node))));
    node->key = key;
    node->next = before;
    // With no successor, the node goes after the tail; a null prev makes it the new head.
    node->prev = before ? before->prev : m_tail;
    if (node->prev)
        node->prev->next = node;
    else
        m_head = node;
    if (before)
        before->prev = node;
    else
        m_tail = node;
}

void CV_ColourGradient::AddKey(float position, const CV_Colour& colour, float weight)
{
    CV_GradientKey key;
    key.position = position;
    key.r = colour.r;
    key.g = colour.g;
    key.b = colour.b;
    key.a = colour.a;
    key.weight = weight;
    RgbToHsl(colour, key.hue, key.saturation, key.lightness);
    // The walk passes every key at or before the position, so a key with an equal position lands
    // after the existing ones, and a NaN position lands at the tail.
    Node* before = m_head;
    while (before && !(before->key.position > position)) before = before->next;
    Insert(key, before);
}

void CV_ColourGradient::GetKeys(CV_TypedArray<CV_GradientKey>& keys)
{
    keys.Clear();
    for (Node* node = m_head; node; node = node->next) keys.Append(node->key);
}

void CV_ColourGradient::KeyColour(const CV_GradientKey& key, CV_Colour& colour) const
{
    // HSL mode goes through HslToRgb, which clamps and sets alpha to 1. RGB mode copies the key's
    // channels unclamped.
    if (m_hsl) {
        HslToRgb(key.hue, key.saturation, key.lightness, colour);
        return;
    }
    colour.r = key.r;
    colour.g = key.g;
    colour.b = key.b;
    colour.a = key.a;
}

void CV_ColourGradient::Evaluate(float t, CV_Colour* colour, CV_ConstancyInterval* interval)
{
    if (!colour) CV_Throw(CV_E_POINTER);
    CV_ConstancyInterval unused;
    if (!interval) interval = &unused;
    *colour = CV_Colour{0.0f, 0.0f, 0.0f, 0.0f};
    // No keys, or one: the same colour everywhere.
    if (!m_head) {
        interval->Widen(0.0f, 1.0f);
        return;
    }
    if (m_head == m_tail) {
        KeyColour(m_head->key, *colour);
        interval->Widen(0.0f, 1.0f);
        return;
    }
    if (t <= m_head->key.position) {
        KeyColour(m_head->key, *colour);
        interval->Widen(0.0f, m_head->key.position);
        return;
    }
    if (t >= m_tail->key.position) {
        KeyColour(m_tail->key, *colour);
        interval->Widen(m_tail->key.position, 1.0f);
        return;
    }
    // The key at or before t (the head at the latest, whatever order loaded keys are in).
    Node* k0 = m_tail->prev;
    while (k0->prev && k0->key.position > t) k0 = k0->prev;
    // The search starts before the tail and stops at the head, so it ends even when loaded keys
    // are unsorted. Example: with keys 0.2, 0.5 and 0.9 and t 0.3, it steps back from 0.5 to 0.2,
    // giving u = 0.1 / 0.3.
    const CV_GradientKey& a = k0->key;
    const CV_GradientKey& b = k0->next->key;
    float u = (t - a.position) / (b.position - a.position);
    float v = 1.0f - u;
    if (m_hsl) {
        HslToRgb(blend(a.hue, b.hue, a.weight, u, v), blend(a.saturation, b.saturation, a.weight, u, v),
                 blend(a.lightness, b.lightness, a.weight, u, v), *colour);
    } else {
        colour->r = Clamp01(blend(a.r, b.r, a.weight, u, v));
        colour->g = Clamp01(blend(a.g, b.g, a.weight, u, v));
        colour->b = Clamp01(blend(a.b, b.b, a.weight, u, v));
        colour->a = Clamp01(blend(a.a, b.a, a.weight, u, v));
    }
    // A blended colour changes with t, so only t itself is reported as constant.
    interval->Widen(t, t);
}

void CV_ColourGradient::BuildPalette(CV_UInt32* palette)
{
    if (!palette) CV_Throw(CV_E_POINTER);
    CV_ConstancyInterval interval;
    CV_UInt32 value = 0;
    for (int i = 0; i < 256; ++i) {
        float position = static_cast<float>(i) / 256.0f;
        // Evaluate runs only when the position leaves the interval of the last result. Positions
        // run from 0 to 255/256, so 1.0 is never sampled.
        if (!interval.Contains(position)) {
            interval.Reset();
            CV_Colour colour{0.0f, 0.0f, 0.0f, 0.0f};
            Evaluate(position, &colour, &interval);
            value = PaletteEntry(colour);
        }
        palette[i] = value;
    }
}

void CV_ColourGradient::Save(CVI_OStream* stream)
{
    *stream << static_cast<std::uint8_t>(m_hsl);
    for (Node* node = m_head; node; node = node->next) {
        *stream << static_cast<std::uint8_t>(1);
        const CV_GradientKey& key = node->key;
        for (float value : {key.position, key.hue, key.saturation, key.lightness, key.r, key.g, key.b, key.a, key.weight})
            writeFloat(*stream, value);
    }
    *stream << static_cast<std::uint8_t>(0);
}

void CV_ColourGradient::Load(CVI_IStream* stream)
{
    std::uint8_t flag;
    *stream >> flag;
    // The mode flag is set before the keys are cleared. If a marker other than 0 or 1 turns up,
    // the keys read so far stay in the list.
    m_hsl = flag;
    ClearKeys();
    for (;;) {
        std::uint8_t marker;
        *stream >> marker;
        if (marker == 0) break;
        if (marker != 1) CV_Throw(CV_E_FAIL);
        CV_GradientKey key;
        key.position = readFloat(*stream);
        key.hue = readFloat(*stream);
        key.saturation = readFloat(*stream);
        key.lightness = readFloat(*stream);
        key.r = readFloat(*stream);
        key.g = readFloat(*stream);
        key.b = readFloat(*stream);
        key.a = readFloat(*stream);
        key.weight = readFloat(*stream);
        // Keys are appended without sorting, which is why Evaluate's search copes with any order.
        Insert(key, nullptr);
    }
}

}  // namespace tc
