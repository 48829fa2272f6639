#pragma once
// What the server and a rendition process (vortan-thumbnailer) say to each
// other over the stream socket that joins them. Every integer is 32 bits in
// this machine's byte order (both ends are this machine's programs):
//
//   ready    process -> server, once it has started:  "VTW1"
//   request  server -> process:  "VTQ1", file type, scale, display width,
//            display height, length of the source path (at most
//            kMaxSourcePathBytes), the path's bytes; the open source file
//            travels with the first byte as an SCM_RIGHTS descriptor
//   reply    process -> server:  "VTR1", 1 when a rendition was made else 0,
//            its length (at most kMaxRenditionBytes), its bytes
//
// The process answers one request at a time, in order.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/UniqueFd.h"
#include "store/MediaFileType.h"

namespace thumbnails {

// The path only names the file in log lines and picks the encoder; the
// file itself is the descriptor sent with it.
constexpr uint32_t kMaxSourcePathBytes = 64 * 1024;
// A preview is at most 4096 pixels a side: even as PNG of pure noise it
// stays below this.
constexpr uint32_t kMaxRenditionBytes = 128 * 1024 * 1024;

struct RenditionRequest {
    MediaFileType type = 0;
    FileScaleType scale = 0;
    int32_t displayWidth = 0;
    int32_t displayHeight = 0;
    std::string source;
};

// Server side. Each returns false when the socket is broken (the process
// has ended) or the deadline passed; no signal is raised for a closed peer.
bool AwaitReady(int channel, std::chrono::steady_clock::time_point deadline);
bool SendRequest(int channel, const RenditionRequest& request, int sourceFd);

enum class EReply { eMade, eNotMade, eTimedOut, eBroken };
// Reads one reply; the rendition's bytes go to `picture` (empty unless
// eMade). eBroken for a closed socket or a reply that breaks the format.
EReply ReceiveReply(int channel, std::chrono::steady_clock::time_point deadline,
                    std::vector<char>& picture);

// Process side; blocking.
bool SendReady(int channel);
enum class ERequest { eReceived, eEnded, eBroken };
// eEnded when the server closed its end (it stopped or exited).
ERequest ReceiveRequest(int channel, RenditionRequest& request, utils::CUniqueFd& sourceFd);
bool SendReply(int channel, bool made, const std::vector<char>& picture);

}  // namespace thumbnails
