#pragma once
// The nesting bound of received message bodies (see foundation/XmlNesting.h).

#include <string_view>

#include "foundation/XmlNesting.h"

namespace xmlfields {

// Every message of the protocol nests three levels (Root, record, entry).
inline constexpr int kMaxXmlDepth = kMaxXmlNestingDepth;

inline bool NestingWithin(std::string_view text, int maxDepth) {
    return XmlNestingWithin(text, maxDepth);
}

}  // namespace xmlfields
