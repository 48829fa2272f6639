#pragma once
// Renditions are decoded in helper processes ("vortan-thumbnailer", beside
// the executable), so a decode can be stopped outright: the image library
// cannot be interrupted inside a call (a frame-accurate seek into a video
// of one key frame decodes every frame before the target in one call, and
// its read time-out covers a single packet read, not that), and a thread
// cannot be stopped safely. A process whose decode passes its deadline is
// killed, which ends the work and frees its memory at once; a decoder that
// crashes on a hostile file takes only that process with it.
//
// A process is started when first needed and kept for the next request, so
// its start (a few tenths of a second of CPU: the library loads a few
// hundred shared objects) is paid once; there is at most one per decode
// slot. Each runs as the server's own user, with its environment.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/AutoSection.h"
#include "foundation/UniqueFd.h"
#include "platform/ChildProcess.h"
#include "store/detail/ThumbnailWorkerWire.h"

namespace thumbnails {

// The helper program's file name, looked for in the executable's folder.
extern const char* const kThumbnailerName;

// One rendition process. Owned by CThumbnailWorkers between requests and by
// the one thread that took it during one; one thread at a time.
class CThumbnailWorker {
public:
    enum class EOutcome { eMade, eNotMade, eTimedOut, eFailed };

    CThumbnailWorker() = default;
    CThumbnailWorker(const CThumbnailWorker&) = delete;
    CThumbnailWorker& operator=(const CThumbnailWorker&) = delete;
    // Ends the process (see End).
    ~CThumbnailWorker();

    // Makes the rendition of the open file `sourceFd` in the process
    // (started first when none runs), waiting at most `seconds` for it.
    // eMade: `picture` holds it. eNotMade: the file has no rendition.
    // eTimedOut: the process was killed at the deadline. eFailed: it could
    // not be started or ended before it answered; `reason` says why.
    EOutcome Make(const RenditionRequest& request, int sourceFd, int seconds,
                  std::vector<char>& picture, std::string& reason);

    // Closes the process's socket, upon which it exits, and waits for it;
    // `kill` ends it at once instead. How it ended (a default result when
    // none ran).
    platform::ChildResult End(bool kill);

private:
    bool Start(std::string& reason);

    utils::CUniqueFd m_channel;
    pid_t m_pid = -1;
};

// The idle rendition processes of this program.
//
// Thread-safe: every method takes m_mutex. One process-wide instance that
// is never destroyed, since connection threads may still hold a process
// while the program exits.
class CThumbnailWorkers {
public:
    static CThumbnailWorkers& Instance();

    // An idle process, or a new (not yet started) one when none is idle.
    // The caller holds a decode slot, which bounds how many exist.
    std::unique_ptr<CThumbnailWorker> Take();
    void Give(std::unique_ptr<CThumbnailWorker> worker);

    // Ends every idle process and waits for each (a program that wants its
    // helpers' resources counted with its own, or gone before it exits).
    void EndIdle();

private:
    CThumbnailWorkers() = default;

    utils::CAutoSection m_mutex;
    std::vector<std::unique_ptr<CThumbnailWorker>> m_idle;
};

}  // namespace thumbnails
