#pragma once
// A cheap pre-scan of a received body's element nesting. Boost's XML reader
// descends one C++ call level per nested element, so a device could crash
// the process with a body of a few hundred kilobytes of "<a>"; bodies
// nested deeper than a small bound are refused before they reach it.
//
// Stateless; safe from any thread.

#include <string_view>

namespace xmlfields {

// Every message of the protocol nests three levels (Root, record, entry).
inline constexpr int kMaxXmlDepth = 32;

// True when no element of `text` opens deeper than `maxDepth` levels.
// Comments, processing instructions, CDATA sections, declarations and
// quoted attribute values are skipped, so a '<' inside them does not count.
// The scan stops at the first zero byte, as the XML reader does. A body that
// is not well-formed may pass: the reader then refuses it itself.
bool NestingWithin(std::string_view text, int maxDepth);

}  // namespace xmlfields
