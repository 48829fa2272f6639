/*
 * Reads and writes the hash cache as XML: a Root holding Device elements (a mac attribute), each
 * holding File elements with path and hash and, when stamped, size and modified. CReader reads the
 * text in one forward pass, keeping the roles of the open elements on a stack. Each File start tag
 * found directly under a Device, under the first top-level Root, goes to the sink with the
 * device's mac and the file's attributes. Everything else is skipped, but its character references
 * are still decoded so a broken one fails the read. WriteHashCacheText builds the same shape and
 * hands it to the sink in pieces of at least kPieceBytes.
 */
#include "store/detail/HashCacheFile.h"

#include <utf8.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "foundation/CVRLog.h"
#include "foundation/TextHelpers.h"
#include "foundation/XmlText.h"
#include "store/SyncDefaults.h"

namespace hash_cache {
namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
// The writer hands its buffer on once it reaches this size; the extra 64 KiB reserved lets the
// entry that crosses the line be added before the buffer is handed on.
constexpr size_t kPieceBytes = 1024 * 1024;

// ---- Reading ------------------------------------------------------------

bool IsSpace(char c) {
    // Only these four count as blanks; any other control byte is a name character.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The characters of names, as for the tree's reader: an element's name
// ends only at white space, '/', '>' or '?'; an attribute's also at '<',
// '=' and '!'.
bool IsElementNameChar(char c) {
    return !IsSpace(c) && c != '/' && c != '>' && c != '?';
}

bool IsAttributeNameChar(char c) {
    return IsElementNameChar(c) && c != '<' && c != '=' && c != '!';
}

// `code` at the end of `out` in UTF-8's byte layout (surrogates included,
// which makes a text that is not UTF-8, as the tree's reader did). False
// for a value beyond U+10FFFF.
bool AppendCodePoint(unsigned long code, std::string* out) {
    // For example U+00E9 takes the second branch: 0xC0 | (0xE9 >> 6) is 0xC3 and 0x80 | (0xE9 &
    // 0x3F) is 0xA9.
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x110000) {
        out->push_back(static_cast<char>(0xF0 | (code >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        return false;
    }
    return true;
}

bool IsAscii(std::string_view text) {
    // Every byte is ORed in, so one byte of 0x80 or more sets the high bit; an empty text counts
    // as ASCII.
    unsigned char any = 0;
    for (char c : text) {
        any |= static_cast<unsigned char>(c);
    }
    return any < 0x80;
}

// What an open element is to the cache.
enum class ERole : unsigned char { eRoot, eDevice, eFile, eOther };

// One pass over the text; see ReadHashCacheText. One use, one thread.
class CReader {
public:
    // The text and the sink are held by reference and must outlive Run; the views handed to the
    // sink point into the text or into the reader's buffers.
    CReader(std::string_view text, const StampedEntrySink& sink) : m_text(text), m_sink(sink) {}

    bool Run(std::string* error) {
        const bool read = Document();
        if (!read) {
            *error = m_error + " (byte " + std::to_string(m_at) + ")";
        }
        return read;
    }

private:
    bool Fail(const char* what) {
        m_error = what;
        return false;
    }
    bool AtEnd() const { return m_at >= m_text.size(); }
    // m_at never passes the end, so compare does not throw; near the end the shorter tail simply
    // compares unequal.
    bool Next(std::string_view what) const { return m_text.compare(m_at, what.size(), what) == 0; }
    void SkipSpaces() {
        while (!AtEnd() && IsSpace(m_text[m_at])) {
            ++m_at;
        }
    }
    // Moves past the next `terminator`.
    bool SkipPast(std::string_view terminator) {
        const size_t found = m_text.find(terminator, m_at);
        if (found == std::string_view::npos) {
            // The offset in the error then names the end of the data.
            m_at = m_text.size();
            return Fail("unexpected end of data");
        }
        m_at = found + terminator.size();
        return true;
    }
    template <typename NameChar>
    std::string_view Name(NameChar isNameChar) {
        const size_t start = m_at;
        while (!AtEnd() && isNameChar(m_text[m_at])) {
            ++m_at;
        }
        // May be empty; each caller decides whether that is an error.
        return m_text.substr(start, m_at - start);
    }

    bool Document() {
        // Checked over the whole file before anything is sent to the sink.
        if (m_text.find('\0') != std::string_view::npos) {
            return Fail("the file holds a NUL byte");
        }
        // A UTF-8 byte order mark is taken only at the very start.
        if (Next("\xEF\xBB\xBF")) {
            m_at += 3;
        }
        for (;;) {
            if (m_open.empty()) {
                SkipSpaces();
                // An empty or blank text is read successfully and yields no entries.
                if (AtEnd()) {
                    return true;
                }
                // Outside all elements only markup may stand; bare text there fails the read.
                if (m_text[m_at] != '<') {
                    return Fail("expected <");
                }
            } else {
                // Text inside an element says nothing to the cache, but a
                // broken character reference in it makes the file
                // malformed.
                const size_t tag = m_text.find('<', m_at);
                if (tag == std::string_view::npos) {
                    m_at = m_text.size();
                    return Fail("unexpected end of data");
                }
                const std::string_view text = m_text.substr(m_at, tag - m_at);
                // The decoded result goes to m_scratch and is thrown away; only a failure matters.
                if (text.find('&') != std::string_view::npos && !Decode(text, &m_scratch)) {
                    return false;
                }
                // Node is always called at a '<'.
                m_at = tag;
            }
            if (!Node()) {
                return false;
            }
        }
    }

    // At a '<'.
    bool Node() {
        if (Next("</")) {
            // A closing tag with nothing open fails; otherwise it pops whatever role is innermost.
            if (m_open.empty()) {
                return Fail("expected element name");
            }
            m_at += 2;
            (void)Name(IsElementNameChar);  // not checked against the open one
            SkipSpaces();
            if (AtEnd() || m_text[m_at] != '>') {
                return Fail("expected >");
            }
            ++m_at;
            m_open.pop_back();
            return true;
        }
        // Each end is looked for behind its opening: "<?>" or "<!-->"
        // does not end itself.
        if (Next("<?")) {
            m_at += 2;
            return SkipPast("?>");
        }
        if (Next("<!--")) {
            m_at += 4;
            return SkipPast("-->");
        }
        if (Next("<![CDATA[")) {
            m_at += 9;
            return SkipPast("]]>");
        }
        // The keyword must be followed by a blank; "<!DOCTYPEx" falls through to the plain "<!"
        // case and ends at the first '>'.
        if (Next("<!DOCTYPE") && m_at + 9 < m_text.size() && IsSpace(m_text[m_at + 9])) {
            return DocumentType();
        }
        if (Next("<!")) {
            m_at += 2;
            return SkipPast(">");
        }
        // Any other '<' is a start tag; "< x" fails in Element with an empty name.
        ++m_at;
        return Element();
    }

    // A DOCTYPE, whose brackets may hold '>'.
    bool DocumentType() {
        // Skips "<!DOCTYPE" and the blank checked by Node. A bracketed part is passed over by
        // depth, '>' inside it included; quotes are not honoured. After the loop m_at sits on the
        // closing ']', and the for step moves past it.
        for (m_at += 10; !AtEnd(); ++m_at) {
            if (m_text[m_at] == '>') {
                ++m_at;
                return true;
            }
            if (m_text[m_at] != '[') {
                continue;
            }
            int depth = 1;
            while (depth > 0) {
                if (++m_at >= m_text.size()) {
                    return Fail("unexpected end of data");
                }
                depth += m_text[m_at] == '[' ? 1 : m_text[m_at] == ']' ? -1 : 0;
            }
        }
        return Fail("unexpected end of data");
    }

    ERole RoleOf(std::string_view name) {
        if (m_open.empty()) {
            // Only the first top-level Root is read; a later one is eOther, so its Devices are
            // ignored.
            if (name == "Root" && !m_rootTaken) {
                m_rootTaken = true;
                return ERole::eRoot;
            }
            return ERole::eOther;
        }
        switch (m_open.back()) {
            case ERole::eRoot:
                // Roles are granted only to direct children: a File outside a Device, or inside a
                // File, is eOther.
                return name == "Device" ? ERole::eDevice : ERole::eOther;
            case ERole::eDevice:
                return name == "File" ? ERole::eFile : ERole::eOther;
            default:
                return ERole::eOther;
        }
    }

    // After the '<' of a start tag.
    bool Element() {
        const std::string_view name = Name(IsElementNameChar);
        if (name.empty()) {
            return Fail("expected element name");
        }
        const ERole role = RoleOf(name);
        // The file slots are reset for every element, so one File's values never carry into the
        // next; the mac is cleared only at a new Device and stays for its File children.
        m_path.reset();
        m_hash.reset();
        m_size.reset();
        m_modified.reset();
        if (role == ERole::eDevice) {
            m_mac.clear();
        }
        bool macSeen = false;
        SkipSpaces();
        // The attribute list ends at the first character that cannot start a name, such as '>',
        // '/' or '?'.
        while (!AtEnd() && IsAttributeNameChar(m_text[m_at])) {
            const std::string_view attribute = Name(IsAttributeNameChar);
            SkipSpaces();
            if (AtEnd() || m_text[m_at] != '=') {
                return Fail("expected =");
            }
            ++m_at;
            SkipSpaces();
            if (AtEnd() || (m_text[m_at] != '"' && m_text[m_at] != '\'')) {
                return Fail("expected ' or \"");
            }
            const char quote = m_text[m_at++];
            const size_t end = m_text.find(quote, m_at);
            if (end == std::string_view::npos) {
                m_at = m_text.size();
                return Fail("expected ' or \"");
            }
            const std::string_view raw = m_text.substr(m_at, end - m_at);
            m_at = end + 1;
            // The first of a name counts, as for the tree's reader; every
            // value's references must be sound.
            std::string* scratch = &m_scratch;
            std::optional<std::string_view>* kept = nullptr;
            // A repeated mac is decoded into m_scratch, so the first one stays; a Device without a
            // mac leaves m_mac empty.
            if (role == ERole::eDevice && attribute == "mac" && !macSeen) {
                macSeen = true;
                scratch = &m_mac;
            } else if (role == ERole::eFile && attribute == "path" && !m_path) {
                scratch = &m_pathText;
                kept = &m_path;
            } else if (role == ERole::eFile && attribute == "hash" && !m_hash) {
                scratch = &m_hashText;
                kept = &m_hash;
            } else if (role == ERole::eFile && attribute == "size" && !m_size) {
                scratch = &m_sizeText;
                kept = &m_size;
            } else if (role == ERole::eFile && attribute == "modified" && !m_modified) {
                scratch = &m_modifiedText;
                kept = &m_modified;
            }
            // The mac is always copied into m_mac, since it must outlast the Device's start tag,
            // while file values may stay views into the text.
            if (scratch == &m_mac) {
                if (!Decode(raw, &m_mac)) {
                    return false;
                }
            } else if (!Value(raw, scratch, kept)) {
                return false;
            }
            SkipSpaces();
        }
        bool empty = false;
        if (!AtEnd() && m_text[m_at] == '>') {
            ++m_at;
        } else if (!AtEnd() && m_text[m_at] == '/' && m_at + 1 < m_text.size() &&
                   m_text[m_at + 1] == '>') {
            m_at += 2;
            empty = true;
        } else {
            return Fail("expected >");
        }
        // The entry goes out at the start tag, before any children; a File's children get the
        // eFile role's default and are ignored.
        if (role == ERole::eFile) {
            Emit();
        }
        // A self-closed element is never pushed, so it needs no closing tag.
        if (!empty) {
            m_open.push_back(role);
        }
        return true;
    }

    // The value of `raw` in `*value` (when given): `raw` itself when it
    // holds no reference, else decoded into `*scratch`.
    bool Value(std::string_view raw, std::string* scratch, std::optional<std::string_view>* value) {
        // With no reference the view points into the text itself and nothing is copied.
        if (raw.find('&') == std::string_view::npos) {
            if (value != nullptr) {
                *value = raw;
            }
            return true;
        }
        if (!Decode(raw, scratch)) {
            return false;
        }
        // Otherwise it points into `*scratch`, which the next element's value of the same
        // attribute overwrites; a sink that keeps values must copy them.
        if (value != nullptr) {
            *value = std::string_view(*scratch);
        }
        return true;
    }

    // `raw` with its references replaced; an unknown one stays as it is.
    bool Decode(std::string_view raw, std::string* out) {
        out->clear();
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '&') {
                out->push_back(raw[i]);
                continue;
            }
            static const struct {
                std::string_view reference;
                char character;
            } kNamed[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'},
                          {"&apos;", '\''}};
            bool named = false;
            for (const auto& entity : kNamed) {
                if (raw.compare(i, entity.reference.size(), entity.reference) == 0) {
                    out->push_back(entity.character);
                    i += entity.reference.size() - 1;
                    named = true;
                    break;
                }
            }
            if (named) {
                continue;
            }
            // A lone '&', or an unknown name such as "&nbsp;", is kept as a literal '&' and the
            // characters after it are copied as plain text.
            if (i + 1 >= raw.size() || raw[i + 1] != '#') {
                out->push_back('&');
                continue;
            }
            const bool hex = i + 2 < raw.size() && raw[i + 2] == 'x';
            const unsigned long base = hex ? 16 : 10;
            size_t at = i + (hex ? 3 : 2);
            unsigned long code = 0;
            // Hexadecimal letters count in decimal references too (times
            // ten), as for the tree's reader.
            for (; at < raw.size() && HexDigitValue(raw[at]) >= 0; ++at) {
                code = code * base + static_cast<unsigned long>(HexDigitValue(raw[at]));
            }
            if (!AppendCodePoint(code, out)) {
                return Fail("invalid numeric character entity");
            }
            // The ';' must follow the last digit directly.
            if (at >= raw.size() || raw[at] != ';') {
                return Fail("expected ;");
            }
            // The loop's ++i then steps past the ';'.
            i = at;
        }
        return true;
    }

    void Emit() {
        // A File without a path is reported under strUnknownFileName; one without a hash gets an
        // empty digest.
        const std::string_view path = m_path ? *m_path : std::string_view(strUnknownFileName);
        const std::string_view hash = m_hash ? *m_hash : std::string_view();
        if (!IsAscii(path) && !utf8::is_valid(path.begin(), path.end())) {
            CVRLog::LogData("Hash cache: a path of device " + m_mac +
                            " is not valid UTF-8; its entry is skipped");
            // Only this entry is dropped; the read goes on.
            return;
        }
        FileStamp stamp;
        // The stamp is given only when both numbers are present and parse; otherwise the entry
        // still goes out, with no stamp.
        const bool stamped = m_size && m_modified && ParseDecimal(*m_size, stamp.size) &&
                             ParseSignedDecimal(*m_modified, stamp.modifiedNs);
        m_sink(m_mac, path, hash, stamped ? &stamp : nullptr);
    }

    // A number written by the writer: decimal digits only (a '-' first for
    // the signed one), within the type.
    static bool ParseDecimal(std::string_view text, uint64_t& value) {
        // Twenty digits is the length of UINT64_MAX, 18446744073709551615.
        if (text.empty() || text.size() > 20) {
            return false;
        }
        value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') {
                return false;
            }
            const uint64_t digit = static_cast<uint64_t>(c - '0');
            // Keeps value * 10 + digit within range. With value 1844674407370955161, digit 5 gives
            // (UINT64_MAX - 5) / 10 = 1844674407370955161, not larger, so the number
            // 18446744073709551615 is taken; digit 6 gives a limit one lower and is refused.
            if (value > (UINT64_MAX - digit) / 10) {
                return false;
            }
            value = value * 10 + digit;
        }
        return true;
    }
    static bool ParseSignedDecimal(std::string_view text, int64_t& value) {
        // "-" alone leaves an empty text and fails; "+5" fails on its '+'. INT64_MIN cannot be
        // read, its magnitude being above INT64_MAX.
        const bool negative = !text.empty() && text.front() == '-';
        uint64_t magnitude = 0;
        if (!ParseDecimal(negative ? text.substr(1) : text, magnitude) ||
            magnitude > static_cast<uint64_t>(INT64_MAX)) {
            return false;
        }
        value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        return true;
    }

    const std::string_view m_text;
    const StampedEntrySink& m_sink;
    // The offset of the next unread byte.
    size_t m_at = 0;
    std::string m_error;
    // Roles of the open elements, the innermost last.
    std::vector<ERole> m_open;
    bool m_rootTaken = false;
    // The device being read, and the attributes of the file being read.
    std::string m_mac;
    std::optional<std::string_view> m_path;
    std::optional<std::string_view> m_hash;
    std::optional<std::string_view> m_size;
    std::optional<std::string_view> m_modified;
    // One buffer per attribute, so the decoded values of one File do not overwrite each other
    // before Emit.
    std::string m_pathText;
    std::string m_hashText;
    std::string m_sizeText;
    std::string m_modifiedText;
    // Values nobody reads, decoded only to check their references.
    std::string m_scratch;
};

// ---- Writing ------------------------------------------------------------

bool NeedsEscaping(std::string_view value) {
    for (char c : value) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Control bytes and every byte from 0x7F up, so all non-ASCII UTF-8, take the escaping
        // path as well as the five markup characters.
        if (byte < 0x20 || byte >= 0x7F || c == '<' || c == '>' || c == '&' || c == '"' ||
            c == '\'') {
            return true;
        }
    }
    // A value of spaces only needs escaping too.
    return value.find_first_not_of(' ') == std::string_view::npos;
}

// `value` as the tree's writer put it between quotes.
void AppendValue(std::string& out, std::string_view value) {
    // An empty value writes nothing between the quotes.
    if (value.empty()) {
        return;
    }
    if (!NeedsEscaping(value)) {
        out.append(value.data(), value.size());
        return;
    }
    std::string escaped;
    if (value.find_first_not_of(' ') == std::string_view::npos) {
        // A value of spaces only keeps them through a reader's trimming.
        escaped = "&#32;" + std::string(value.size() - 1, ' ');
    } else {
        for (char c : value) {
            switch (c) {
                case '<': escaped += "&lt;"; break;
                case '>': escaped += "&gt;"; break;
                case '&': escaped += "&amp;"; break;
                case '"': escaped += "&quot;"; break;
                case '\'': escaped += "&apos;"; break;
                default: escaped.push_back(c); break;
            }
        }
    }
    // Every escaped value, non-ASCII or control bytes included, goes through MakeXml10Carriable
    // after the markup characters are replaced.
    out += MakeXml10Carriable(escaped);
}

bool HoldsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

}  // namespace

bool ReadHashCacheText(std::string_view text, const EntrySink& sink, std::string* error) {
    const StampedEntrySink stamped = [&sink](const std::string& mac, std::string_view path,
                                             std::string_view digest, const FileStamp*) {
        // Stamps are dropped for sinks that take only mac, path and digest.
        sink(mac, path, digest);
    };
    return CReader(text, stamped).Run(error);
}

bool ReadStampedHashCacheText(std::string_view text, const StampedEntrySink& sink,
                              std::string* error) {
    return CReader(text, sink).Run(error);
}

bool WriteHashCacheText(const CDigestCache& cache, const AtomicFileSink& sink) {
    std::string out;
    out.reserve(kPieceBytes + 64 * 1024);
    out += kDeclaration;
    bool written = true;
    const auto pass = [&out, &written, &sink]() {
        if (out.size() >= kPieceBytes) {
            // After the first failed call `written` stays false and short-circuits every later
            // call, while the text is still built.
            written = written && sink(out.data(), out.size());
            out.clear();
        }
    };
    bool rootOpen = false;
    cache.ForEach([&](const std::string& mac, const CDeviceDigests& digests) {
        // A NUL in the mac drops the whole device and all its entries.
        if (HoldsNul(mac)) {
            CVRLog::LogData("Hash cache: device MAC holds a NUL; its digests are not saved");
            return;
        }
        // Root is opened at the first device kept; with none, the document is "<Root/>".
        if (!rootOpen) {
            out += "<Root>";
            rootOpen = true;
        }
        out += "<Device mac=\"";
        AppendValue(out, mac);
        out += '"';
        bool filesOpen = false;
        digests.ForEachStamped([&](std::string_view path, std::string_view digest,
                                   const FileStamp* stamp) {
            // Only this entry is dropped. The start tag is closed with '>' only at the first kept
            // entry, so a device left with no entries is self-closed.
            if (HoldsNul(path) || HoldsNul(digest)) {
                CVRLog::LogData("Hash cache: an entry of device " + mac +
                                " holds a NUL; it is not saved");
                return;
            }
            if (!filesOpen) {
                out += '>';
                filesOpen = true;
            }
            out += "<File path=\"";
            AppendValue(out, path);
            out += "\" hash=\"";
            AppendValue(out, digest);
            if (stamp != nullptr) {
                out += "\" size=\"";
                // Both numbers go out as plain decimals, the form ParseDecimal and
                // ParseSignedDecimal read back.
                out += std::to_string(stamp->size);
                out += "\" modified=\"";
                out += std::to_string(stamp->modifiedNs);
            }
            out += "\"/>";
            pass();
        });
        out += filesOpen ? "</Device>" : "/>";
    });
    out += rootOpen ? "</Root>" : "<Root/>";
    // The last piece, which may be smaller than kPieceBytes, goes out only if every earlier piece
    // was taken.
    return written && sink(out.data(), out.size());
}

}  // namespace hash_cache
