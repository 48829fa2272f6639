/*
 * Shared reading and writing of the XML index files held as Boost property trees. ReadIndexFile
 * loads a file's bytes and passes them to ParseIndexText, which refuses text with a NUL or too
 * deep a nesting before read_xml sees it. Every reader clears the tree first, so any result but
 * kRead leaves it empty. WriteIndexFile formats through FormatIndexTree and replaces the file
 * through WriteFileAtomically. ForEachFileEntry walks Root, Device and File elements for callers
 * such as the hash cache.
 */
#include "store/detail/IndexFileXml.h"

#include <errno.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include <boost/property_tree/xml_parser.hpp>

#include "foundation/AtomicFile.h"
#include "foundation/CVRLog.h"
#include "foundation/XmlText.h"
#include "foundation/XmlNesting.h"
#include "store/SyncDefaults.h"
#include "foundation/TextHelpers.h"

namespace index_files {

bool XmlNestingWithin(std::string_view text, std::size_t maxDepth) {
    // Adapts the size_t depth used here to the int the shared checker takes.
    return ::XmlNestingWithin(text, static_cast<int>(maxDepth));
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
    // Checked on the raw text, so an over-deep file is refused before any tree is built.
    if (!XmlNestingWithin(text, kMaxIndexXmlDepth)) {
        CVRLog::LogData(std::string(incorrectLine) + "elements nest deeper than " +
                        std::to_string(kMaxIndexXmlDepth) + " levels");
        return EIndexRead::kMalformed;
    }
    try {
        std::istringstream in(text);
        boost::property_tree::read_xml(in, tree, boost::property_tree::xml_parser::trim_whitespace);
    } catch (const boost::property_tree::xml_parser_error& error) {
        // Clearing again drops whatever read_xml put in before it threw, keeping the
        // empty-on-failure rule.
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
        // A file that does not exist is the normal first start and goes unlogged. Any other open
        // failure is logged. Both return kNoFile, so the caller starts empty.
        if (errno != ENOENT) {
            CVRLog::LogData("Can't open index file \"" + file.string() + "\": " +
                            ::strerror(errno) + "; starting empty");
        }
        return EIndexRead::kNoFile;
    }
    // Opened in binary mode so the bytes reach the parser unchanged.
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
    // An indent count of 0 writes no indentation, and the declaration names utf-8.
    boost::property_tree::write_xml(
        out, tree, boost::property_tree::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    // A stored name that XML cannot carry must not make the whole file
    // unreadable at the next start.
    return MakeXml10Carriable(out.str());
}

bool WriteIndexFile(const boost::filesystem::path& file, const boost::property_tree::ptree& tree) {
    if (file.empty()) {
        CVRLog::LogData("Can't write index file: no path was set");
        return false;
    }
    std::string bytes;
    try {
        // A formatting failure is logged and leaves the existing file untouched, since nothing is
        // written.
        bytes = FormatIndexTree(tree);
    } catch (const std::exception& error) {
        CVRLog::LogData("Can't write index file \"" + file.string() + "\": " + error.what());
        return false;
    }
    // Only this server's user: the files name the devices by their MACs,
    // which is all a paired device is known by.
    return WriteFileAtomically(file.string(), bytes, 0600);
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

void ForEachFileEntry(const boost::property_tree::ptree& document, const char* owner,
                      const FileEntryVisitor& visit) {
    const auto root = document.get_child_optional("Root");
    if (!root) {
        return;
    }
    for (const auto& device : *root) {
        if (device.first != "Device") {
            continue;
        }
        // A missing mac reads as empty, and that one value is handed with every File of this
        // Device.
        const std::string mac = device.second.get<std::string>("<xmlattr>.mac", "");
        for (const auto& file : device.second) {
            if (file.first != "File") {
                continue;
            }
            const std::string pathText =
                file.second.get<std::string>("<xmlattr>.path", strUnknownFileName);
            boost::filesystem::path path;
            // An empty path text is not converted and reaches visit as an empty path. A non-empty
            // text whose conversion fails is cleared here so the check below skips it.
            if (!pathText.empty() && !WideToPath(utf8_to_utf16(pathText), path)) {
                path.clear();
            }
            if (path.empty() && !pathText.empty()) {
                CVRLog::LogData(std::string(owner) + ": a path of device " + mac +
                                " is not valid UTF-8; its entry is skipped");
                continue;
            }
            visit(mac, path, file.second);
        }
    }
}

}  // namespace index_files
