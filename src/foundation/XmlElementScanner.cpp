/*
 * Walks the text once with a single cursor, m_pos, held by CScanner. Run loops over top-level and
 * nested content and hands each '<' to ParseNode, which skips comments, processing instructions,
 * CDATA and "<!" nodes or calls ParseElement. ParseElement reads attributes through ParseAttribute
 * and Expand, then tells the visitor. The nesting depth is a local of Run passed by reference, so
 * only Run and ParseElement change it. Every refusal goes through Fail, which records the reason
 * and current offset in the caller's ScanError and returns false for the callers to pass straight
 * up.
 */
#include "foundation/XmlElementScanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "foundation/TextHelpers.h"

namespace xmlscan {
namespace {

// The four XML white-space characters; any other byte below 0x20 counts as part of a name.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Characters that end an element name (besides white space and the end).
bool IsElementNameChar(char c) {
    return c != '\0' && !IsSpace(c) && c != '/' && c != '>' && c != '?';
}

// Unlike element names, attribute names also end at '!', '<' and '=', so "<a b=1>" yields the
// attribute name "b" and then refuses the unquoted value.
bool IsAttributeNameChar(char c) {
    switch (c) {
        case '\0':
        case '!':
        case '/':
        case '<':
        case '=':
        case '>':
        case '?':
            return false;
        default:
            return !IsSpace(c);
    }
}

// Holds one scan's state; ScanXml builds a fresh one per call, and Run is called once.
class CScanner {
public:
    CScanner(std::string_view text, IElementVisitor& visitor, ScanError& error)
        : m_text(text), m_visitor(visitor), m_error(error) {}

    // After the optional byte-order mark at offset 0, depth 0 accepts only '<' or the end. For
    // example, "</a>" at the top level reaches ParseElement at '/', gets an empty name and is
    // refused with "expected element name".
    bool Run() {
        if (Peek(0) == '\xEF' && Peek(1) == '\xBB' && Peek(2) == '\xBF') {
            m_pos = 3;
        }
        // 0 outside every element; raised when ParseElement opens an element with '>', lowered at
        // each closing tag.
        int depth = 0;
        for (;;) {
            SkipSpace();
            const char c = Peek(0);
            if (depth == 0) {
                if (c == '\0') {
                    return true;
                }
                if (c != '<') {
                    return Fail("expected <");
                }
                ++m_pos;
                if (!ParseNode(depth)) {
                    return false;
                }
                continue;
            }
            // Inside an element, a '<' is either a closing tag or any nested node.
            if (c == '<') {
                if (Peek(1) == '/') {
                    // Closing tag: its name is skipped, not compared.
                    m_pos += 2;
                    SkipWhile(IsElementNameChar);
                    SkipSpace();
                    if (Peek(0) != '>') {
                        return Fail("expected >");
                    }
                    ++m_pos;
                    // Reported with the depth before it is lowered, which is the depth the element
                    // was opened at.
                    m_visitor.OnElementEnd(depth);
                    --depth;
                    continue;
                }
                ++m_pos;
                if (!ParseNode(depth)) {
                    return false;
                }
                continue;
            }
            // An element still open when the text ends.
            if (c == '\0') {
                return Fail("unexpected end of data");
            }
            // Text of the element: only its references can make it wrong.
            if (!Expand(nullptr, '<')) {
                // Expand stops at the next '<' or the end; the loop then meets it as c.
                return false;
            }
        }
    }

private:
    // Gives '\0' past the end; since ScanXml cuts the text at its first zero byte, '\0' here only
    // ever means the end.
    char Peek(size_t ahead) const {
        const size_t at = m_pos + ahead;
        return at < m_text.size() ? m_text[at] : '\0';
    }

    // Always false, so callers write `return Fail(...)`; the offset is where the cursor stood when
    // the scan was refused.
    bool Fail(const char* what) {
        m_error.reason = what;
        m_error.offset = m_pos;
        return false;
    }

    void SkipSpace() {
        while (IsSpace(Peek(0))) {
            ++m_pos;
        }
    }

    template <typename Pred>
    void SkipWhile(Pred pred) {
        while (pred(Peek(0))) {
            ++m_pos;
        }
    }

    // Skips to just after `terminator`; the end of the text first refuses.
    bool SkipPast(std::string_view terminator) {
        // Tries the terminator at each position in turn, so "-->" is found even right after a lone
        // '-'.
        for (;;) {
            bool match = true;
            for (size_t i = 0; i < terminator.size(); ++i) {
                if (Peek(i) != terminator[i]) {
                    match = false;
                    break;
                }
            }
            if (match) {
                m_pos += terminator.size();
                return true;
            }
            // No match and nothing left: an unterminated comment, CDATA or instruction.
            if (Peek(0) == '\0') {
                return Fail("unexpected end of data");
            }
            ++m_pos;
        }
    }

    // Past the end Peek yields '\0', which no word contains, so a word cut off by the end never
    // matches.
    bool Matches(size_t ahead, std::string_view word) const {
        for (size_t i = 0; i < word.size(); ++i) {
            if (Peek(ahead + i) != word[i]) {
                return false;
            }
        }
        return true;
    }

    // After '<' at `depth` (0 at the top level): one node of any kind. An
    // element that stays open raises `depth`.
    bool ParseNode(int& depth) {
        const char c = Peek(0);
        if (c == '?') {
            ++m_pos;
            // "<?xml " declarations and other processing instructions are
            // both skipped to their "?>".
            return SkipPast("?>");
        }
        if (c == '!') {
            if (Peek(1) == '-' && Peek(2) == '-') {
                m_pos += 3;
                return SkipPast("-->");
            }
            if (Peek(1) == '[' && Matches(2, "CDATA[")) {
                // The cursor is on '!', and "![CDATA[" is 8 characters.
                m_pos += 8;
                return SkipPast("]]>");
            }
            if (Peek(1) == 'D' && Matches(2, "OCTYPE") && IsSpace(Peek(8))) {
                // "!DOCTYPE" is 8 characters plus the white space required after it.
                m_pos += 9;
                return SkipDoctype();
            }
            // Any other "<!" node ends at its first '>', quotes or not.
            ++m_pos;
            while (Peek(0) != '>') {
                if (Peek(0) == '\0') {
                    return Fail("unexpected end of data");
                }
                ++m_pos;
            }
            ++m_pos;
            return true;
        }
        return ParseElement(depth);
    }

    // Ends at the first '>' outside brackets. In "<!DOCTYPE a [<!ENTITY b 'c'>]>", the '>' inside
    // the counted brackets does not end it.
    bool SkipDoctype() {
        while (Peek(0) != '>') {
            const char c = Peek(0);
            if (c == '\0') {
                return Fail("unexpected end of data");
            }
            ++m_pos;
            if (c != '[') {
                continue;
            }
            // Counts nested brackets, so "[[]]" closes only at its second ']'.
            int brackets = 1;
            while (brackets > 0) {
                const char inner = Peek(0);
                if (inner == '\0') {
                    return Fail("unexpected end of data");
                }
                if (inner == '[') {
                    ++brackets;
                } else if (inner == ']') {
                    --brackets;
                }
                ++m_pos;
            }
        }
        ++m_pos;
        return true;
    }

    bool ParseElement(int& depth) {
        // A name runs at least one character; "<>" or "< a>" is refused here.
        const size_t nameStart = m_pos;
        SkipWhile(IsElementNameChar);
        if (m_pos == nameStart) {
            return Fail("expected element name");
        }
        const std::string_view name = m_text.substr(nameStart, m_pos - nameStart);
        SkipSpace();
        // This element's attribute count; m_attributes may still be longer from an earlier
        // element.
        size_t count = 0;
        while (IsAttributeNameChar(Peek(0))) {
            if (!ParseAttribute(count)) {
                return false;
            }
            ++count;
        }
        // Drops entries left over from an earlier element: after one with 3 attributes, an element
        // with 1 shows the visitor a vector of size 1.
        m_attributes.resize(count);
        if (Peek(0) == '>') {
            ++m_pos;
            // Raised before the call, so a top-level element is reported at depth 1.
            ++depth;
            // A visitor's false becomes a refusal with the reason "stopped".
            return m_visitor.OnElementStart(depth, name, m_attributes) || Fail("stopped");
        }
        if (Peek(0) == '/') {
            ++m_pos;
            if (Peek(0) != '>') {
                return Fail("expected >");
            }
            ++m_pos;
            // "<a/>" leaves depth unchanged but is reported opened and closed at depth + 1.
            if (!m_visitor.OnElementStart(depth + 1, name, m_attributes)) {
                return Fail("stopped");
            }
            m_visitor.OnElementEnd(depth + 1);
            return true;
        }
        // Anything else after the attributes, such as "<a?>", is refused.
        return Fail("expected >");
    }

    // One attribute into m_attributes[index]; the vector keeps its strings
    // between elements so their buffers are reused.
    bool ParseAttribute(size_t index) {
        const size_t nameStart = m_pos;
        // The attribute name is a view into m_text, so it stays valid while the text does.
        ++m_pos;  // the first character is known to be a name character
        SkipWhile(IsAttributeNameChar);
        const std::string_view name = m_text.substr(nameStart, m_pos - nameStart);
        SkipSpace();
        if (Peek(0) != '=') {
            return Fail("expected =");
        }
        ++m_pos;
        SkipSpace();
        const char quote = Peek(0);
        if (quote != '\'' && quote != '"') {
            return Fail("expected ' or \"");
        }
        ++m_pos;
        // Grows only for an index never reached before; existing strings keep their buffers.
        if (m_attributes.size() <= index) {
            m_attributes.resize(index + 1);
        }
        Attribute& attribute = m_attributes[index];
        attribute.name = name;
        attribute.value.clear();
        if (!Expand(&attribute.value, quote)) {
            return false;
        }
        if (Peek(0) != quote) {
            return Fail("expected ' or \"");
        }
        ++m_pos;
        SkipSpace();
        return true;
    }

    // Reads characters up to `stop` (or the end) with references expanded,
    // into `out` when it is given; stops before the stopping character.
    bool Expand(std::string* out, char stop) {
        // No reference holds a quote or a '<', so where the stop lies is
        // known before the references are read.
        const size_t end = std::min(m_text.find(stop, m_pos), m_text.size());
        for (;;) {
            // A run without references goes in whole.
            const void* reference = std::memchr(m_text.data() + m_pos, '&', end - m_pos);
            const size_t run =
                reference != nullptr ? static_cast<size_t>(static_cast<const char*>(reference) -
                                                           m_text.data())
                                     : end;
            if (out != nullptr) {
                out->append(m_text.data() + m_pos, run - m_pos);
            }
            m_pos = run;
            const char c = Peek(0);
            // Stops before the stop character; the caller checks and consumes it.
            if (c == '\0' || c == stop) {
                return true;
            }
            // An '&' that starts no known reference falls through and is kept as a plain
            // character, so "&foo;" stays as it is.
            if (c == '&') {
                char replacement = '\0';
                size_t length = 0;
                if (Matches(1, "amp;")) {
                    replacement = '&';
                    length = 5;
                } else if (Matches(1, "apos;")) {
                    replacement = '\'';
                    length = 6;
                } else if (Matches(1, "quot;")) {
                    replacement = '"';
                    length = 6;
                } else if (Matches(1, "gt;")) {
                    replacement = '>';
                    length = 4;
                } else if (Matches(1, "lt;")) {
                    replacement = '<';
                    length = 4;
                } else if (Peek(1) == '#') {
                    if (!ExpandNumeric(out)) {
                        return false;
                    }
                    // ExpandNumeric has already moved past the ';'.
                    continue;
                }
                if (length != 0) {
                    if (out != nullptr) {
                        out->push_back(replacement);
                    }
                    m_pos += length;
                    continue;
                }
            }
            if (out != nullptr) {
                out->push_back(c);
            }
            ++m_pos;
        }
    }

    // At "&#": the reference's character as UTF-8.
    bool ExpandNumeric(std::string* out) {
        // The cursor moves past "&#" or "&#x" to the first digit.
        const bool hex = Peek(2) == 'x';
        m_pos += hex ? 3 : 2;
        const unsigned long base = hex ? 16 : 10;
        unsigned long code = 0;
        for (int digit = HexDigitValue(Peek(0)); digit >= 0; digit = HexDigitValue(Peek(0))) {
            code = code * base + static_cast<unsigned long>(digit);
            ++m_pos;
        }
        // A worked case: "&#x41;" reads 0x41 and appends 'A'; any value from 0x110000 up is
        // refused.
        if (code >= 0x110000) {
            return Fail("invalid numeric character entity");
        }
        if (out != nullptr) {
            AppendUtf8(*out, static_cast<uint32_t>(code));
        }
        if (Peek(0) != ';') {
            return Fail("expected ;");
        }
        ++m_pos;
        return true;
    }

    // The value picks 1 to 4 bytes. For example, 0xE9 falls below 0x800 and becomes 0xC3 0xA9, as
    // (0xE9 >> 6) is 3 and 0xE9 & 0x3F is 0x29.
    static void AppendUtf8(std::string& out, uint32_t code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    const std::string_view m_text;
    IElementVisitor& m_visitor;
    ScanError& m_error;
    size_t m_pos = 0;
    // Reused across elements and resized to each element's count before the visitor sees it.
    std::vector<Attribute> m_attributes;
};

}  // namespace

// Linear, first match wins; the pointer is into the vector the visitor was given, so it is valid
// only during that call.
const std::string* FindAttribute(const std::vector<Attribute>& attributes, std::string_view name) {
    for (const Attribute& attribute : attributes) {
        if (attribute.name == name) {
            return &attribute.value;
        }
    }
    return nullptr;
}

// Cuts at the first zero byte so that Peek's '\0' marks the end and nothing after it is read.
bool ScanXml(std::string_view text, IElementVisitor& visitor, ScanError& error) {
    const size_t zero = text.find('\0');
    if (zero != std::string_view::npos) {
        text = text.substr(0, zero);
    }
    CScanner scanner(text, visitor, error);
    return scanner.Run();
}

bool ScanXml(std::string_view text, IElementVisitor& visitor, std::string& error) {
    ScanError failure;
    if (ScanXml(text, visitor, failure)) {
        return true;
    }
    // The reason is worded with its offset, for example "expected > at byte 12".
    error = failure.reason + " at byte " + std::to_string(failure.offset);
    return false;
}

}  // namespace xmlscan
