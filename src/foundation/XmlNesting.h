#pragma once
// A cheap pre-scan of an XML text's element nesting. Boost's XML reader
// descends one C++ call level per nested element, so a text of a few hundred
// kilobytes of "<a>" (from a device, or a damaged side file) could overflow
// the stack; texts nested deeper than a small bound are refused before they
// reach it.
//
// Stateless; safe from any thread.

#include <string_view>

// Every message body and side file of the system nests three levels.
inline constexpr int kMaxXmlNestingDepth = 32;

// True when no element of `text` opens deeper than `maxDepth` levels.
// Comments, processing instructions, CDATA sections, declarations and
// quoted attribute values are skipped, so a '<' inside them does not count.
// The scan stops at the first zero byte, as the XML reader does. A text that
// is not well-formed may pass: the reader then refuses it itself.
bool XmlNestingWithin(std::string_view text, int maxDepth);
