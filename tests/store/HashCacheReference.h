#pragma once
// "hashes.cfg" as the cache wrote and read it through a document tree
// before it streamed the file: the property-tree XML writer (indentation
// off, encoding "utf-8", its output made XML 1.0 carriable) and reader
// (whitespace trimming), with the index files' walk over the tree. Kept
// here as the reference that the streaming code must match byte for byte
// and entry for entry.

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "foundation/XmlText.h"
#include "store/DigestTable.h"
#include "store/IndexFileXml.h"

namespace hash_cache_reference {

using boost::property_tree::ptree;

// Devices in the order the writer met them, each with its files (path
// text, digest) in order.
using Files = std::vector<std::pair<std::string, std::string>>;
using Devices = std::vector<std::pair<std::string, Files>>;

inline bool HoldsNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

// The bytes the tree writer made for `devices`.
inline std::string Write(const Devices& devices) {
    ptree document;
    ptree& root = document.add_child("Root", ptree());
    for (const auto& device : devices) {
        if (HoldsNul(device.first)) {
            continue;
        }
        ptree& deviceNode = root.add_child("Device", ptree());
        deviceNode.put("<xmlattr>.mac", device.first);
        for (const auto& file : device.second) {
            if (HoldsNul(file.first) || HoldsNul(file.second)) {
                continue;
            }
            ptree& fileNode = deviceNode.add_child("File", ptree());
            fileNode.put("<xmlattr>.path", file.first);
            fileNode.put("<xmlattr>.hash", file.second);
        }
    }
    std::ostringstream out;
    boost::property_tree::write_xml(
        out, document, boost::property_tree::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    return MakeXml10Carriable(out.str());
}

// (MAC, path as paths compare) to the digest, as loading the tree gave
// them: a later entry for the same device and path replaces an earlier one.
using Entries = std::map<std::pair<std::string, std::string>, std::string>;

// The entries of `text`; false when the tree reader refused it (or it
// holds a NUL, which the tree reader would have taken for its end).
inline bool Read(const std::string& text, Entries* entries) {
    entries->clear();
    if (HoldsNul(text)) {
        return false;
    }
    ptree document;
    try {
        std::istringstream in(text);
        boost::property_tree::read_xml(in, document,
                                       boost::property_tree::xml_parser::trim_whitespace);
    } catch (const std::exception&) {
        return false;
    }
    index_files::ForEachFileEntry(
        document, "Hash cache (reference)",
        [entries](const std::string& mac, const boost::filesystem::path& path,
                  const ptree& file) {
            (*entries)[{mac, hash_cache::ComparablePath(path.generic_string())}] =
                file.get<std::string>("<xmlattr>.hash", "");
        });
    return true;
}

}  // namespace hash_cache_reference
