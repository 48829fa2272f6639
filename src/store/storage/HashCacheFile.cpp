/*
 * Streams the hash cache's XML in both directions without building a tree. Reading refuses NUL
 * bytes, then lets the XML scanner drive CEntryVisitor. The visitor keeps a stack of element roles
 * and turns each File directly under a Device of the first top-level Root into one sink call; the
 * stamp goes with it when both of its numbers parse. Writing walks the cache device by device and
 * opens tags lazily so that empty ones self-close. Values are escaped with AppendValue, and the
 * text reaches the sink in pieces of about kPieceBytes.
 */
#include "store/HashCacheFile.h"

#include <utf8.h>

#include <cstdint>
#include <vector>

#include "foundation/CVRLog.h"
#include "foundation/TextHelpers.h"
#include "foundation/XmlElementScanner.h"
#include "foundation/XmlText.h"
#include "store/SyncDefaults.h"

namespace hash_cache {
namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
constexpr size_t kPieceBytes = 1024 * 1024;

// ---- Reading ------------------------------------------------------------

bool IsAscii(std::string_view text) {
    // The bytes are ORed together: the high bit survives only if some byte is 0x80 or above, so
    // pure ASCII can skip the UTF-8 check.
    unsigned char any = 0;
    for (char c : text) {
        any |= static_cast<unsigned char>(c);
    }
    return any < 0x80;
}

// A number written by the writer: decimal digits only (a '-' first for the
// signed one), within the type.
bool ParseDecimal(std::string_view text, uint64_t& value) {
    // Text of more than 20 characters is refused outright, since UINT64_MAX has 20 digits.
    if (text.empty() || text.size() > 20) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // This refuses the digit that would carry past UINT64_MAX: "18446744073709551615" parses,
        // while "18446744073709551616" fails at its last digit.
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    return true;
}

bool ParseSignedDecimal(std::string_view text, int64_t& value) {
    const bool negative = !text.empty() && text.front() == '-';
    uint64_t magnitude = 0;
    // A lone "-" leaves an empty text and fails. The magnitude is held to INT64_MAX, so
    // -9223372036854775807 is read and -9223372036854775808 is refused.
    if (!ParseDecimal(negative ? text.substr(1) : text, magnitude) ||
        magnitude > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

// What an open element is to the cache.
enum class ERole : unsigned char { eRoot, eDevice, eFile, eOther };

// Follows the elements the scanner reports and hands on every File of a
// Device of the first top-level Root; see ReadHashCacheText. One use, one
// thread.
class CEntryVisitor : public xmlscan::IElementVisitor {
public:
    explicit CEntryVisitor(const StampedEntrySink& sink) : m_sink(sink) {}

    bool OnElementStart(int depth, std::string_view name,
                        const std::vector<xmlscan::Attribute>& attributes) override {
        const ERole role = RoleOf(depth, name);
        // The stack grows and shrinks with the scanner's nesting, so in RoleOf its top is the role
        // of the enclosing element.
        m_open.push_back(role);
        if (role == ERole::eDevice) {
            const std::string* mac = xmlscan::FindAttribute(attributes, "mac");
            // Each Device resets the MAC; a Device without a mac attribute reports its files under
            // an empty one.
            m_mac = mac != nullptr ? *mac : std::string();
        } else if (role == ERole::eFile) {
            Emit(attributes);
        }
        return true;
    }

    void OnElementEnd(int /*depth*/) override { m_open.pop_back(); }

private:
    ERole RoleOf(int depth, std::string_view name) {
        if (depth == 1) {
            // A second top-level Root, and everything inside it, is eOther and yields no entries.
            if (name == "Root" && !m_rootTaken) {
                m_rootTaken = true;
                return ERole::eRoot;
            }
            return ERole::eOther;
        }
        // Depth above 1 means a parent is open, so m_open is not empty here. A Device counts only
        // directly under the taken Root, and a File only directly under a Device.
        switch (m_open.back()) {
            case ERole::eRoot:
                return name == "Device" ? ERole::eDevice : ERole::eOther;
            case ERole::eDevice:
                return name == "File" ? ERole::eFile : ERole::eOther;
            default:
                return ERole::eOther;
        }
    }

    void Emit(const std::vector<xmlscan::Attribute>& attributes) {
        const std::string* pathValue = xmlscan::FindAttribute(attributes, "path");
        const std::string* hashValue = xmlscan::FindAttribute(attributes, "hash");
        const std::string_view path =
            pathValue != nullptr ? std::string_view(*pathValue) : std::string_view(strUnknownFileName);
        const std::string_view hash =
            hashValue != nullptr ? std::string_view(*hashValue) : std::string_view();
        if (!IsAscii(path) && !utf8::is_valid(path.begin(), path.end())) {
            CVRLog::LogData("Hash cache: a path of device " + m_mac +
                            " is not valid UTF-8; its entry is skipped");
            return;
        }
        const std::string* size = xmlscan::FindAttribute(attributes, "size");
        const std::string* modified = xmlscan::FindAttribute(attributes, "modified");
        FileStamp stamp;
        // Both attributes must be present and parse; otherwise the sink gets null, even though
        // stamp may already hold part of a value.
        const bool stamped = size != nullptr && modified != nullptr &&
                             ParseDecimal(*size, stamp.size) &&
                             ParseSignedDecimal(*modified, stamp.modifiedNs);
        m_sink(m_mac, path, hash, stamped ? &stamp : nullptr);
    }

    const StampedEntrySink& m_sink;
    // The role of every open element, outermost first.
    std::vector<ERole> m_open;
    bool m_rootTaken = false;
    // The device being read.
    std::string m_mac;
};

bool ReadText(std::string_view text, const StampedEntrySink& sink, std::string* error) {
    // The scanner ends a text at a NUL; the cache refuses it.
    if (text.find('\0') != std::string_view::npos) {
        *error = "the file holds a NUL byte (byte 0)";
        return false;
    }
    CEntryVisitor visitor(sink);
    xmlscan::ScanError failure;
    if (!xmlscan::ScanXml(text, visitor, failure)) {
        *error = failure.reason + " (byte " + std::to_string(failure.offset) + ")";
        return false;
    }
    return true;
}

// ---- Writing ------------------------------------------------------------

bool NeedsEscaping(std::string_view value) {
    for (char c : value) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '<' || c == '>' || c == '&' || c == '"' ||
            c == '\'') {
            return true;
        }
    }
    // A value made only of spaces (or an empty one) also counts here, for the "&#32;" rule.
    return value.find_first_not_of(' ') == std::string_view::npos;
}

// `value` as the tree's writer put it between quotes.
void AppendValue(std::string& out, std::string_view value) {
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
                // Control bytes and bytes from 0x7F up pass through unchanged here and are left to
                // MakeXml10Carriable below.
                default: escaped.push_back(c); break;
            }
        }
    }
    out += MakeXml10Carriable(escaped);
}

bool HoldsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

}  // namespace

bool ReadHashCacheText(std::string_view text, const EntrySink& sink, std::string* error) {
    // Adapts the plain sink by dropping the stamp; it captures sink by reference and is used only
    // within this call.
    const StampedEntrySink stamped = [&sink](const std::string& mac, std::string_view path,
                                             std::string_view digest, const FileStamp*) {
        sink(mac, path, digest);
    };
    return ReadText(text, stamped, error);
}

bool ReadStampedHashCacheText(std::string_view text, const StampedEntrySink& sink,
                              std::string* error) {
    return ReadText(text, sink, error);
}

bool WriteHashCacheText(const CDigestCache& cache, const AtomicFileSink& sink) {
    std::string out;
    // Room for a full piece plus slack for the entry that crosses kPieceBytes before pass() hands
    // the buffer on.
    out.reserve(kPieceBytes + 64 * 1024);
    out += kDeclaration;
    bool written = true;
    const auto pass = [&out, &written, &sink]() {
        if (out.size() >= kPieceBytes) {
            // Once a piece is refused, written stays false and later pieces are dropped without
            // calling the sink again, though out is still cleared.
            written = written && sink(out.data(), out.size());
            out.clear();
        }
    };
    bool rootOpen = false;
    cache.ForEach([&](const std::string& mac, const CDeviceDigests& digests) {
        // A skipped device leaves no trace: Root is opened only by the first device that is kept.
        if (HoldsNul(mac)) {
            CVRLog::LogData("Hash cache: device MAC holds a NUL; its digests are not saved");
            return;
        }
        if (!rootOpen) {
            out += "<Root>";
            rootOpen = true;
        }
        out += "<Device mac=\"";
        AppendValue(out, mac);
        out += '"';
        // The Device tag stays open until its first kept file; with none, "/>" closes it, as in
        // <Device mac="aa"/>.
        bool filesOpen = false;
        digests.ForEachStamped([&](std::string_view path, std::string_view digest,
                                   const FileStamp* stamp) {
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
                out += std::to_string(stamp->size);
                out += "\" modified=\"";
                out += std::to_string(stamp->modifiedNs);
            }
            out += "\"/>";
            // A piece is handed on only here, at the end of a File entry, so a flush never splits
            // a tag.
            pass();
        });
        out += filesOpen ? "</Device>" : "/>";
    });
    // An empty cache, or one in which every MAC holds a NUL, is written as the declaration and
    // <Root/>.
    out += rootOpen ? "</Root>" : "<Root/>";
    return written && sink(out.data(), out.size());
}

}  // namespace hash_cache
