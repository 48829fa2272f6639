// When the listener may hand a socket over, judged from the peeked bytes.

#include <gtest/gtest.h>

#include <vector>

#include "protocol/FrameHeader.h"
#include "server/detail/HandshakeFrame.h"

namespace {

// kMaxHandshakeFrame + 16 bytes of 'x' with a header in front, so any count in the cases can be
// read. Only bodyLength varies between cases.
std::vector<char> Header(int bodyLength) {
    std::vector<char> bytes(kMaxHandshakeFrame + 16, 'x');
    WriteHeader(bytes.data(), bodyLength, 0, 1001, 1);
    return bytes;
}

// needed is the 16-byte header plus bodyLength, e.g. 16 + 100 = 116. A 240-byte body (256 in all)
// passes while 241 is refused. A zero, negative or huge length is refused, as is a peer gone
// before the frame is whole or with nothing peeked. A whole frame still completes after the peer
// closes.
TEST(CheckHandshakeFrame, WaitsForTheWholeFrameWithinTheBound) {
    using S = HandshakeFrameStatus;
    struct Case {
        const char* name;
        int bodyLength;
        size_t count;
        bool closed;
        S status;
        size_t needed;
    };
    const Case kCases[] = {
        {"nothing yet, peer gone", 100, 0, false, S::eRefuse, 0},
        {"part of the header", 100, 7, false, S::eNeedMore, 16},
        {"part of the header, peer gone", 100, 7, true, S::eRefuse, 0},
        {"header only", 100, 16, false, S::eNeedMore, 116},
        {"part of the body", 100, 60, false, S::eNeedMore, 116},
        {"part of the body, peer gone", 100, 60, true, S::eRefuse, 0},
        {"whole frame", 100, 116, false, S::eComplete, 116},
        {"whole frame and more", 100, 200, false, S::eComplete, 116},
        {"whole frame, peer gone", 100, 116, true, S::eComplete, 116},
        {"largest frame", 240, 256, false, S::eComplete, 256},
        {"one byte too long", 241, 256, false, S::eRefuse, 0},
        {"no body", 0, 16, false, S::eRefuse, 0},
        {"negative length", -1, 16, false, S::eRefuse, 0},
        {"huge length", 0x7FFFFFFF, 16, false, S::eRefuse, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<char> bytes = Header(c.bodyLength);
        const HandshakeFrameCheck check = CheckHandshakeFrame(bytes.data(), c.count, c.closed);
        EXPECT_EQ(c.status, check.status);
        // A refused check's needed is not compared.
        if (c.status != S::eRefuse) {
            EXPECT_EQ(c.needed, check.needed);
        }
    }
}

}  // namespace
