// The built-in English texts of the language table and its numbered messages, in the order the
// table is built from them (the order decides which texts share a hash chain, and so the order
// in which a pack stores them).
#pragma once

#include "tarncore/base.h"

namespace tc {

struct DefaultMessage {
    CV_UInt32 id;
    const CV_WChar* text;
};

inline constexpr CV_UInt32 kDefaultMessageCount = 15;
inline constexpr CV_UInt32 kDefaultTextCount = 197;

extern const DefaultMessage kDefaultMessages[kDefaultMessageCount];
// Pairwise different; each is its own English text.
extern const CV_WChar* const kDefaultTexts[kDefaultTextCount];

}  // namespace tc
