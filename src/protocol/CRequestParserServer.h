#pragma once
// Reads every message body the server receives into its records. Each
// constructor parses the body and, unless HasError() is then true, fills
// its outputs by the shared rules: a missing element or attribute gives the
// documented default, unreadable numbers too; text fields are taken as they
// are; wide fields that are not valid UTF-8 read as empty. On a body that is
// not well-formed the outputs keep the values they had.
//
// One thread at a time; each parser is a local of the handler reading one
// body.

#include <string>
#include <vector>

#include "protocol/BaseRecords.h"
#include "protocol/CXMLParser.h"
#include "store/CMediaFileExt.h"
#include "store/CMediaFileList.h"
#include "store/CSyncDate.h"
#include "store/CSyncDevice.h"
#include "store/CTransferMediaFileInfo.h"
#include "store/MessageRecords.h"

// The PIN of an authorisation request that carried none. Thirty characters
// of letters, digits and '_', so that no four-digit PIN can ever equal it.
inline constexpr char kNoPinSentinel[] = "no_pin_supplied_by_device_0000";
static_assert(sizeof(kNoPinSentinel) - 1 == 30, "the sentinel must stay 30 characters");

// Device names longer than this many code points are cut to it.
inline constexpr size_t kMaxDeviceNameLength = 1023;

class CRequestParserServer : public CXMLParser {
public:
    // eSyncIsCompleted: SyncDate/date through SetDate; a missing date reads
    // as "1970-01-01 00:00:00", one that does not parse leaves `date`.
    CRequestParserServer(const std::vector<char>& body, CSyncDate& date);

    // eAuthorise: Device's name (cut to 1023 code points), mac, display
    // size, type, os and priority, and AuthData's pin (kNoPinSentinel when
    // missing). The device's other fields keep the caller's values.
    CRequestParserServer(const std::vector<char>& body, CSyncDevice& device,
                         AuthRequestInfo& auth);

    // eCheckMediaFilesList, eBalanceFilesList: every File of the first
    // FileList, keyed by its absolute path; a repeated key keeps the first.
    CRequestParserServer(const std::vector<char>& body, CMediaFileList& files);

    // eRecvMediaFile, eEndFileRecv: TransferInfo and File.
    CRequestParserServer(const std::vector<char>& body, CTransferMediaFileInfo& transfer);

    // eGetMediaFileList: FileListInfo's mac and type mask.
    CRequestParserServer(const std::vector<char>& body, CRequestMediaFileList& request);

    // eGetMediaFile: FileExt and the requested FileScaleType (2, the stored
    // file itself, when missing).
    CRequestParserServer(const std::vector<char>& body, CMediaFileExt& file, int& scale);

    // eGetBalancedFile: BalancedFile's path and start offset; `ownerMac` is
    // left to the handler.
    CRequestParserServer(const std::vector<char>& body, CBalancedFileInfo& file);

    // ePendingIntentResponse: the device's resume offset and its code.
    CRequestParserServer(const std::vector<char>& body, CPendingIntentResponse& response,
                         StandardResponse& code);

    // eSetSaves, eGetSaves: Save's name and value.
    CRequestParserServer(const std::vector<char>& body, CRequestSaves& save);
};
