// The upload's transfer record (2005, 2010) on arbitrary bodies, read both
// ways: without a tree, as every upload is read, and from the message
// reader's tree. They must accept and refuse the same bodies and read the
// same record from every accepted one, field by field.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "protocol/CXMLParser.h"
#include "protocol/TransferRecord.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "transfer record: %s\n", what);
        std::abort();
    }
}

// The message reader's tree of a body, as the parser of the record reads it.
class CTreeReading : public CXMLParser {
public:
    explicit CTreeReading(const std::vector<char>& body) { ParseXML(body); }
    using CXMLParser::FindRecord;
};

bool SameRecord(const CTransferMediaFileInfo& a, const CTransferMediaFileInfo& b) {
    return a.info.packetSize == b.info.packetSize && a.info.hash == b.info.hash &&
           a.file.filePath == b.file.filePath && a.file.rawPath == b.file.rawPath &&
           a.file.lastModDate == b.file.lastModDate && a.file.fileType == b.file.fileType &&
           a.file.lastReceivedByte == b.file.lastReceivedByte;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::PrepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A received body carries a zero byte after its last one.
    std::vector<char> body(reinterpret_cast<const char*>(data),
                           reinterpret_cast<const char*>(data) + size);
    body.push_back('\0');
    CTransferMediaFileInfo scanned;
    const bool scanAccepts = transfer_record::ReadWithoutTree(
        std::string_view(body.data(), body.size() - 1), scanned);
    const CTreeReading tree(body);
    Check(scanAccepts == !tree.HasError(),
          scanAccepts ? "the scan accepts a body the tree reader refuses"
                      : "the scan refuses a body the tree reader accepts");
    if (!scanAccepts) {
        return 0;
    }
    CTransferMediaFileInfo fromTree;
    transfer_record::ReadFromTree(tree.FindRecord("TransferInfo"), tree.FindRecord("File"),
                                  fromTree);
    Check(SameRecord(scanned, fromTree), "the scan and the tree read different records");
    return 0;
}
