/*
 * Turns a received body into a property tree and then into one record per constructor. ParseXML
 * cuts the text at the first zero byte and refuses it, before any tree node exists, when
 * CheckXmlShape finds it nested or sized past the bounds. Otherwise Boost's XML reader pulls
 * straight from the buffer through CMemoryStreamBuf. Each record constructor runs ParseXML and
 * stops when m_error is set. It then looks up its element under Root with FindRecord and hands
 * that element, nullptr included, to the xmlfields readers with each field's default.
 */
#include "protocol/CXMLParser.h"

#include <exception>
#include <istream>
#include <streambuf>
#include <string_view>

#include <boost/property_tree/xml_parser.hpp>

#include "foundation/CVRLog.h"
#include "protocol/detail/XmlDepth.h"
#include "protocol/detail/XmlFields.h"
#include "store/SyncDefaults.h"

namespace {

// Lets the XML reader pull straight from the received buffer; a list body
// of many megabytes is not copied into a string stream first.
class CMemoryStreamBuf : public std::streambuf {
public:
    // setg with begin, current and end over the caller's bytes makes them the whole get area and
    // no put area is set, so the stream can only read; the bytes must outlive the stream that uses
    // this buffer.
    CMemoryStreamBuf(const char* data, size_t size) {
        char* begin = const_cast<char*>(data);  // never written: get area only
        setg(begin, begin, begin + size);
    }
};

}  // namespace

void CXMLParser::ParseXML(const std::vector<char>& body) {
    ParseXML(body.data(), body.size());
}

// Both are reset first, so a parser that reads a second body never reports the tree or flag of the
// first.
void CXMLParser::ParseXML(const char* data, size_t size) {
    m_tree.clear();
    m_error = false;

    std::string_view text(data, size);
    // Example: a 10-byte buffer whose byte 6 is zero is read as its first 6 bytes; a buffer
    // without a zero is read whole.
    const size_t zero = text.find('\0');
    if (zero != std::string_view::npos) {
        text = text.substr(0, zero);
    }

    // The shape check runs on the text alone, so a refused body never costs the memory of the tree
    // read_xml would build.
    switch (CheckXmlShape(text, xmlfields::kMaxXmlDepth, kMaxTreeNodes)) {
        case XmlShape::eWithin:
            break;
        case XmlShape::eTooDeep:
            m_error = true;
            CVRLog::LogData("Incoming XML is incorrect! elements nested deeper than " +
                            std::to_string(xmlfields::kMaxXmlDepth) + " levels");
            return;
        case XmlShape::eTooManyNodes:
            m_error = true;
            CVRLog::LogData("Incoming XML is refused: more than " +
                            std::to_string(kMaxTreeNodes) +
                            " elements, attributes and comments in one message");
            return;
    }

    // The stream spans only `text`, so the zero byte and anything after it never reach the reader;
    // trim_whitespace drops white space around text values and between elements.
    try {
        CMemoryStreamBuf buffer(text.data(), text.size());
        std::istream stream(&buffer);
        boost::property_tree::read_xml(stream, m_tree,
                                       boost::property_tree::xml_parser::trim_whitespace);
    } catch (const boost::property_tree::xml_parser_error& e) {
        m_error = true;
        CVRLog::LogData(std::string("Incoming XML is incorrect!") + e.what());
    } catch (const std::exception& e) {
        m_error = true;
        CVRLog::LogData(std::string("Some error during XML parsing: ") + e.what());
    }
}

// Only the first Root and, inside it, the first element of `name` are looked at; later elements of
// the same name are ignored.
const boost::property_tree::ptree* CXMLParser::FindRecord(const std::string& name) const {
    const boost::property_tree::ptree* root = xmlfields::FindFirstChild(m_tree, "Root");
    return root == nullptr ? nullptr : xmlfields::FindFirstChild(*root, name);
}

CXMLParser::CXMLParser(const std::vector<char>& body, HandShakeRequest& record) {
    ParseXML(body);
    if (m_error) {
        return;
    }
    const auto* element = FindRecord("HandShakeRequest");
    // Defaults when absent: strUnknownMarker for the marker and 1 for syncthread, unlike the 0
    // most other integers get.
    record.marker = xmlfields::ReadText(element, "marker", strUnknownMarker);
    record.syncThread = xmlfields::ReadInt(element, "syncthread", 1);
}

CXMLParser::CXMLParser(const std::vector<char>& body, HandShakeResponse& record) {
    ParseXML(body);
    if (m_error) {
        return;
    }
    const auto* element = FindRecord("HandShakeResponse");
    record.versionMajor = xmlfields::ReadInt(element, "versionmajor", 0);
    record.versionMinor = xmlfields::ReadInt(element, "versionminor", 0);
    record.serverId = xmlfields::ReadText(element, "serverid", std::string());
}

CXMLParser::CXMLParser(const std::vector<char>& body, StandardResponse& record) {
    ParseXML(body);
    if (m_error) {
        return;
    }
    record.code = xmlfields::ReadInt(FindRecord("StandardResponse"), "code", 0);
}

CXMLParser::CXMLParser(const std::vector<char>& body, CDataServerPreferences& record) {
    ParseXML(body);
    if (m_error) {
        return;
    }
    const auto* element = FindRecord("Preferences");
    record.name = xmlfields::ReadWide(element, "name", std::wstring());
    record.storage = xmlfields::ReadWide(element, "storage", std::wstring());
    record.status = xmlfields::ReadInt(element, "status", 0);
    record.lang = xmlfields::ReadText(element, "lang", "en");
}

CXMLParser::CXMLParser(const std::vector<char>& body, CDataServiceOptions& record) {
    ParseXML(body);
    if (m_error) {
        return;
    }
    // The boolean is stored as 1 or 0 in the integer field.
    const bool enable = xmlfields::ReadBool(FindRecord("Options"), "enable", false);
    record.enable = enable ? 1 : 0;
    record.port = 0;
}

CXMLParser::CXMLParser(const std::vector<char>& body, std::vector<CDeviceShortInfo>& devices) {
    ParseXML(body);
    if (m_error) {
        return;
    }
    // A body without DeviceList leaves `devices` as it was, with no error set.
    const auto* list = FindRecord("DeviceList");
    if (list == nullptr) {
        return;
    }
    // `devices` is not cleared, so entries already in it stay ahead of the new ones; children
    // named other than Device are skipped.
    for (const auto& child : *list) {
        if (child.first != "Device") {
            continue;
        }
        CDeviceShortInfo device;
        device.name = xmlfields::ReadWide(&child.second, "name", std::wstring());
        device.mac = xmlfields::ReadText(&child.second, "mac", std::string());
        device.type = xmlfields::ReadInt(&child.second, "type", 0);
        device.os = xmlfields::ReadInt(&child.second, "os", 0);
        // A Device without attributes still adds an entry, all its fields at their defaults.
        devices.push_back(device);
    }
}

CXMLParser::CXMLParser(const std::vector<char>& body, CStateInfo& record) {
    ParseXML(body);
    if (m_error) {
        return;
    }
    record.state = xmlfields::ReadInt(FindRecord("StateInfo"), "state", 0);
}

CXMLParser::CXMLParser(const std::vector<char>& body, CNewFromDeviceInfo& record) {
    ParseXML(body);
    if (m_error) {
        return;
    }
    const auto* element = FindRecord("NewFromDeviceInfo");
    record.number = xmlfields::ReadInt(element, "number", 0);
    record.name = xmlfields::ReadWide(element, "name", std::wstring());
    record.path = xmlfields::ReadWide(element, "path", std::wstring());
}

CXMLParser::CXMLParser(const std::vector<char>& body, CStringMsgInfo& record) {
    ParseXML(body);
    if (m_error) {
        return;
    }
    const auto* element = FindRecord("MsgInfo");
    // The id is read before the null check, so a missing MsgInfo still sets it to the empty
    // default; the return then only skips the loop, which would dereference the null element.
    record.id = xmlfields::ReadWide(element, "id", std::wstring());
    if (element == nullptr) {
        return;
    }
    for (const auto& child : *element) {
        if (child.first == "Param") {
            // A Param without `value` adds an empty string, so the others keep their positions.
            record.parameters.push_back(
                xmlfields::ReadWide(&child.second, "value", std::wstring()));
        }
    }
}

CXMLParser::CXMLParser(const std::vector<char>& body, CPendingFailedFinish& record) {
    ParseXML(body);
    if (m_error) {
        return;
    }
    const auto* element = FindRecord("PendingFailedFinish");
    record.deviceName = xmlfields::ReadWide(element, "deviceName", std::wstring());
    // The counts are taken as sent; nothing checks them against the number of Error children
    // collected below.
    record.filesCnt = xmlfields::ReadInt(element, "filesCnt", 0);
    record.errFilesCnt = xmlfields::ReadInt(element, "errFilesCnt", 0);
    // As for MsgInfo, the fields above get their defaults first and only the loop over the null
    // element is skipped.
    if (element == nullptr) {
        return;
    }
    for (const auto& child : *element) {
        if (child.first == "Error") {
            record.errorCodes.push_back(xmlfields::ReadInt(&child.second, "errorCode", 0));
        }
    }
}
