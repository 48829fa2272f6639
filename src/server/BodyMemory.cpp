// The memory budget of large message bodies. A paired device may send a
// body of up to 64 MiB (a file list of a few hundred thousand entries), and
// reading and answering it costs several times that; fifteen devices doing
// so at once must not hold fifteen bodies and their lists together. So a
// large body is not read until its share of one process-wide budget is free:
// it waits unread in the socket, the device hearing pings, and the share is
// held until the message has been answered.

#include "server/CServerConnection.h"

#include <algorithm>

#include "foundation/CVRLog.h"

namespace {

constexpr long long kMib = 1024 * 1024;

// Whole MiB, rounded up.
long long MibFor(long long bytes) {
    return (bytes + kMib - 1) / kMib;
}

}  // namespace

CWorkSlots& CServerConnection::GetBodyMemory() {
    // Never deleted, like the core: connection threads may still hold or
    // give back a share while the process exits.
    static CWorkSlots* const memory = new CWorkSlots(kBodyMemoryMib);
    return *memory;
}

bool CServerConnection::ReserveBodyMemory(int command, long long length) {
    if (length < kUnchargedBodyBytes) {
        return true;
    }
    CWorkSlots& memory = GetBodyMemory();
    const int share =
        static_cast<int>(std::min<long long>(MibFor(length * kBodyCostFactor), memory.Capacity()));
    m_bodyMemory = memory.TryAcquire(share);
    if (m_bodyMemory.IsHeld()) {
        return true;
    }
    CVRLog::LogData(GetConnectionInfo() + " A body of " + std::to_string(length) +
                    " bytes (command " + std::to_string(command) +
                    ") waits for memory to be read into");
    // The pings answer the message that waits.
    m_lastRequestId = GetReceiveBuffer().GetRequestId();
    (void)StartLongTerm();
    m_bodyMemory = memory.Acquire(
        share, [this] { return !GetIsTerminating() && !m_sendFailed.load() && !PeerHasGone(); });
    StopLongTerm();
    if (!m_bodyMemory.IsHeld()) {
        CVRLog::LogData(GetConnectionInfo() +
                        " Connection stopped or gone while its message waited to be read");
        return false;
    }
    return true;
}

void CServerConnection::KeepBodyMemoryFor(size_t replyBytes) {
    m_bodyMemory.KeepOnly(static_cast<int>(MibFor(static_cast<long long>(replyBytes))));
}
