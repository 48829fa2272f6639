#pragma once
// Small request and reply records of the device protocol that carry no
// behaviour of their own. The protocol reads and writes them; the command
// handler and the store fill or consume them. Aggregates: every field
// starts at the value a missing XML attribute reads as.

#include <string>

// Request for one Sync Folder file. The handler sets `ownerMac` from its
// connection's device, never from the message.
struct CBalancedFileInfo {
    std::wstring relPath;  // relative to the owner's Sync Folder
    unsigned long long startOffset = 0;
    std::string ownerMac;
};

// Passed to the balancing operation and never read.
struct CBalanceInfo {};

// Browse-list request.
struct CRequestMediaFileList {
    std::string mac;    // empty: every registered device
    int fileTypes = -1;  // -1: the request names no types
};

// One saved name and value of a device.
struct CRequestSaves {
    std::string name;
    std::string value;
};

// Reply to the new-files count.
struct CNewFilesInfo {
    unsigned long long quantity = 0;
};

// A device's answer to a pushed-file offer; parsed and not used.
struct CPendingIntentResponse {
    unsigned long long lastReceivedByte = 0;
};

// The PIN of an authorisation request. Never log it.
struct AuthRequestInfo {
    std::string pin;
};

// The authorisation reply, written as an empty element.
struct AuthorizationResponse {
    int unused = 0;
};

// Reply to the end of a transfer: the finished file's raw path.
struct EndFileReceiveResponse {
    std::wstring path;
};

// One device of the list sent to administration clients.
struct CDeviceShortInfo {
    std::wstring name;
    std::string mac;
    int type = 1;
    int os = 1;
};
