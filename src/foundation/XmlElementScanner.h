#pragma once
// Reads an XML text element by element, the way the readers of messages, of
// the store's index files and of the hash cache (Boost's property-tree
// reader, trimming white space, keeping comments) read it, without building
// a document tree: a list body, a registry or a hash cache of hundreds of
// thousands of entries then costs the entries the caller keeps, not a tree
// node per element and attribute.
//
// The same texts are accepted and refused as by the tree reader, character
// for character:
//   - an optional UTF-8 byte-order mark, then any number of top-level
//     nodes; text outside every element is refused; an empty text is a
//     document without elements;
//   - element names run to white space, '/', '>' or '?'; attribute names to
//     white space or one of ! / < = > ?; values are quoted with ' or ";
//   - closing tags are not compared with their opening tag;
//   - "<?xml " declarations and other processing instructions, comments,
//     CDATA sections, DOCTYPE (with its bracketed subset) and other "<!"
//     nodes are skipped but must be terminated;
//   - in attribute values and text, &amp; &apos; &quot; &gt; &lt; and
//     numeric references &#N; / &#xN; are expanded (digits are read as
//     hexadecimal in both forms, the value wraps like an unsigned long, and
//     one above U+10FFFF or a missing ';' refuses the text); any other '&'
//     stays as it is. Numeric references are written as UTF-8 without any
//     further check.
// The text ends at its first zero byte or at the end of the view.
//
// One thread at a time; holds a view of the text, which must outlive it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace xmlscan {

// One attribute as the tree reader would store it: its name and its value
// with references expanded.
struct Attribute {
    std::string_view name;
    std::string value;
};

// Told of every element in document order. `depth` is 1 for a top-level
// element. Attributes come in document order, repeated names included; the
// views and strings are valid only during the call.
class IElementVisitor {
public:
    virtual ~IElementVisitor() = default;
    // False ends the scan at once (ScanXml then returns false).
    virtual bool OnElementStart(int depth, std::string_view name,
                                const std::vector<Attribute>& attributes) = 0;
    // The element opened at `depth` is closed (at once for "<a/>").
    virtual void OnElementEnd(int depth) = 0;
};

// The first element called `name` among those opened at one depth (below
// the one the caller follows), as the tree reading's first-child look-up
// finds it. Tell it of every element opened at that depth (Enter) and of
// every end at that depth (Leave).
class CFirstElement {
public:
    explicit CFirstElement(std::string_view name) : m_name(name) {}

    // True when the element just opened is the first of the name, which
    // stays Inside() until its end.
    bool Enter(std::string_view name) {
        m_inside = !m_seen && name == m_name;
        m_seen = m_seen || m_inside;
        return m_inside;
    }
    void Leave() { m_inside = false; }
    bool Inside() const { return m_inside; }

private:
    const std::string_view m_name;
    bool m_seen = false;
    bool m_inside = false;
};

// The value of the first attribute called `name`, as the tree reading keeps
// it (the first of repeated names), or nullptr.
const std::string* FindAttribute(const std::vector<Attribute>& attributes, std::string_view name);

// Scans the whole text and tells `visitor` of its elements. True when the
// tree reader would accept the text; false with `error` (a short reason and
// the byte offset) when it would refuse it, or when the visitor ended the
// scan. A visitor may have been told of elements before a refusal: the
// caller drops what it gathered then.
bool ScanXml(std::string_view text, IElementVisitor& visitor, std::string& error);

// Why a text was refused and the byte offset where the scan stopped, for a
// caller that words its own log line.
struct ScanError {
    std::string reason;
    size_t offset = 0;
};
bool ScanXml(std::string_view text, IElementVisitor& visitor, ScanError& error);

}  // namespace xmlscan
