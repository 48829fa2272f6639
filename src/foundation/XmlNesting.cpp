/*
 * Scans the text once by index, counting depth and nodes without reading names. Each '<' is
 * classed by its prefix: comments, CDATA, processing instructions and "<!" nodes are skipped to
 * their terminator, closing tags lower the depth, and start tags are walked quote-aware to count
 * attributes and spot a closing "/>". An unterminated construct jumps to the end of the text, so
 * the scan never fails on bad syntax.
 */
#include "foundation/XmlNesting.h"

namespace {

// Index just past `terminator` searched from `from`, or text.size().
size_t SkipPast(std::string_view text, size_t from, std::string_view terminator) {
    const size_t at = text.find(terminator, from);
    // Not finding the terminator ends the scan: "<!-- a" moves the index to text.size().
    return at == std::string_view::npos ? text.size() : at + terminator.size();
}

bool StartsAt(std::string_view text, size_t at, std::string_view prefix) {
    return text.substr(at, prefix.size()) == prefix;
}

}  // namespace

XmlShape CheckXmlShape(std::string_view text, int maxDepth, size_t maxNodes) {
    const size_t zero = text.find('\0');
    if (zero != std::string_view::npos) {
        text = text.substr(0, zero);
    }

    int depth = 0;
    size_t nodes = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        // Comments count as nodes; CDATA, instructions and declarations do not.
        if (StartsAt(text, i, "<!--")) {
            if (++nodes > maxNodes) {
                return XmlShape::eTooManyNodes;
            }
            i = SkipPast(text, i + 4, "-->");
        } else if (StartsAt(text, i, "<![CDATA[")) {
            i = SkipPast(text, i + 9, "]]>");
        } else if (StartsAt(text, i, "<?")) {
            i = SkipPast(text, i + 2, "?>");
        } else if (StartsAt(text, i, "<!")) {
            i = SkipPast(text, i + 2, ">");
        } else if (StartsAt(text, i, "</")) {
            // Stays at zero, so a stray closing tag cannot lend room to later elements.
            if (depth > 0) {
                --depth;
            }
            i = SkipPast(text, i + 2, ">");
        } else {
            // Counted on entry, so "<a/>" one level too deep is refused even though it closes at
            // once.
            if (++depth > maxDepth) {
                return XmlShape::eTooDeep;
            }
            if (++nodes > maxNodes) {
                return XmlShape::eTooManyNodes;
            }
            // Walk the start tag honouring quotes, so "/>" or ">" inside an
            // attribute value neither ends the tag nor closes the element,
            // and each '=' outside them is one attribute.
            char quote = 0;
            char previous = 0;
            ++i;
            while (i < text.size()) {
                const char c = text[i];
                if (quote != 0) {
                    if (c == quote) {
                        quote = 0;
                    }
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    if (++nodes > maxNodes) {
                        return XmlShape::eTooManyNodes;
                    }
                } else if (c == '>') {
                    // A "/>" undoes the rise made for this element.
                    if (previous == '/') {
                        --depth;
                    }
                    ++i;
                    break;
                }
                previous = c;
                ++i;
            }
        }
    }
    return XmlShape::eWithin;
}

// Uses the default maxNodes, the largest size_t, so no node count can stop it.
bool XmlNestingWithin(std::string_view text, int maxDepth) {
    return CheckXmlShape(text, maxDepth) == XmlShape::eWithin;
}
