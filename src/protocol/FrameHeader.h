#pragma once
// The 16-byte header in front of every device-protocol message, on TCP and
// on the UDP discovery alike. Four 32-bit words, each big-endian:
//
//   bytes  0-3   body length   signed; bytes of body after the header;
//                              0 = no body; negative = invalid
//   bytes  4-7   filler        any value; readers ignore it
//   bytes  8-11  command id    signed; an eCommandId value
//   bytes 12-15  request id    signed; echoed in the reply
//
// Raw file bytes that follow some messages have no header of their own and
// are not counted in the body length.

#include <cstddef>
#include <cstdint>

// Size of the header on the wire.
constexpr size_t kFrameHeaderSize = 16;

// Command ids the TCP receive buffer accepts, both ends included. 1000 is
// the "no command yet" value and never travels.
constexpr int kFirstAcceptedCommandId = 1001;
constexpr int kLastAcceptedCommandId = 9998;
constexpr int kNoCommandYet = 1000;

// One decoded header. Immutable value.
struct FrameHeader {
    int32_t bodyLength = 0;
    int32_t filler = 0;
    int32_t commandId = 0;
    int32_t requestId = 0;
};

namespace detail {

inline void PutBigEndian32(char* destination, int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    destination[0] = static_cast<char>((bits >> 24) & 0xFF);
    destination[1] = static_cast<char>((bits >> 16) & 0xFF);
    destination[2] = static_cast<char>((bits >> 8) & 0xFF);
    destination[3] = static_cast<char>(bits & 0xFF);
}

inline int32_t GetBigEndian32(const char* source) {
    const uint32_t bits = (static_cast<uint32_t>(static_cast<unsigned char>(source[0])) << 24) |
                          (static_cast<uint32_t>(static_cast<unsigned char>(source[1])) << 16) |
                          (static_cast<uint32_t>(static_cast<unsigned char>(source[2])) << 8) |
                          static_cast<uint32_t>(static_cast<unsigned char>(source[3]));
    return static_cast<int32_t>(bits);
}

}  // namespace detail

// Writes the four words to destination[0..15].
// REQUIRES: destination holds at least kFrameHeaderSize bytes.
inline void WriteHeader(char* destination, int bodyLength, int filler, int commandId,
                        int requestId) {
    detail::PutBigEndian32(destination, bodyLength);
    detail::PutBigEndian32(destination + 4, filler);
    detail::PutBigEndian32(destination + 8, commandId);
    detail::PutBigEndian32(destination + 12, requestId);
}

// Reads the body length (widened to 64 bits, sign kept), the command id and
// the request id from source[0..15]; the filler word is not read.
// REQUIRES: source holds at least kFrameHeaderSize bytes.
inline void ReadHeader(const char* source, long long& bodyLength, int& commandId,
                       int& requestId) {
    bodyLength = detail::GetBigEndian32(source);
    commandId = detail::GetBigEndian32(source + 8);
    requestId = detail::GetBigEndian32(source + 12);
}

// The whole header as a value (the filler included).
// REQUIRES: source holds at least kFrameHeaderSize bytes.
inline FrameHeader DecodeFrameHeader(const char* source) {
    FrameHeader header;
    header.bodyLength = detail::GetBigEndian32(source);
    header.filler = detail::GetBigEndian32(source + 4);
    header.commandId = detail::GetBigEndian32(source + 8);
    header.requestId = detail::GetBigEndian32(source + 12);
    return header;
}
