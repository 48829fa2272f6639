#include "store/IndexFileXml.h"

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
    return ::XmlNestingWithin(text, static_cast<int>(maxDepth));
}

namespace {

// What both readers refuse before they read a byte of XML (logged).
bool PassesIndexTextChecks(std::string_view text, const char* incorrectLine) {
    // The parser takes a NUL for the end of the text and would silently drop
    // whatever follows it.
    if (!IsStorableText(text)) {
        CVRLog::LogData(std::string(incorrectLine) + "the file holds a NUL byte");
        return false;
    }
    if (!XmlNestingWithin(text, kMaxIndexXmlDepth)) {
        CVRLog::LogData(std::string(incorrectLine) + "elements nest deeper than " +
                        std::to_string(kMaxIndexXmlDepth) + " levels");
        return false;
    }
    return true;
}

// An entry's "path" text as a path. False (logged with `owner`) when it is
// not valid UTF-8, and the entry is skipped.
bool DecodeEntryPath(const char* owner, const std::string& mac, const std::string& pathText,
                     boost::filesystem::path& path) {
    path.clear();
    if (!pathText.empty() && !WideToPath(utf8_to_utf16(pathText), path)) {
        path.clear();
    }
    if (path.empty() && !pathText.empty()) {
        CVRLog::LogData(std::string(owner) + ": a path of device " + mac +
                        " is not valid UTF-8; its entry is skipped");
        return false;
    }
    return true;
}

}  // namespace

EIndexRead ParseIndexText(const std::string& text, const char* incorrectLine,
                          boost::property_tree::ptree& tree) {
    tree.clear();
    if (!PassesIndexTextChecks(text, incorrectLine)) {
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

EIndexRead ReadIndexFileText(const boost::filesystem::path& file, std::string& text) {
    text.clear();
    std::ifstream in(file.string(), std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        if (errno != ENOENT) {
            CVRLog::LogData("Can't open index file \"" + file.string() + "\": " +
                            ::strerror(errno) + "; starting empty");
        }
        return EIndexRead::kNoFile;
    }
    text.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        // A folder in the file's place opens but does not read.
        CVRLog::LogData("Can't read index file \"" + file.string() + "\"; starting empty");
        text.clear();
        return EIndexRead::kNoFile;
    }
    return EIndexRead::kRead;
}

EIndexRead ReadIndexFile(const boost::filesystem::path& file, const char* incorrectLine,
                         boost::property_tree::ptree& tree) {
    tree.clear();
    std::string text;
    if (ReadIndexFileText(file, text) == EIndexRead::kNoFile) {
        return EIndexRead::kNoFile;
    }
    return ParseIndexText(text, incorrectLine, tree);
}

std::string FormatIndexTree(const boost::property_tree::ptree& tree) {
    std::ostringstream out;
    boost::property_tree::write_xml(
        out, tree, boost::property_tree::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    // A stored name that XML cannot carry must not make the whole file
    // unreadable at the next start.
    return MakeXml10Carriable(out.str());
}

bool WriteIndexFile(const boost::filesystem::path& file, const boost::property_tree::ptree& tree) {
    std::string bytes;
    try {
        bytes = FormatIndexTree(tree);
    } catch (const std::exception& error) {
        CVRLog::LogData("Can't write index file \"" + file.string() + "\": " + error.what());
        return false;
    }
    return WriteIndexText(file, bytes);
}

bool WriteIndexText(const boost::filesystem::path& file, const std::string& bytes) {
    if (file.empty()) {
        CVRLog::LogData("Can't write index file: no path was set");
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
        const std::string mac = device.second.get<std::string>("<xmlattr>.mac", "");
        for (const auto& file : device.second) {
            if (file.first != "File") {
                continue;
            }
            const std::string pathText =
                file.second.get<std::string>("<xmlattr>.path", strUnknownFileName);
            boost::filesystem::path path;
            if (DecodeEntryPath(owner, mac, pathText, path)) {
                visit(mac, path, file.second);
            }
        }
    }
}

namespace {

// Follows Root / Device / File as ForEachFileEntry walks the tree: the
// first top-level Root, every Device directly in it, every File directly
// in such a Device; every other element is only scanned.
class CFileEntryScan : public xmlscan::IElementVisitor {
public:
    CFileEntryScan(const char* owner, const FileEntryAttributesVisitor& visit)
        : m_owner(owner), m_visit(visit) {}

    bool OnElementStart(int depth, std::string_view name,
                        const std::vector<xmlscan::Attribute>& attributes) override {
        if (depth == 1) {
            m_root.Enter(name);
        } else if (depth == 2 && m_root.Inside()) {
            m_inDevice = name == "Device";
            if (m_inDevice) {
                const std::string* mac = xmlscan::FindAttribute(attributes, "mac");
                m_mac = mac == nullptr ? std::string() : *mac;
            }
        } else if (depth == 3 && m_inDevice && name == "File") {
            const std::string* pathText = xmlscan::FindAttribute(attributes, "path");
            if (DecodeEntryPath(m_owner, m_mac,
                                pathText == nullptr ? std::string(strUnknownFileName) : *pathText,
                                m_path)) {
                m_visit(m_mac, m_path, attributes);
            }
        }
        return true;
    }

    void OnElementEnd(int depth) override {
        if (depth == 1) {
            m_root.Leave();
        } else if (depth == 2) {
            m_inDevice = false;
        }
    }

private:
    const char* const m_owner;
    const FileEntryAttributesVisitor& m_visit;
    xmlscan::CFirstElement m_root{"Root"};
    bool m_inDevice = false;
    std::string m_mac;
    boost::filesystem::path m_path;
};

}  // namespace

EIndexRead ForEachFileEntryOfText(std::string_view text, const char* incorrectLine,
                                  const char* owner, const FileEntryAttributesVisitor& visit) {
    if (!PassesIndexTextChecks(text, incorrectLine)) {
        return EIndexRead::kMalformed;
    }
    CFileEntryScan scan(owner, visit);
    std::string error;
    if (!xmlscan::ScanXml(text, scan, error)) {
        CVRLog::LogData(std::string(incorrectLine) + error);
        return EIndexRead::kMalformed;
    }
    return EIndexRead::kRead;
}

}  // namespace index_files
