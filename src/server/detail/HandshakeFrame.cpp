#include "server/detail/HandshakeFrame.h"

#include "protocol/FrameHeader.h"

HandshakeFrameCheck CheckHandshakeFrame(const char* bytes, size_t count, bool peerClosed) {
    HandshakeFrameCheck check;
    if (count < kFrameHeaderSize) {
        if (peerClosed || count == 0) {
            // Nothing peeked means the peer has already gone.
            return check;
        }
        check.status = HandshakeFrameStatus::eNeedMore;
        check.needed = kFrameHeaderSize;
        return check;
    }
    long long bodyLength = 0;
    int commandId = 0;
    int requestId = 0;
    ReadHeader(bytes, bodyLength, commandId, requestId);
    // A handshake always has a body (its marker); a negative length or one
    // past the bound cannot be one.
    if (bodyLength <= 0 ||
        bodyLength > static_cast<long long>(kMaxHandshakeFrame - kFrameHeaderSize)) {
        return check;
    }
    const size_t total = kFrameHeaderSize + static_cast<size_t>(bodyLength);
    if (count >= total) {
        check.status = HandshakeFrameStatus::eComplete;
        check.needed = total;
        return check;
    }
    if (peerClosed) {
        return check;
    }
    check.status = HandshakeFrameStatus::eNeedMore;
    check.needed = total;
    return check;
}
