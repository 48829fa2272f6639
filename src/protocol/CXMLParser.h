#pragma once
// Reads a received message body into its record. Each constructor parses
// the body and, when it was usable, fills every field of the record: a
// missing element or attribute gives the field's default, never an error;
// only a body that is not well-formed XML (or nested deeper than
// xmlfields::kMaxXmlDepth, or holding more than kMaxTreeNodes elements,
// attributes and comments) sets the error flag, and then the record is left
// untouched. Callers check HasError() right after construction.
//
// One thread at a time; made and dropped inside one handler.

#include <cstddef>
#include <string>
#include <vector>

#include "protocol/BaseRecords.h"
#include "protocol/CVRXMLWorker.h"
#include "store/CDataServiceOptions.h"
#include "store/MessageRecords.h"

class CXMLParser : public CVRXMLWorker {
public:
    // Every message read into a tree holds a few records of a few
    // attributes; a tree costs some hundred bytes a node, so this bounds one
    // message's tree to about a megabyte. (File lists are read without a
    // tree, see protocol/FileListBody.h.)
    static constexpr size_t kMaxTreeNodes = 4096;

    CXMLParser(const std::vector<char>& body, HandShakeRequest& record);
    CXMLParser(const std::vector<char>& body, HandShakeResponse& record);
    CXMLParser(const std::vector<char>& body, StandardResponse& record);
    CXMLParser(const std::vector<char>& body, CDataServerPreferences& record);
    // `enable` reads as a boolean (missing or unreadable: 0); the port does
    // not travel and is set to 0.
    CXMLParser(const std::vector<char>& body, CDataServiceOptions& record);
    CXMLParser(const std::vector<char>& body, CStateInfo& record);
    CXMLParser(const std::vector<char>& body, CNewFromDeviceInfo& record);
    // Parameters are appended to record.parameters in document order.
    CXMLParser(const std::vector<char>& body, CStringMsgInfo& record);
    // Error codes are appended to record.errorCodes in document order.
    CXMLParser(const std::vector<char>& body, CPendingFailedFinish& record);

    // Every Device of Root's DeviceList is appended in document order.
    CXMLParser(const std::vector<char>& body, std::vector<CDeviceShortInfo>& devices);

    // Clears the tree and reads `body` into it. The text ends at the first
    // zero byte (a received body carries one after its last byte) or at the
    // end of the buffer. On a body that is not well-formed, nested too
    // deeply or too large a tree, sets the error flag and logs the reason
    // (the last two before any tree is made); the tree then holds
    // whatever was read and must not be used. Clears the flag otherwise.
    void ParseXML(const std::vector<char>& body);
    void ParseXML(const char* data, size_t size);

protected:
    // For derived parsers that run ParseXML themselves.
    CXMLParser() = default;

    // Root's first child named `name`, or nullptr (also without Root).
    const boost::property_tree::ptree* FindRecord(const std::string& name) const;
};
