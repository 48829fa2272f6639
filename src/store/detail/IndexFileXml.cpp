#include "store/detail/IndexFileXml.h"

#include <errno.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include <boost/property_tree/xml_parser.hpp>

#include "foundation/AtomicFile.h"
#include "foundation/CVRLog.h"
#include "foundation/XmlNesting.h"
#include "foundation/TextHelpers.h"

namespace index_files {

bool XmlNestingWithin(std::string_view text, std::size_t maxDepth) {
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
