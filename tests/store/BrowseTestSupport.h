#pragma once
// A device connection made of memory for the sending tests: it records what
// the store sends (headers, code-only replies, raw pieces) and the order of
// the keep-alive calls, can fail a chosen send, and can run a hook when the
// header goes out (to change the file between its digest and its bytes).

#include <functional>
#include <string>
#include <vector>

#include "store/CSyncDevice.h"
#include "store/CTransferInfo.h"
#include "store/CTransferInfoExt.h"
#include "store/IMediaConnection.h"

namespace browse_test {

class CRecordingConnection : public IMediaConnection {
public:
    explicit CRecordingConnection(CSyncDevice device = CSyncDevice(L"Viewer", "02:00:00:00:0b:99"))
        : m_device(std::move(device)) {}

    void PrepareRecvBuffer(const long long&) override {}
    bool proceedHardRecv(int& error, int&) override {
        error = 1;
        return true;
    }
    const char* RawData() const override { return nullptr; }

    bool SendTransferInfo(const CTransferInfo& header, int code) override {
        events.push_back("header");
        headers.push_back(header);
        headerCodes.push_back(code);
        if (onHeader) {
            onHeader();
        }
        return !failHeader;
    }
    bool SendCodeOnly(int code) override {
        events.push_back("code");
        codes.push_back(code);
        return true;
    }
    bool SendPendingFileHeader(const CTransferInfoExt& header) override {
        events.push_back("pending");
        pendingHeaders.push_back(header);
        return !failHeader;
    }
    bool SendRaw(const char* data, size_t length) override {
        events.push_back("raw");
        pieces.push_back(length);
        raw.append(data, length);
        return pieces.size() != failRawAt;
    }
    bool StartLongTerm() override {
        events.push_back("start");
        return true;
    }
    void StopLongTerm() override { events.push_back("stop"); }
    std::string GetConnectionInfo() const override { return "recording"; }
    const CSyncDevice& GetDevice() const override { return m_device; }

    // Set by the test.
    bool failHeader = false;
    size_t failRawAt = 0;  // 1-based piece whose send fails; 0 never
    std::function<void()> onHeader;

    // What was sent, in order.
    std::vector<std::string> events;
    std::vector<CTransferInfo> headers;
    std::vector<int> headerCodes;
    std::vector<CTransferInfoExt> pendingHeaders;
    std::vector<int> codes;
    std::vector<size_t> pieces;
    std::string raw;

private:
    CSyncDevice m_device;
};

}  // namespace browse_test
