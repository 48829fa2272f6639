#pragma once
// A cheap pre-scan of an XML text's shape. Boost's XML reader descends one
// C++ call level per nested element, so a text of a few hundred kilobytes of
// "<a>" (from a device, or a damaged side file) could overflow the stack; and
// it makes a tree node of a few hundred bytes for every element, attribute
// and comment, so a message body of 64 MiB of "<a/>" would cost gigabytes.
// Texts nested deeper, or holding more nodes, than a caller's bounds are
// refused before they reach it.
//
// Stateless; safe from any thread.

#include <cstddef>
#include <limits>
#include <string_view>

// Every message body and side file of the system nests three levels.
inline constexpr int kMaxXmlNestingDepth = 32;

enum class XmlShape {
    eWithin,
    eTooDeep,
    // More elements, attributes and comments than allowed.
    eTooManyNodes,
};

// Whether no element of `text` opens deeper than `maxDepth` levels and the
// text holds at most `maxNodes` elements, attributes and comments together
// (the nodes a tree reader makes). Comments, processing instructions, CDATA
// sections, declarations and quoted attribute values are skipped, so a '<'
// or '=' inside them does not count. The scan stops at the first zero byte,
// as the XML reader does, and at the first bound passed. A text that is not
// well-formed may pass: the reader then refuses it itself.
XmlShape CheckXmlShape(std::string_view text, int maxDepth,
                       size_t maxNodes = std::numeric_limits<size_t>::max());

// True when no element of `text` opens deeper than `maxDepth` levels (see
// CheckXmlShape; nodes are not counted).
bool XmlNestingWithin(std::string_view text, int maxDepth);
