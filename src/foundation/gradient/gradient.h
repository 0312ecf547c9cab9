// CV_ColourGradient (ClassId 0x1000D): a named, serialisable gradient of colour keys. BuildPalette
// goes through the virtual Evaluate, so a derived class sees every evaluation.
//
// Stored form (after the object reference header), little-endian:
//   hsl flag (u8, 0 = RGB, 1 = HSL)
//   per key, in list order: 01 | position hue saturation lightness R G B A weight (9 x f32)
//   00
// so a gradient of n keys takes 2 + 37 n bytes. Loading empties the key list and appends the
// stored keys in their stored order (not sorted again). A key marker other than 00 or 01 is
// refused with E_FAIL.
#pragma once

#include "tarncore/gradient.h"
#include "tarncore/named.h"
#include "tarncore/stream.h"

namespace tc {

class CV_ColourGradient : public CVI_ColourGradient, public CVI_Serializable, public CV_NamedObject {
public:
    CV_ColourGradient();
    ~CV_ColourGradient() override;

    void Evaluate(float position, CV_Colour* colour, CV_ConstancyInterval* interval) override;
    void BuildPalette(CV_UInt32* palette) override;
    void SetHslMode(bool hsl) override { m_hsl = hsl ? 1 : 0; }
    bool GetHslMode() override { return m_hsl != 0; }
    void ClearKeys() override;
    void AddKey(float position, const CV_Colour& colour, float weight) override;
    void GetKeys(CV_TypedArray<CV_GradientKey>& keys) override;

    void Load(CVI_IStream* stream) override;
    void Save(CVI_OStream* stream) override;

private:
    struct Node {
        CV_GradientKey key;
        Node* prev;
        Node* next;
    };
    // Links a new node holding `key` in front of `before` (at the tail when null).
    void Insert(const CV_GradientKey& key, Node* before);
    // The colour of a key as the ends and a single key return it.
    void KeyColour(const CV_GradientKey& key, CV_Colour& colour) const;

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    CV_Byte m_hsl = 1;
};

}  // namespace tc
