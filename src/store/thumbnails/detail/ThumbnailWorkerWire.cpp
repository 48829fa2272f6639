/*
 * Frames the messages between the server and a rendition process on a connected stream socket,
 * using 4-byte tags, 32-bit words in native order, and the source file's descriptor passed as
 * SCM_RIGHTS ancillary data. The server-side calls wait through poll until a steady_clock
 * deadline, while the process-side calls block. SendRequest and ReceiveRequest are a pair: the
 * descriptor rides on only the first byte, so the receiver's single recvmsg collects it, and the
 * rest is read as plain bytes. Every read goes through ReadAll, which tells apart a closed peer, a
 * passed deadline and a socket error.
 */
#include "store/detail/ThumbnailWorkerWire.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace thumbnails {
namespace {

// Tags that open each message; a mismatch makes the stream count as broken.
constexpr char kReady[4] = {'V', 'T', 'W', '1'};
constexpr char kRequest[4] = {'V', 'T', 'Q', '1'};
constexpr char kReply[4] = {'V', 'T', 'R', '1'};

// A request header is the tag plus five words (type, scale, display width, display height, path
// length), 24 bytes in all; a reply header is the tag plus the made flag and length, 12 bytes.
constexpr size_t kRequestHeaderBytes = 4 + 5 * 4;
constexpr size_t kReplyHeaderBytes = 4 + 2 * 4;

// Appends the word's bytes in this machine's order; Word reads them back with memcpy, which also
// avoids an unaligned load.
void PutWord(std::vector<char>& bytes, uint32_t value) {
    const char* raw = reinterpret_cast<const char*>(&value);
    bytes.insert(bytes.end(), raw, raw + 4);
}

uint32_t Word(const char* bytes) {
    uint32_t value = 0;
    std::memcpy(&value, bytes, 4);
    return value;
}

// Loops because send may take fewer bytes than asked. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE, and a zero-byte send counts as failure so the loop cannot spin.
bool SendAll(int channel, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t sent = ::send(channel, data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

enum class ERead { eDone, eEnded, eTimedOut, eFailed };

// Reads exactly `length` bytes, waiting at most until `deadline` (none when
// `timed` is false).
ERead ReadAll(int channel, char* data, size_t length, bool timed,
              std::chrono::steady_clock::time_point deadline) {
    while (length > 0) {
        if (timed) {
            // The remainder is recomputed on each pass, so partial reads and interrupted polls
            // never stretch the deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return ERead::eTimedOut;
            }
            struct pollfd wait = {channel, POLLIN, 0};
            // The poll waits one millisecond past the remainder, so it never rounds down to a zero
            // wait, and at most 60 s per call. A poll timeout or EINTR loops back to the deadline
            // check.
            const int ready = ::poll(&wait, 1, static_cast<int>(std::min<int64_t>(
                                                   left.count() + 1, 60 * 1000)));
            if (ready < 0 && errno != EINTR) {
                return ERead::eFailed;
            }
            if (ready <= 0) {
                continue;
            }
        }
        const ssize_t got = ::recv(channel, data, length, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return ERead::eFailed;
        }
        // The peer closed before all bytes came; any partial data is left in the buffer.
        if (got == 0) {
            return ERead::eEnded;
        }
        data += got;
        length -= static_cast<size_t>(got);
    }
    return ERead::eDone;
}

}  // namespace

bool AwaitReady(int channel, std::chrono::steady_clock::time_point deadline) {
    char word[4];
    // A close, a timeout and a wrong tag all give the same false.
    return ReadAll(channel, word, sizeof(word), true, deadline) == ERead::eDone &&
           std::memcmp(word, kReady, 4) == 0;
}

bool SendRequest(int channel, const RenditionRequest& request, int sourceFd) {
    // Refused before anything is written, so a path that is too long never leaves half a message
    // on the socket.
    if (request.source.size() > kMaxSourcePathBytes) {
        return false;
    }
    std::vector<char> bytes(kRequest, kRequest + 4);
    PutWord(bytes, static_cast<uint32_t>(request.type));
    PutWord(bytes, static_cast<uint32_t>(request.scale));
    PutWord(bytes, static_cast<uint32_t>(request.displayWidth));
    PutWord(bytes, static_cast<uint32_t>(request.displayHeight));
    PutWord(bytes, static_cast<uint32_t>(request.source.size()));
    bytes.insert(bytes.end(), request.source.begin(), request.source.end());

    // The descriptor rides on the first byte; the rest follows as plain data.
    struct iovec first = {bytes.data(), 1};
    // The control buffer is aligned for cmsghdr and sized by CMSG_SPACE for exactly one int.
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr message {};
    message.msg_iov = &first;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &sourceFd, sizeof(int));
    ssize_t sent = -1;
    do {
        sent = ::sendmsg(channel, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // Exactly one byte must go out with the descriptor before SendAll sends the rest of the header
    // and the path. The receiver gets its own duplicate of the descriptor, and the caller keeps
    // `sourceFd`.
    return sent == 1 && SendAll(channel, bytes.data() + 1, bytes.size() - 1);
}

EReply ReceiveReply(int channel, std::chrono::steady_clock::time_point deadline,
                    std::vector<char>& picture) {
    // Cleared first, so the picture is empty on every result except eMade.
    picture.clear();
    char header[kReplyHeaderBytes];
    const ERead read = ReadAll(channel, header, sizeof(header), true, deadline);
    if (read == ERead::eTimedOut) {
        return EReply::eTimedOut;
    }
    // The length is the third word, and anything above kMaxRenditionBytes is refused before the
    // buffer is sized.
    const uint32_t length = Word(header + 8);
    if (read != ERead::eDone || std::memcmp(header, kReply, 4) != 0 ||
        length > kMaxRenditionBytes) {
        return EReply::eBroken;
    }
    // The body is read even when the flag is 0, so the stream stays aligned for the next reply; a
    // made flag with an empty body counts as eNotMade.
    const bool made = Word(header + 4) == 1;
    picture.resize(length);
    // The header and the body share one deadline.
    const ERead body = ReadAll(channel, picture.data(), length, true, deadline);
    if (body != ERead::eDone) {
        picture.clear();
        return body == ERead::eTimedOut ? EReply::eTimedOut : EReply::eBroken;
    }
    if (!made || picture.empty()) {
        picture.clear();
        return EReply::eNotMade;
    }
    return EReply::eMade;
}

bool SendReady(int channel) {
    return SendAll(channel, kReady, sizeof(kReady));
}

ERequest ReceiveRequest(int channel, RenditionRequest& request, utils::CUniqueFd& sourceFd) {
    // Reset first, so a broken request leaves no descriptor from an earlier one.
    sourceFd.Reset();
    char header[kRequestHeaderBytes];
    struct iovec part = {header, sizeof(header)};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t got = -1;
    do {
        // MSG_CMSG_CLOEXEC marks the received descriptor close-on-exec as it arrives. A stream may
        // deliver fewer than the 24 header bytes here; the rest is read below.
        got = ::recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got == 0) {
        return ERequest::eEnded;
    }
    if (got < 0) {
        return ERequest::eBroken;
    }
    // Each matching record's descriptor is passed to sourceFd.Reset, so the last one is the one
    // kept.
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len == CMSG_LEN(sizeof(int))) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
            sourceFd.Reset(fd);
        }
    }
    const auto never = std::chrono::steady_clock::time_point::max();
    // A request without a descriptor, or whose control data was truncated, is broken. The rest of
    // the header is read with no deadline, since this side blocks.
    if (!sourceFd.IsValid() || (message.msg_flags & MSG_CTRUNC) != 0 ||
        ReadAll(channel, header + got, sizeof(header) - static_cast<size_t>(got), false, never) !=
            ERead::eDone ||
        std::memcmp(header, kRequest, 4) != 0) {
        return ERequest::eBroken;
    }
    request.type = static_cast<MediaFileType>(Word(header + 4));
    request.scale = static_cast<FileScaleType>(Word(header + 8));
    request.displayWidth = static_cast<int32_t>(Word(header + 12));
    request.displayHeight = static_cast<int32_t>(Word(header + 16));
    const uint32_t pathBytes = Word(header + 20);
    // The same cap the sender applies is checked before the string is sized, so a bad header
    // cannot force a large allocation.
    if (pathBytes > kMaxSourcePathBytes) {
        return ERequest::eBroken;
    }
    request.source.assign(pathBytes, '\0');
    if (ReadAll(channel, request.source.data(), pathBytes, false, never) != ERead::eDone) {
        return ERequest::eBroken;
    }
    return ERequest::eReceived;
}

bool SendReply(int channel, bool made, const std::vector<char>& picture) {
    // An oversized rendition goes out as not made with length 0, so it never trips the receiver's
    // length check.
    if (picture.size() > kMaxRenditionBytes) {
        made = false;
    }
    std::vector<char> header(kReply, kReply + 4);
    PutWord(header, made ? 1 : 0);
    // A not-made reply carries no body, matching its zero length.
    PutWord(header, made ? static_cast<uint32_t>(picture.size()) : 0);
    return SendAll(channel, header.data(), header.size()) &&
           (!made || SendAll(channel, picture.data(), picture.size()));
}

}  // namespace thumbnails
