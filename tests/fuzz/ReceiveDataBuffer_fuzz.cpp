// Feeds arbitrary bytes to the receive half of a connection through a real
// socket pair, as a device would send them, and checks what the buffer
// promises its handler: a completed message has an accepted command id, its
// whole body and a zero byte after it; memory follows the bytes that arrived,
// not the lengths a peer announces; raw mode never hands out more than it
// was asked for.
//
// Input: byte 0 chooses the set-up, the rest is the byte stream.
//   bit 0  body limit of an authorised device (else the handshake limit)
//   bit 1  after each complete upload request, read raw file bytes, as many
//          as the low 16 bits of its request id

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "foundation/UniqueFd.h"
#include "fuzz/FuzzSupport.h"
#include "protocol/CReceiveDataBuffer.h"
#include "protocol/CommandId.h"
#include "protocol/FrameHeader.h"

namespace {

// A broken promise is a finding: report it and stop like a sanitizer would.
void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "receive buffer: %s\n", what);
        std::abort();
    }
}

// Writes as much of the stream as the socket takes without blocking, then
// closes the sending direction so the reader sees the end. Returns the byte
// count written.
size_t SendStream(int fd, const uint8_t* data, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        const ssize_t result = ::send(fd, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (result <= 0) {
            break;
        }
        sent += static_cast<size_t>(result);
    }
    ::shutdown(fd, SHUT_WR);
    return sent;
}

// Reads raw bytes as the upload handler does; false when the connection
// must end.
bool ReadRaw(CReceiveDataBuffer& buffer, long long bytes, size_t sent) {
    buffer.PrepareForHardWork(bytes);
    long long total = 0;
    for (;;) {
        int received = 0;
        const int state = buffer.DoHardWork(received);
        if (received > 0) {
            total += received;
        }
        Check(received <= kRawPieceSize, "raw piece larger than 2 MiB");
        Check(total <= bytes, "raw mode read past the expected byte count");
        Check(static_cast<size_t>(total) <= sent, "raw mode reported bytes that were never sent");
        if (state == kBufferFailed) {
            return false;
        }
        if (state == kBufferComplete) {
            Check(total == bytes, "raw mode complete before every byte arrived");
            return true;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::PrepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t flags = data[0];
    ++data;
    --size;

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return 0;
    }
    utils::CUniqueFd reader(fds[0]);
    utils::CUniqueFd writer(fds[1]);
    const size_t sent = SendStream(writer.Get(), data, size);

    CReceiveDataBuffer buffer;
    buffer.SetSocket(reader.Get());
    buffer.SetLogName("FUZZ");
    const long long limit = (flags & 1) ? kMaxBodyAuthorised : kMaxBodyBeforeAuthorisation;
    buffer.SetMaxBodyLength(limit);

    // Every step reads at least one byte or fails, so this bounds the loop.
    for (size_t step = 0; step <= sent + 2; ++step) {
        const int state = buffer.DoWork();
        if (state == kBufferFailed) {
            break;
        }
        // A header without body completes with nothing expected after it.
        Check(state == kBufferComplete || buffer.GetDone() <= buffer.GetExpected(),
              "more bytes than the phase expects");
        // Memory must follow what arrived: at most one read step past it.
        Check(buffer.GetBuffer().size() <= std::max<size_t>(kFrameHeaderSize, sent + 256 * 1024 + 1),
              "buffer grew past the bytes received");
        if (state == kBufferMore) {
            continue;
        }
        const int command = buffer.GetCommandId();
        Check(command >= kFirstAcceptedCommandId && command <= kLastAcceptedCommandId,
              "completed a message with a refused command id");
        const std::string_view body = buffer.GetBody();
        if (buffer.GetPhase() == 1) {
            Check(static_cast<long long>(body.size()) == buffer.GetExpected(),
                  "body shorter than announced");
            Check(static_cast<long long>(body.size()) <= limit, "body over the limit");
            Check(buffer.GetBuffer().size() > body.size() && buffer.GetBuffer()[body.size()] == '\0',
                  "body not followed by a zero byte");
        } else {
            Check(body.empty(), "a message without body has one");
        }
        if ((flags & 2) && command == eRecvMediaFile) {
            const long long raw = buffer.GetRequestId() & 0xFFFF;
            if (raw > 0 && !ReadRaw(buffer, raw, sent)) {
                break;
            }
        }
        buffer.PrepareBuffer();
    }
    return 0;
}
