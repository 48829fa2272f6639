#pragma once
// The records that every peer of the device protocol shares: the handshake
// pair, the standard response that opens every reply, the administration
// client's preferences, the two pending-push offers and the notification
// records. Each maps to one element under Root; CXMLParser reads them and
// CXMLCreator writes them.
//
// Plain values: copying copies every field; nothing here locks or logs.

#include <string>
#include <utility>
#include <vector>

// Body of eHandShakeRequest. `syncThread` holds a ConnType value.
struct HandShakeRequest {
    std::string marker = "unknownGUID";
    int syncThread = 1;
};

// Payload of the accepted handshake.
struct HandShakeResponse {
    int versionMajor = 0;
    int versionMinor = 0;
    std::string serverId;
};

// First element of every response: the result code; its text is looked up
// when written, unless `text` says more about this one refusal (the code
// stays what phones act on).
struct StandardResponse {
    StandardResponse() = default;
    explicit StandardResponse(int resultCode) : code(resultCode) {}
    StandardResponse(int resultCode, std::string ownText)
        : code(resultCode), text(std::move(ownText)) {}
    int code = 0;
    std::string text;
};

// The payload of a reply that carries only its code, or of a request with
// no body: writing it adds nothing.
struct StandardResponseOnly {};

// Preferences of the administration client (eGetPreferences replies and the
// body of eSetPreferences). `status` holds an eServerState value.
struct CDataServerPreferences {
    std::wstring name;
    std::wstring storage;
    std::string lang = "en";
    int status = 0;
};

// Offer of one pending file (ePendingFileIntent).
struct CPendingFileIntentRequest {
    std::wstring name;
    unsigned long long size = 0;
};

// Offer of a pending task (ePendingTaskIntent).
struct CPendingTaskIntentRequest {
    int count = 0;
    unsigned long long size = 0;
    bool hasFolder = false;
};

// Notification records: the same information as the eNotify* commands.
struct CStateInfo {
    int state = 0;
};

struct CNewFromDeviceInfo {
    int number = 0;
    std::wstring name;
    std::wstring path;
};

struct CStringMsgInfo {
    std::wstring id;
    std::vector<std::wstring> parameters;
};

struct CPendingFailedFinish {
    std::vector<int> errorCodes;
    std::wstring deviceName;
    int filesCnt = 0;
    int errFilesCnt = 0;
};
