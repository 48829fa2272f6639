#pragma once
// A device connection made of memory for the reception tests: it serves the
// raw bytes of one upload in pieces of a chosen size and can stall or fail
// after a number of bytes, and it tells how many bytes the store took.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ResultCodes.h"
#include "store/CSyncDevice.h"
#include "store/IMediaConnection.h"

namespace reception_test {

class CMemoryConnection : public IMediaConnection {
public:
    // `stream` holds what the device sends after the upload message; at
    // most `piece` bytes come per step. Once `failAfter` bytes were served
    // (never, when it is larger than the stream) every step reports
    // `failure` (1005 stall, 1 closed).
    CMemoryConnection(CSyncDevice device, std::string stream, size_t piece = 65536,
                      size_t failAfter = static_cast<size_t>(-1),
                      int failure = result::kConnectionError)
        : m_device(std::move(device)),
          m_stream(std::move(stream)),
          m_piece(piece),
          m_failAfter(failAfter),
          m_failure(failure) {}

    void PrepareRecvBuffer(const long long& bytes) override {
        m_prepared = true;
        m_expected = bytes;
    }

    bool proceedHardRecv(int& error, int& received) override {
        ++m_steps;
        const size_t available = std::min(m_stream.size(), m_failAfter);
        if (m_served >= available || m_expected <= 0) {
            error = m_served >= m_failAfter ? m_failure : result::kConnectionError;
            return true;
        }
        const size_t n = std::min({m_piece, available - m_served,
                                   static_cast<size_t>(m_expected)});
        m_buffer.assign(m_stream.begin() + static_cast<long>(m_served),
                        m_stream.begin() + static_cast<long>(m_served + n));
        m_served += n;
        m_expected -= static_cast<long long>(n);
        received = static_cast<int>(n);
        return m_expected > 0;
    }

    const char* RawData() const override { return m_buffer.data(); }
    bool SendTransferInfo(const CTransferInfo&, int) override { return true; }
    bool SendCodeOnly(int) override { return true; }
    bool SendPendingFileHeader(const CTransferInfoExt&) override { return true; }
    bool SendRaw(const char*, size_t) override { return true; }
    bool StartLongTerm() override { return true; }
    void StopLongTerm() override {}
    std::string GetConnectionInfo() const override { return "memory"; }
    const CSyncDevice& GetDevice() const override { return m_device; }

    bool Prepared() const { return m_prepared; }
    size_t Served() const { return m_served; }
    int Steps() const { return m_steps; }

private:
    CSyncDevice m_device;
    std::string m_stream;
    size_t m_piece;
    size_t m_failAfter;
    int m_failure;
    std::vector<char> m_buffer;
    bool m_prepared = false;
    long long m_expected = 0;
    size_t m_served = 0;
    int m_steps = 0;
};

}  // namespace reception_test
