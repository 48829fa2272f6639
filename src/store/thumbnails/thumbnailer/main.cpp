// vortan-thumbnailer: the rendition process of the server (see
// the thumbnails room's detail/ThumbnailWorkers.h). It is started by the server, never by a
// user: its descriptor 3 is a socket to the server, its first argument the
// server's log file. It makes one rendition per request, in order, and
// exits when the server closes its end.

#include <unistd.h>

#include <vector>

#include "foundation/CVRLog.h"
#include "foundation/MemoryRelease.h"
#include "foundation/UniqueFd.h"
#include "store/CMSThumbnail.h"
#include "store/detail/RenditionLimits.h"
#include "store/detail/ThumbnailWorkerWire.h"

namespace {

constexpr int kChannel = 3;

}  // namespace

int main(int argc, char** argv) {
    // Whatever else was inherited stays out of reach of the decoders.
    ::close_range(kChannel + 1, ~0U, 0);
    if (argc >= 2) {
        CVRLog::SetLogFileName(argv[1]);
    }
    thumbnails::BoundRenditionProcess();
    if (!thumbnails::SendReady(kChannel)) {
        return 2;
    }
    for (;;) {
        thumbnails::RenditionRequest request;
        utils::CUniqueFd source;
        switch (thumbnails::ReceiveRequest(kChannel, request, source)) {
            case thumbnails::ERequest::eReceived:
                break;
            case thumbnails::ERequest::eEnded:
                return 0;
            case thumbnails::ERequest::eBroken:
                return 2;
        }
        CMSThumbnail rendition(request.source, request.type, request.scale, request.displayWidth,
                               request.displayHeight);
        rendition.SetReadDescriptor(source.Get());
        const bool made = rendition.CreateHere();
        if (!thumbnails::SendReply(kChannel, made, rendition.Output())) {
            return 2;
        }
        source.Reset();
        // A large picture's memory goes back at once rather than with the
        // next request.
        ReturnFreeMemoryToSystem();
    }
}
