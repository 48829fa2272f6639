#include "store/detail/IndexFileXml.h"

#include <errno.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include <boost/property_tree/xml_parser.hpp>

#include "foundation/AtomicFile.h"
#include "foundation/CVRLog.h"
#include "foundation/TextHelpers.h"

namespace index_files {

namespace {

// Position just past `terminator` at or after `from`, or npos.
std::size_t SkipPast(std::string_view text, std::size_t from, std::string_view terminator) {
    const std::size_t at = text.find(terminator, from);
    return at == std::string_view::npos ? at : at + terminator.size();
}

bool StartsWithAt(std::string_view text, std::size_t at, std::string_view prefix) {
    return text.compare(at, prefix.size(), prefix) == 0;
}

}  // namespace

bool XmlNestingWithin(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        std::size_t next;
        if (StartsWithAt(text, i, "<!--")) {
            next = SkipPast(text, i + 4, "-->");
        } else if (StartsWithAt(text, i, "<![CDATA[")) {
            next = SkipPast(text, i + 9, "]]>");
        } else if (StartsWithAt(text, i, "<?")) {
            next = SkipPast(text, i + 2, "?>");
        } else if (StartsWithAt(text, i, "<!") || StartsWithAt(text, i, "</")) {
            if (text[i + 1] == '/' && depth > 0) {
                --depth;
            }
            next = SkipPast(text, i + 2, ">");
        } else {
            // An opening tag: find its '>' outside quoted attribute values.
            std::size_t j = i + 1;
            char quote = 0;
            for (; j < text.size(); ++j) {
                const char c = text[j];
                if (quote != 0) {
                    if (c == quote) {
                        quote = 0;
                    }
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (j >= text.size()) {
                return true;  // unterminated: the parser reports it
            }
            if (text[j - 1] != '/') {
                ++depth;
                if (depth > maxDepth) {
                    return false;
                }
            }
            next = j + 1;
        }
        if (next == std::string_view::npos) {
            return true;
        }
        i = next;
    }
    return true;
}

EIndexRead ParseIndexText(const std::string& text, const char* incorrectLine,
                          boost::property_tree::ptree& tree) {
    tree.clear();
    // The parser takes a NUL for the end of the text and would silently drop
    // whatever follows it.
    if (!IsStorableText(text)) {
        CVRLog::LogData(std::string(incorrectLine) + "the file holds a NUL byte");
        return EIndexRead::kMalformed;
    }
    if (!XmlNestingWithin(text, kMaxIndexXmlDepth)) {
        CVRLog::LogData(std::string(incorrectLine) + "elements nest deeper than " +
                        std::to_string(kMaxIndexXmlDepth) + " levels");
        return EIndexRead::kMalformed;
    }
    try {
        std::istringstream in(text);
        boost::property_tree::read_xml(in, tree, boost::property_tree::xml_parser::trim_whitespace);
    } catch (const boost::property_tree::xml_parser_error& error) {
        tree.clear();
        CVRLog::LogData(std::string(incorrectLine) + error.message());
        return EIndexRead::kMalformed;
    } catch (const std::exception& error) {
        tree.clear();
        CVRLog::LogData(std::string(incorrectLine) + error.what());
        return EIndexRead::kMalformed;
    }
    return EIndexRead::kRead;
}

EIndexRead ReadIndexFile(const boost::filesystem::path& file, const char* incorrectLine,
                         boost::property_tree::ptree& tree) {
    tree.clear();
    std::ifstream in(file.string(), std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        if (errno != ENOENT) {
            CVRLog::LogData("Can't open index file \"" + file.string() + "\": " +
                            ::strerror(errno) + "; starting empty");
        }
        return EIndexRead::kNoFile;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        // A folder in the file's place opens but does not read.
        CVRLog::LogData("Can't read index file \"" + file.string() + "\"; starting empty");
        return EIndexRead::kNoFile;
    }
    return ParseIndexText(text, incorrectLine, tree);
}

std::string FormatIndexTree(const boost::property_tree::ptree& tree) {
    std::ostringstream out;
    boost::property_tree::write_xml(
        out, tree, boost::property_tree::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    return out.str();
}

bool WriteIndexFile(const boost::filesystem::path& file, const boost::property_tree::ptree& tree) {
    if (file.empty()) {
        CVRLog::LogData("Can't write index file: no path was set");
        return false;
    }
    std::string bytes;
    try {
        bytes = FormatIndexTree(tree);
    } catch (const std::exception& error) {
        CVRLog::LogData("Can't write index file \"" + file.string() + "\": " + error.what());
        return false;
    }
    return WriteFileAtomically(file.string(), bytes, 0666);
}

bool WideToPath(const std::wstring& wide, boost::filesystem::path& out) {
    try {
        // Through UTF-8 ourselves: Boost's own wide conversion follows the
        // process locale, which is plain ASCII under a service manager.
        out = boost::filesystem::path(utf16_to_utf8(wide));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace index_files
