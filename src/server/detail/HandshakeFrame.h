#pragma once
// How the listener decides that the first message of an accepted socket has
// fully arrived, looking only at the bytes peeked so far. The message is
// left in the socket for the connection to read from its first byte.

#include <cstddef>

// The whole first message (header and body) must arrive within these many
// bytes; a longer one is not a handshake.
constexpr size_t kMaxHandshakeFrame = 256;

enum class HandshakeFrameStatus {
    eNeedMore,  // wait until `needed` bytes are there
    eComplete,  // the frame is the first `needed` bytes
    eRefuse,    // closed early, no body, or longer than kMaxHandshakeFrame
};

struct HandshakeFrameCheck {
    HandshakeFrameStatus status = HandshakeFrameStatus::eRefuse;
    size_t needed = 0;
};

// `bytes`/`count`: what a peek returned (count may exceed what the frame
// needs). `peerClosed`: the peer will send nothing more. Reads only
// bytes[0..min(count, 16)).
HandshakeFrameCheck CheckHandshakeFrame(const char* bytes, size_t count, bool peerClosed);
