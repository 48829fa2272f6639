#pragma once
// Reading and writing the two small XML index files of the store (the hash
// cache and the per-device browsed-files registries). Both use the same
// conventions: UTF-8, one "Root" element, everything in attributes, written
// by the property-tree writer without indentation and replaced atomically so
// a crash never leaves half a file behind.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

#include "foundation/XmlElementScanner.h"

namespace index_files {

// Our files nest three deep (Root, Device, File). The property-tree reader
// recurses once per level, so anything far deeper is refused before parsing
// rather than risking the stack on a damaged or planted file.
constexpr std::size_t kMaxIndexXmlDepth = 32;

// False when some element of `text` opens more than `maxDepth` levels deep.
// Only counts tags (quoted attribute values, comments, CDATA, processing
// instructions and declarations are skipped); malformed text that it cannot
// follow is left for the parser to report.
bool XmlNestingWithin(std::string_view text, std::size_t maxDepth);

enum class EIndexRead {
    kNoFile,     // the file did not open: nothing to read, not an error
    kRead,       // `tree` holds the document (possibly empty)
    kMalformed,  // logged; `tree` is empty
};

// Parses `text` with whitespace trimming into `tree`. A parse failure, a NUL
// byte anywhere or a too deep document logs `incorrectLine` directly followed by the reason and
// gives kMalformed.
EIndexRead ParseIndexText(const std::string& text, const char* incorrectLine,
                          boost::property_tree::ptree& tree);

// Reads `file` whole into `text` (kRead; the text is not checked yet). A
// file that does not exist gives kNoFile silently; one that exists but
// cannot be opened or read is logged and gives kNoFile as well, so the
// caller starts empty.
EIndexRead ReadIndexFileText(const boost::filesystem::path& file, std::string& text);

// Reads `file` as ReadIndexFileText does and parses it as ParseIndexText
// does.
EIndexRead ReadIndexFile(const boost::filesystem::path& file, const char* incorrectLine,
                         boost::property_tree::ptree& tree);

// The declaration line every index file starts with, its line break
// included; the elements follow on one line.
inline constexpr std::string_view kIndexDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// The exact bytes of `tree`: the declaration line with encoding "utf-8", a
// line break, then all elements on one line.
std::string FormatIndexTree(const boost::property_tree::ptree& tree);

// Writes FormatIndexTree(tree) to `file` atomically with mode 0600. False
// (logged) when `file` is empty or cannot be written; the previous file then
// stays as it was.
bool WriteIndexFile(const boost::filesystem::path& file, const boost::property_tree::ptree& tree);

// The same for the bytes of a file written without a tree.
bool WriteIndexText(const boost::filesystem::path& file, const std::string& bytes);

// True when `text` may go into a file we write: a NUL would end the document
// for the reader and so lose every entry after it.
inline bool IsStorableText(std::string_view text) {
    return text.find('\0') == std::string_view::npos;
}

// `wide` (one code point per character) as a path. False when it holds a
// value that is no Unicode character.
bool WideToPath(const std::wstring& wide, boost::filesystem::path& out);

// Calls `visit` for every Root/Device/File entry of `document`, in file
// order, with the device's "mac" (default empty), the entry's "path"
// (default "unknownFilename") and the entry's node for its other
// attributes. An entry whose path is not valid UTF-8 is skipped with a log
// line that begins with `owner`.
using FileEntryVisitor = std::function<void(
    const std::string& mac, const boost::filesystem::path& path,
    const boost::property_tree::ptree& file)>;
void ForEachFileEntry(const boost::property_tree::ptree& document, const char* owner,
                      const FileEntryVisitor& visit);

// The same entries read from the text without a document tree: `visit`
// gets what ForEachFileEntry would give for the tree ParseIndexText makes of
// `text`, the entry's attributes in place of its node. kRead when
// ParseIndexText would accept the text; kMalformed (logged as it logs) when
// it would refuse it, `visit` then perhaps called for entries before the
// fault, which the caller drops.
using FileEntryAttributesVisitor =
    std::function<void(const std::string& mac, const boost::filesystem::path& path,
                       const std::vector<xmlscan::Attribute>& attributes)>;
EIndexRead ForEachFileEntryOfText(std::string_view text, const char* incorrectLine,
                                  const char* owner, const FileEntryAttributesVisitor& visit);

}  // namespace index_files
